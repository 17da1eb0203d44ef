// JPEG reader: pictures written by cjpeg and ImageMagick load exactly as
// djpeg decodes them; CMYK and YCCK come out as colour; bad files fail
// cleanly.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "formats/file_info.h"
#include "runtime/monitor.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;

constexpr char kJpegName[] = "ISO/IEC IS 10918-1, ITU-T T.81";

// djpeg's own decoding of the file, forced to RGB (status 2: it warned).
test::Rgb Djpeg(const std::string& jpeg) {
  std::string ppm = jpeg + ".ppm";
  int status = test::Run("djpeg -rgb -pnm " + Quote(jpeg) + " > " + Quote(ppm) + " 2>/dev/null");
  EXPECT_TRUE(status == 0 || status == 2) << status;
  return test::ReadPpm(ppm);
}

TEST(JpegReader, LoadsAsDjpegDecodes) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  ASSERT_TRUE(test::HaveTool("djpeg"));
  ASSERT_TRUE(test::HaveTool("convert"));
  struct Case {
    const char* name;
    const char* encode;
    int bits;
  } cases[] = {
      {"cjpeg-baseline", "cjpeg -quality 85 {in} > {out}", 24},
      {"cjpeg-grey", "cjpeg -grayscale {in} > {out}", 8},
      {"cjpeg-progressive", "cjpeg -progressive {in} > {out}", 24},
      {"cjpeg-progressive-grey", "cjpeg -progressive -grayscale {in} > {out}", 8},
      {"cjpeg-444", "cjpeg -sample 1x1 {in} > {out}", 24},
      {"cjpeg-arithmetic", "cjpeg -arithmetic {in} > {out}", 24},
      {"cjpeg-restart", "cjpeg -restart 1 -optimize {in} > {out}", 24},
      {"magick-baseline", "convert {in} -quality 90 jpg:{out}", 24},
      {"magick-progressive", "convert {in} -interlace Plane jpg:{out}", 24},
      {"magick-grey", "convert {in} -colorspace Gray jpg:{out}", 8},
      {"magick-422", "convert {in} -sampling-factor 2x1 jpg:{out}", 24},
  };
  const char* crops[] = {"70x46+0+0", "37x23+5+7", "1x1+30+20", "9x31+50+3"};
  std::string dir = test::TempDir();
  for (const char* crop : crops) {
    std::string src = dir + "/src.ppm";
    ASSERT_TRUE(test::Shell("convert rose: -crop " + std::string(crop) + " +repage " + Quote(src)));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + crop);
      std::string jpeg = dir + "/" + c.name + ".jpg";
      ASSERT_TRUE(test::Shell(test::FillCommand(c.encode, src, jpeg)));
      test::Rgb expected = Djpeg(jpeg);
      ASSERT_GT(expected.width, 0);

      Qimg img{};
      ASSERT_EQ(test::LoadImage(jpeg, img), 0) << ErrLastText();
      EXPECT_EQ(img.bitsPerPixel, c.bits);
      EXPECT_EQ(WrnCode(), 0) << WrnText(kWrnExternal);
      EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img)));
      if (c.bits == 8) EXPECT_EQ(img.palette[200][1], 200);
      ImgFree(img);
      test::ExpectStillInfo(jpeg, {8, expected.width, expected.height, c.bits, kJpegName});
    }
  }
}

