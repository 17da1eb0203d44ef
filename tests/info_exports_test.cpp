// The exports behind kiv info, frames and formats, as a host sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv131.h"
#include "support/test_support.h"

namespace kiv {
namespace {

// Plays the part of an outside host: the kiv tool first turns the sample frames into a HAV movie
// in a temporary folder, and the tests then ask about that movie through the C exports alone. The
// size a caller stores in a record before the call sets how far the library may write into it.
// Frames reach a callback whose return value says whether to go on, with its state passed through
// the user pointer. The last test examines the tool's own binary instead.
std::string MakeHav(const std::string& dir) {
  const std::string out = dir + "/m.hav";
  EXPECT_EQ(test::Run(std::string(KIV_TOOL) + " convert -q " +
                      test::Quote(test::SourcePath("samples/frames/frame0*.bmp")) + " " +
                      test::Quote(out)),
            0);
  return out;
}

// A host built against an older, shorter record: nothing past its size is
// written, and what fits is filled.
TEST(InfoExports, RecordsAreWrittenOnlyAsFarAsTheCallersSize) {
  const std::string movie = MakeHav(test::TempDir());
  struct Case {
    int size;
  } cases[] = {{static_cast<int>(sizeof(kiv_file_info))}, {64}, {8}};
  for (const Case& c : cases) {
    // The buffer runs 16 bytes beyond the full record and is filled with 0xA5, so a write past the
    // claimed size shows even when that size is the whole record.
    std::vector<unsigned char> bytes(sizeof(kiv_file_info) + 16, 0xA5);
    auto* info = reinterpret_cast<kiv_file_info*>(bytes.data());
    info->size = c.size;
    EXPECT_EQ(kiv_file_info_get(movie.c_str(), info), 1) << c.size;
    for (size_t i = static_cast<size_t>(c.size); i < bytes.size(); ++i)
      ASSERT_EQ(bytes[i], 0xA5) << "byte " << i << " of a record of " << c.size;
    if (c.size >= 12) EXPECT_EQ(info->kind, KIV_KIND_MOVIE);
    if (c.size == static_cast<int>(sizeof(kiv_file_info))) {
      EXPECT_STREQ(info->format, "HAV");
      EXPECT_EQ(info->video_present, 1);
      EXPECT_GT(info->frames, 1);
      EXPECT_EQ(info->described, 0);
    }
  }
  kiv_format_desc d{};
  d.size = 8;  // id only
  ASSERT_EQ(kiv_format_get(KIV_TABLE_READERS, 0, &d), 1);
  EXPECT_EQ(d.flags, 0);
}

struct Frames {
  int seen = 0;
  int stopAfter = -1;
  int width = 0, height = 0;
};

// Returning 0 asks for a stop at the frame numbered stopAfter. With the default of -1 the rising
// count never matches, so the movie runs to its end.
int KIV_CALL Count(void* user, int width, int height, const unsigned char*) {
  auto& f = *static_cast<Frames*>(user);
  f.width = width, f.height = height;
  if (++f.seen == f.stopAfter) return 0;
  return 1;
}

TEST(InfoExports, MovieFramesCountStopAndFailWithAReason) {
  const std::string dir = test::TempDir();
  const std::string movie = MakeHav(dir);
  kiv_file_info info{};
  info.size = sizeof info;
  ASSERT_EQ(kiv_file_info_get(movie.c_str(), &info), 1);
  Frames all;
  // Starts out non-empty, so the empty string expected below proves that a successful call clears
  // it.
  char error[256] = "x";
  EXPECT_EQ(kiv_movie_frames(movie.c_str(), -1, Count, &all, error, sizeof error), info.frames);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(all.width, info.width);
  EXPECT_EQ(all.height, info.height);
  Frames some;
  EXPECT_EQ(kiv_movie_frames(movie.c_str(), 2, Count, &some, nullptr, 0), 2);
  // Stops at the first frame, and the expected result is 0: the frame whose callback refuses is
  // not counted.
  Frames stopped{0, 1};
  EXPECT_EQ(kiv_movie_frames(movie.c_str(), -1, Count, &stopped, nullptr, 0), 0);
  test::WriteFile(dir + "/cut.mp4", std::string("not a movie"));
  Frames none;
  // Claims 8 bytes although the array has 256, which leaves 7 characters and the terminator.
  EXPECT_EQ(kiv_movie_frames((dir + "/cut.mp4").c_str(), -1, Count, &none, error, 8), -1);
  EXPECT_EQ(std::strlen(error), 7u);  // cut to the buffer
  EXPECT_EQ(kiv_movie_frames(nullptr, -1, Count, &none, error, sizeof error), -1);
}

// kiv is a host like any other: it needs the shared library and carries no
// copy of the library's insides.
TEST(InfoExports, KivLinksTheSharedLibrary) {
  const std::string needed = test::RunOutput("readelf -d " + test::Quote(KIV_TOOL));
  EXPECT_NE(needed.find("libkiv131.so"), std::string::npos) << needed;
  const std::string symbols = test::RunOutput("nm -C " + test::Quote(KIV_TOOL));
  EXPECT_EQ(symbols.find("kiv::UniInfo"), std::string::npos);
  EXPECT_EQ(symbols.find("kiv::ImgLoad"), std::string::npos);
}

}  // namespace
}  // namespace kiv
