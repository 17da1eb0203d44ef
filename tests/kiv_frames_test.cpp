// kiv frames: a HAV movie exported as PNG pictures, read back by
// ImageMagick.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/movie.h"
#include "formats/writers/hav_writer.h"
#include "support/test_support.h"

// The command itself, from the kiv host's command library.
#include "frames_command.h"

namespace kiv {
namespace {

using test::Absorbed;

// Frame t of a small movie: a ramp with a box moving right.
void Draw(Qimg& img, int32_t t) {
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.data + (static_cast<size_t>(y) * img.width + x) * img.bytesPerPixel;
      const bool box = x >= 3 * t && x < 3 * t + 5 && y > 4 && y < 12;
      for (int32_t c = 0; c < img.bytesPerPixel; ++c)
        p[c] = static_cast<uint8_t>(box ? 200 + 20 * c : x * 4 + y + 60 * c);
    }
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
                HAVSetCodec(0);
                QMovie m{};
                double fps = 10;
                MviCreate(m, movie, fps, 4);
                Qimg img{};
                ImgAlloc(img, 30, 16, bits);
                for (int32_t t = 0; t < 4; ++t) {
                  Draw(img, t);
                  expected.push_back(test::ToRgb(img));
                  MviImgSave(m, img);
                }
                ImgFree(img);
                MviClose(m);
              }),
              0);
    ASSERT_EQ(kivtool::KivFramesCommand(movie, out), 0);
    for (int32_t t = 0; t < 4; ++t) {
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
    EXPECT_EQ(message.rfind("kiv frames: ", 0), 0u) << message;
    EXPECT_NE(message.find(movie), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(kivtool::KivFramesCommand(dir + "/not.hav", dir + "/not.hav/sub"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot create folder"), std::string::npos);
}

}  // namespace
}  // namespace kiv