// Largest difference of any channel; CMYK to RGB rounds differently
// between decoders.
int MaxDifference(const test::Rgb& a, const test::Rgb& b) {
  if (a.pixels.size() != b.pixels.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return most;
}

// CMYK samples stored as the given JPEG colour space (CMYK or YCCK).
void WriteCmykJpeg(const std::string& path, const std::vector<uint8_t>& cmyk, int width,
                   int height, J_COLOR_SPACE stored) {
  jpeg_compress_struct c{};
  jpeg_error_mgr error{};
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(&cmyk[static_cast<size_t>(c.next_scanline) * width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

TEST(JpegReader, CmykAndYcckBecomeColour) {
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  std::string magickCmyk = dir + "/magick.jpg";
  ASSERT_TRUE(test::Shell("convert rose: -crop 37x23+5+7 +repage -colorspace CMYK -quality 95 " +
                          Quote(magickCmyk)));
  test::Samples ink = test::RandomSamples(21, 13, 4, 255, 0, 7);
  std::vector<uint8_t> cmyk(ink.values.begin(), ink.values.end());
  std::string libCmyk = dir + "/cmyk.jpg", libYcck = dir + "/ycck.jpg";
  WriteCmykJpeg(libCmyk, cmyk, 21, 13, JCS_CMYK);
  WriteCmykJpeg(libYcck, cmyk, 21, 13, JCS_YCCK);
  for (const std::string& jpeg : {magickCmyk, libCmyk, libYcck}) {
    SCOPED_TRACE(jpeg);
    std::string ppm = jpeg + ".ppm";
    ASSERT_TRUE(test::Shell("convert " + Quote(jpeg) + " -colorspace sRGB " + Quote(ppm)));
    Qimg img{};
    ASSERT_EQ(test::LoadImage(jpeg, img), 0) << ErrLastText();
    EXPECT_EQ(img.bitsPerPixel, 24);
    EXPECT_LE(MaxDifference(test::ReadPpm(ppm), test::ToRgb(img)), 1);
    ImgFree(img);
  }
}

// A baseline JPEG of the rose, 70 x 46.
std::vector<uint8_t> RoseJpeg(const std::string& dir) {
  std::string jpeg = dir + "/rose.jpg";
  EXPECT_TRUE(test::Shell("convert rose: ppm:- | cjpeg -quality 80 > " + Quote(jpeg)));
  return test::ReadFile(jpeg);
}

TEST(JpegReader, BadFilesFailWithNothingLeftOpen) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  std::string dir = test::TempDir();
  std::vector<uint8_t> good = RoseJpeg(dir);
  ASSERT_GT(good.size(), 1000u);
  // 0xFF runs in the scan read as an unknown marker, which is fatal.
  std::vector<uint8_t> marker = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i) marker[i] = 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool headerReadable;
  } cases[] = {
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, false},
      {"empty", {}, false},
      {"markers only", {good.begin(), good.begin() + 2}, false},
      {"cut in the header", {good.begin(), good.begin() + 150}, false},
      {"png signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}, false},
      {"unknown marker in the scan", marker, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.jpg";
    test::WriteFile(path, c.bytes);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), kErrImgOpen);
    EXPECT_FALSE(ImgValid(img));
    EXPECT_EQ(test::CurrentResources(), before);
    QFFInfo info;
    EXPECT_EQ(test::Absorbed([&] { FFInfo(path, 8, info); }), c.headerReadable ? 0 : kErrImgOpen);
  }
  Qimg img{};
  EXPECT_EQ(test::LoadImage(dir + "/missing.jpg", img), kErrImgOpen);
  // Opening a pipe would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir + "/pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(test::LoadImage(dir + "/pipe.jpg", img), kErrImgOpen);
}

// libjpeg fills what is missing and warns: the load goes on, the warning is
// recorded, and the pixels are those djpeg makes of the same bytes.
TEST(JpegReader, DamagedScanLoadsWithWarning) {
  ASSERT_TRUE(test::HaveTool("djpeg"));
  std::string dir = test::TempDir();
  std::vector<uint8_t> good = RoseJpeg(dir);
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 6 / 10));
  std::vector<uint8_t> corrupt = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i)
    if (corrupt[i] != 0xFF && (corrupt[i] ^ 0x55) != 0xFF) corrupt[i] ^= 0x55;
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* warning;
  } cases[] = {
      {"cut", cut, "Premature end of JPEG file"},
      {"corrupt", corrupt, "Corrupt JPEG data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name + ".jpg";
    test::WriteFile(path, c.bytes);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    ASSERT_EQ(test::LoadImage(path, img), 0) << ErrLastText();
    EXPECT_EQ(WrnCode(), kWrnExternal);
    EXPECT_NE(WrnText(kWrnExternal).find(c.warning), std::string::npos) << WrnText(kWrnExternal);
    EXPECT_TRUE(test::SamePixels(Djpeg(path), test::ToRgb(img)));
    ImgFree(img);
    EXPECT_EQ(test::CurrentResources(), before);
  }
}

// Big-endian 16-bit value at offset.
void Put16(std::vector<uint8_t>& bytes, size_t offset, unsigned value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

TEST(JpegReader, PicturesTooLargeForTheLibraryAreRefused) {
  std::string dir = test::TempDir();
  std::vector<uint8_t> bytes = RoseJpeg(dir);
  // The frame header (SOF0): marker, length, precision, height, width.
  size_t sof = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  ASSERT_GT(sof, 0u);
  Put16(bytes, sof + 5, 65000);
  Put16(bytes, sof + 7, 65000);
  std::string path = dir + "/huge.jpg";
  test::WriteFile(path, bytes);

  test::ExpectStillInfo(path, {8, 65000, 65000, 24, kJpegName, false});
  test::Resources before = test::CurrentResources();
  Qimg img{};
  EXPECT_EQ(test::LoadImage(path, img), kErrImgNotSupported);
  EXPECT_EQ(test::CurrentResources(), before);
}

}  // namespace
}  // namespace kiv
