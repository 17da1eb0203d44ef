// kiv frames: a HAV movie exported as PNG pictures, read back by
// ImageMagick.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "formats/movie.h"
#include "formats/hav/hav_writer.h"
#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

// The command itself, from the kiv host's command library.
#include "frames_command.h"
#include "formats/movie_frames.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

using test::Absorbed;

// Frame t of a small movie: a ramp with a box moving right.
void Draw(Qimg& img, int32_t t) {
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      // Rows are packed without padding: pixel (2, 1) of a 30-wide 24-bit picture starts at byte
      // (1 * 30 + 2) * 3 = 96.
      uint8_t* p = img.data + (static_cast<size_t>(y) * img.width + x) * img.bytesPerPixel;
      // The box is 5 wide and 7 high (rows 5 to 11) and moves 3 pixels a frame, from columns 0-4
      // at t = 0 to 9-13 at t = 3, so no two frames are alike.
      const bool box = x >= 3 * t && x < 3 * t + 5 && y > 4 && y < 12;
      // With one byte per pixel the value is a palette index, with three it is the colour itself.
      // In a 30 x 16 picture the ramp ends at 29 * 4 + 15 + 120 = 251, so it does not wrap.
      for (int32_t c = 0; c < img.bytesPerPixel; ++c)
        p[c] = static_cast<uint8_t>(box ? 200 + 20 * c : x * 4 + y + 60 * c);
    }
  // The palette changes with t too, so 8-bit frames come out right only if each is exported with
  // its own palette. The cast wraps the last entry: i = 0, t = 3 gives 258, stored as 2.
  for (int i = 0; i < 256; ++i)
    img.palette[i][0] = static_cast<uint8_t>(i), img.palette[i][1] = static_cast<uint8_t>(i / 2),
    img.palette[i][2] = static_cast<uint8_t>(255 - i + t);
}

TEST(KivFrames, ExportsEveryFrameAsPng) {
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  for (int32_t bits : {8, 24}) {
    SCOPED_TRACE(bits);
    const std::string movie = dir + "/m" + std::to_string(bits) + ".hav";
    const std::string out = dir + "/png" + std::to_string(bits);
    std::vector<test::Rgb> expected;
    ASSERT_EQ(Absorbed([&] {
                WriterPresets presets{};
                presets.havCodec = 0;
                QMovie m{};
                double fps = 10;
                MviCreate(m, movie, fps, 4, presets);
                Qimg img{};
                ImgAlloc(img, 30, 16, bits);
                for (int32_t t = 0; t < 4; ++t) {
                  Draw(img, t);
                  // Kept before the picture is saved, so the export is measured against what was
                  // drawn.
                  expected.push_back(test::ToRgb(img));
                  MviImgSave(m, img);
                }
                ImgFree(img);
                MviClose(m);
              }),
              0);
    ASSERT_EQ(kivtool::KivFramesCommand(movie, out), 0);
    for (int32_t t = 0; t < 4; ++t) {
      // Frames are numbered from 0 with five digits; adding one digit to four zeros works for t up
      // to 9.
      const std::string png = out + "/frame0000" + std::to_string(t) + ".png";
      ASSERT_EQ(test::Run("convert " + test::Quote(png) + " " + test::Quote(png + ".ppm")), 0);
      EXPECT_TRUE(test::SamePixels(expected[t], test::ReadPpm(png + ".ppm"))) << t;
    }
  }
}

TEST(KivFrames, FailsWithOneLine) {
  const std::string dir = test::TempDir();
  test::WriteFile(dir + "/not.hav", std::string(100, 'x'));
  for (const std::string& movie : {dir + "/missing.hav", dir + "/not.hav"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(kivtool::KivFramesCommand(movie, dir + "/out"), 1);
    const std::string message = testing::internal::GetCapturedStderr();
    // rfind from position 0 can match only at the start, so this tests for a prefix. With the
    // newline count below it shows that a failure prints a single, finished line.
    EXPECT_EQ(message.rfind("kiv frames: ", 0), 0u) << message;
    EXPECT_NE(message.find(movie), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
  testing::internal::CaptureStderr();
  // A folder cannot be made below a regular file. The movie is unreadable as well, yet the folder
  // error has to be reported.
  EXPECT_EQ(kivtool::KivFramesCommand(dir + "/not.hav", dir + "/not.hav/sub"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot create folder"), std::string::npos);
}

// The exported PNG frames of DIR, read back by ImageMagick (one run for all).
std::vector<test::Rgb> ReadFrames(const std::string& dir) {
  std::vector<test::Rgb> frames;
  // The wildcard stays outside the quotes so that the shell expands it. +adjoin writes one file
  // per picture, and -scene 0 starts their numbers at 0, where the loop below starts.
  EXPECT_EQ(test::Run("convert " + test::Quote(dir) + "/frame*.png -scene 0 +adjoin " +
                      test::Quote(dir + "/ppm%05d.ppm")),
            0);
  // The first missing number ends the list. An empty folder gives an empty vector, so callers
  // check the size before they index it.
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/ppm%05d.ppm", n);
    if (!std::filesystem::exists(dir + name)) break;
    frames.push_back(test::ReadPpm(dir + name));
  }
  return frames;
}

TEST(KivFrames, OtherMoviesDecodeAsFfmpegDecodesThem) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  // The mask is quoted whole: the shell passes it on as it is, and kiv finds the nine pictures
  // itself.
  const std::string samples = test::Quote(test::SourcePath("samples/frames/frame0*.bmp"));
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {
      {"m.flc", "--bpp 8"},  // palette frames; the ring frame is no frame
      {"m.avi", "--avi-codec cvid"},
      {"raw.avi", "--avi-codec DIB"},
      // MPEG codes 25 fps as it is; other rates repeat pictures to keep their length.
      {"m.mpg", "--fps 25"},
      {"m.m2v", "--fps 25"},
      {"m.mp4", ""},
      {"m.mov", ""},
      {"m.mkv", "--444"},
      {"m.webm", ""},
      {"m.gif", ""},  // frames after the first hold only what changed: composed as players do
      {"m.apng", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir + "/" + c.name, out = dir + "/png-" + c.name;
    ASSERT_EQ(test::Run(std::string(KIV_TOOL) + " convert -q " + samples + " " + test::Quote(movie) +
                        " " + c.options),
              0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(kivtool::KivFramesCommand(movie, out), 0);
    // The whole text is compared, so a warning printed beside the count fails the test too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "9 frames written to " + out + "\n");
    std::vector<test::Rgb> ours = ReadFrames(out);
    ASSERT_EQ(ours.size(), 9u);
    std::vector<test::Rgb> ffmpeg = test::DecodeVideo(movie, ours[0].width, ours[0].height);
    // ffmpeg may return more pictures than the nine exported; only the first nine are compared.
    ASSERT_GE(ffmpeg.size(), 9u);
    // The same conversion to RGB as the ffmpeg tool's: the same pixels.
    for (size_t n = 0; n < 9; ++n) EXPECT_TRUE(test::SamePixels(ffmpeg[n], ours[n])) << n;
  }
}

// libavcodec 5 decodes no animated WebP: lossless frames are the input's
// pixels, lossy ones those Pillow decodes.
TEST(KivFrames, AnimatedWebP) {
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  const std::string samples = test::Quote(test::SourcePath("samples/frames/frame0*.bmp"));
  std::vector<test::Rgb> inputs;
  for (int n = 1; n <= 9; ++n) {
    const std::string ppm = dir + "/in" + std::to_string(n) + ".ppm";
    ASSERT_EQ(test::Run("convert " +
                        test::Quote(test::SourcePath("samples/frames/frame0" + std::to_string(n) +
                                                     ".bmp")) +
                        " " + test::Quote(ppm)),
              0);
    inputs.push_back(test::ReadPpm(ppm));
  }
  for (const char* options : {"--webp-lossless", "--webp-quality 60"}) {
    SCOPED_TRACE(options);
    // The second pass overwrites the movie but gets its own folder, as the command refuses one
    // that holds frames. The folder name can contain a space, hence the quoting in ReadFrames.
    const std::string movie = dir + "/m.webp", out = dir + "/png" + options;
    ASSERT_EQ(test::Run(std::string(KIV_TOOL) + " convert -q " + samples + " " +
                        test::Quote(movie) + " " + options),
              0);
    ASSERT_EQ(kivtool::KivFramesCommand(movie, out, true), 0);
    std::vector<test::Rgb> ours = ReadFrames(out);
    std::vector<test::Rgb> expected =
        std::strstr(options, "lossless") ? inputs : test::PillowFrames(movie).pictures;
    ASSERT_EQ(ours.size(), 9u);
    ASSERT_EQ(expected.size(), 9u);
    for (size_t n = 0; n < 9; ++n) EXPECT_TRUE(test::SamePixels(expected[n], ours[n])) << n;
  }
}

// A 332-byte WebP that claims a canvas of 16 x 7602444 and many frames:
// refused before the decoder allocates it, rather than composed frame by frame.
TEST(KivFrames, AWebPCanvasPastThePictureLimitIsRefused) {
  const std::string path = test::SourcePath("tests/crashers/webp-canvas-16x7602444.webp");
  // The limit outlives this test, so it is put back afterwards. The check in between is an EXPECT,
  // which carries on after a failure; an ASSERT would return before the limit is restored.
  const int64_t before = PictureLimit();
  // The limit is 64 * 1048576 = 67108864, and the claimed canvas has 16 * 7602444 = 121639104
  // pixels.
  SetPictureLimit(int64_t{64} << 20);
  std::string error;
  int frames = 0;
  // The callback returns true to go on, so a count of 0 means that no picture was delivered, not
  // that the callback stopped the decoder.
  EXPECT_FALSE(kiv::DecodeMovieFrames(
      path, -1, [&](int32_t, int32_t, const uint8_t*) { return ++frames, true; }, error));
  SetPictureLimit(before);
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(error, "its canvas of 16 x 7602444 is larger than the picture limit");
}

TEST(KivFrames, OnlyIntoANewOrEmptyFolder) {
  const std::string dir = test::TempDir();
  ASSERT_EQ(test::Run(std::string(KIV_TOOL) + " convert -q " +
                      test::Quote(test::SourcePath("samples/frames/frame0*.bmp")) + " " +
                      test::Quote(dir + "/m.hav")),
            0);
  std::filesystem::create_directory(dir + "/empty");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kivtool::KivFramesCommand(dir + "/m.hav", dir + "/empty", true), 0);
  // Neither "new" nor "sub" exists yet: missing parent folders are created as well.
  EXPECT_EQ(kivtool::KivFramesCommand(dir + "/m.hav", dir + "/new/sub", true), 0);
  // The last argument, true, silences the line that reports the number of frames.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kivtool::KivFramesCommand(dir + "/m.hav", dir + "/empty"), 1);  // holds frames now
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kiv frames: folder " + dir + "/empty is not empty; give a new or empty folder\n");
}

}  // namespace
}  // namespace kiv
