// JPEG reader: pictures written by cjpeg, ImageMagick, Pillow and OpenCV
// load exactly as libjpeg decodes them; Exif orientation turns them upright
// as Pillow's exif_transpose does; CMYK and YCCK come out as colour; cut and
// damaged data and picture bombs are refused cheaply, naming why.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "formats/file_info.h"
#include "formats/image_load.h"
#include "platform/image_codec.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;

// Makes JPEG files on the spot with command-line tools, Pillow or libjpeg, loads them, and
// compares pixels, header facts and error codes with what an independent decoder or a known defect
// calls for. Damaged and oversized files start from a small good picture whose bytes are then
// altered, and resource snapshots around a failing load show anything left behind. The error text
// and the picture limit outlive a single call, so tests read the text before the next load and put
// the limit back.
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
  // No side is a multiple of 8, so every picture has blocks at its right and lower edges that are
  // only partly covered. The 1x1 crop is nearly all padding.
  const char* crops[] = {"70x46+0+0", "37x23+5+7", "1x1+30+20", "9x31+50+3"};
  std::string dir = test::TempDir();
  for (const char* crop : crops) {
    std::string src = dir + "/src.ppm";
    ASSERT_TRUE(test::Shell("convert rose: -crop " + std::string(crop) + " +repage " + Quote(src)));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + crop);
      std::string jpeg = dir + "/" + c.name + ".jpg";
      ASSERT_TRUE(test::Shell(test::FillCommand(c.encode, src, jpeg)));
      // The reference comes from the very file about to be loaded, not from the source picture, so
      // the loss from compression cancels out and the pixels must match exactly.
      test::Rgb expected = Djpeg(jpeg);
      ASSERT_GT(expected.width, 0);

      Qimg img{};
      ASSERT_EQ(test::LoadImage(jpeg, img), 0) << ErrLastText();
      EXPECT_EQ(img.bitsPerPixel, c.bits);
      EXPECT_EQ(WrnCode(), 0) << WrnText(kWrnExternal);
      EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img)));
      // A grey picture comes with a palette that is a plain ramp: entry 200 has to hold the level
      // 200.
      if (c.bits == 8) EXPECT_EQ(img.palette[200][1], 200);
      ImgFree(img);
      test::ExpectStillInfo(jpeg, {8, expected.width, expected.height, c.bits, kJpegName});
    }
  }
}

// Largest difference of any channel; CMYK to RGB rounds differently
// between decoders.
int MaxDifference(const test::Rgb& a, const test::Rgb& b) {
  // Pictures of different size give 256, more than two bytes can ever differ by, so they fail
  // whatever tolerance the caller allows.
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
  // The error manager has to be in place before the compressor is created, because creating it can
  // already report an error. The standard manager ends the process on a fatal one.
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // Setting the defaults reads the input colour space, so that is filled in first. It also picks a
  // stored colour space of its own, which is why the wanted one is set afterwards.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, stored);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg takes rows through a non-const pointer but only reads them when compressing. Each
    // write moves next_scanline on, which ends the loop.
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
  // The same ink samples are stored both ways, so the two files differ only in the colour
  // conversion the reader has to undo.
  WriteCmykJpeg(libCmyk, cmyk, 21, 13, JCS_CMYK);
  WriteCmykJpeg(libYcck, cmyk, 21, 13, JCS_YCCK);
  for (const std::string& jpeg : {magickCmyk, libCmyk, libYcck}) {
    SCOPED_TRACE(jpeg);
    std::string ppm = jpeg + ".ppm";
    ASSERT_TRUE(test::Shell("convert " + Quote(jpeg) + " -colorspace sRGB " + Quote(ppm)));
    Qimg img{};
    ASSERT_EQ(test::LoadImage(jpeg, img), 0) << ErrLastText();
    EXPECT_EQ(img.bitsPerPixel, 24);
    // One level of difference is allowed because the reference was converted by ImageMagick, whose
    // rounding may differ.
    EXPECT_LE(MaxDifference(test::ReadPpm(ppm), test::ToRgb(img)), 1);
    ImgFree(img);
  }
}

// A baseline JPEG of the rose, 70 x 46.
std::vector<uint8_t> RoseJpeg(const std::string& dir) {
  std::string jpeg = dir + "/rose.jpg";
  // A check that does not abort is used here since the fatal kind needs a function returning void.
  // Callers that depend on the bytes check their size themselves or fail later on.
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
    // Tells whether the description alone still succeeds. Damage in the scan leaves the header
    // intact, so such a file can be described although loading it fails.
    bool headerReadable;
    int32_t loadCode = kErrImgOpen;
  } cases[] = {
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, false},
      {"empty", {}, false},
      {"markers only", {good.begin(), good.begin() + 2}, false},
      {"cut in the header", {good.begin(), good.begin() + 150}, false},
      {"png signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}, false},
      {"unknown marker in the scan", marker, true, kErrImgCorrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.jpg";
    test::WriteFile(path, c.bytes);
    // Taken before the load and compared after it, so a file or block that the failing path
    // forgets to release shows up.
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), c.loadCode);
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

// libjpeg would fill what is missing with grey and go on: the load stops
// instead, saying where the data ended and what libjpeg found.
TEST(JpegReader, CutAndDamagedScansAreRefused) {
  std::string dir = test::TempDir();
  std::vector<uint8_t> good = RoseJpeg(dir);
  std::string progressive = dir + "/progressive.jpg";
  ASSERT_TRUE(test::Shell("convert rose: ppm:- | cjpeg -progressive > " + Quote(progressive)));
  std::vector<uint8_t> scans = test::ReadFile(progressive);
  std::vector<uint8_t> corrupt = good;
  // Flips bits in 40 bytes from the middle on, but leaves bytes that are 0xFF or would become it:
  // 0xAA, for one, would turn into 0xFF and is skipped. This keeps the case apart from the run of
  // 0xFF that reads as an unknown marker.
  for (size_t i = good.size() / 2; i < good.size() / 2 + 40; ++i)
    if (corrupt[i] != 0xFF && (corrupt[i] ^ 0x55) != 0xFF) corrupt[i] ^= 0x55;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
    const char* detail;  // the start of the error's detail
  } cases[] = {
      {"half",
       {good.begin(), good.begin() + static_cast<long>(good.size() / 2)},
       kErrImgTruncated,
       "JPEG data ends at row "},
      {"progressive, half",
       {scans.begin(), scans.begin() + static_cast<long>(scans.size() / 2)},
       kErrImgTruncated,
       "JPEG data ends in scan "},
      {"corrupt", corrupt, kErrImgCorrupted, "JPEG data damaged at row "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.jpg";
    test::WriteFile(path, c.bytes);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), c.code) << ErrLastText();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The row or scan number that follows is left open, as it depends on how the encoder
    // laid out the data.
    EXPECT_EQ(ErrDetail().rfind(c.detail, 0), 0u) << ErrDetail();
    EXPECT_FALSE(ImgValid(img));
    EXPECT_EQ(test::CurrentResources(), before);
  }
  // The code for this file was checked above; this second load is for the full message, which must
  // name the picture's height of 46 and carry libjpeg's own warning.
  test::WriteFile(dir + "/half.jpg", cases[0].bytes);
  Qimg img{};
  test::LoadImage(dir + "/half.jpg", img);
  EXPECT_NE(ErrLastText().find(" of 46: Premature end of JPEG file"), std::string::npos)
      << ErrLastText();
}

TEST(JpegReader, ExifOrientationTurnsThePictureUprightAsPillowDoes) {
  std::string dir = test::TempDir();
  std::string src = dir + "/src.ppm";
  ASSERT_TRUE(test::Shell("convert rose: -crop 37x23+5+7 +repage " + Quote(src)));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    std::string jpeg = dir + "/phone" + std::to_string(orientation) + ".jpg";
    ASSERT_TRUE(
        test::Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                    "e = Image.Exif(); e[0x0112] = int(sys.argv[3]); "
                    "Image.open(sys.argv[1]).save(sys.argv[2], exif=e)' " +
                    Quote(src) + " " + Quote(jpeg) + " " + std::to_string(orientation)));
    // Orientations 5 to 8 include a quarter turn, so the 37 x 23 picture must be described as 23 x
    // 37. The description has to agree with the upright picture, not with the stored one.
    bool swap = orientation >= 5;
    test::ExpectStillInfo(jpeg, {8, swap ? 23 : 37, swap ? 37 : 23, 24, kJpegName});
    ASSERT_TRUE(test::PillowUpright(jpeg, jpeg + ".ppm"));
    EXPECT_TRUE(test::LoadsLike(jpeg, jpeg + ".ppm"));
  }
}

// A load that wants a smaller size decodes at the largest of 1/2, 1/4 and
// 1/8 still that large, exactly as djpeg -scale does; the wanted size is of
// the upright picture.
TEST(JpegReader, WantedSizeDecodesScaledAsDjpegDoes) {
  ASSERT_TRUE(test::HaveTool("djpeg"));
  std::string dir = test::TempDir();
  std::string src = dir + "/src.ppm";
  // Odd sides: the scaled sides round up.
  ASSERT_TRUE(test::Shell("convert rose: -resize 203x157! " + Quote(src)));
  struct Case {
    const char* name;
    const char* encode;
    int orientation;
    // Both sides must fit in the scaled picture. 203 x 157 halves to 102 x 79, so a wish for 102 x
    // 79 allows 1/2 but 103 x 79 does not. A wish for 68 x 52 also stays at 1/2, since 1/4 gives
    // only 51 x 40. Turned upright the picture is 157 x 203 and its half 79 x 102, so there 102 x
    // 79 needs the full size. Zeros ask for no reduction.
    LoadWanted wanted;
    int denominator;
  } cases[] = {
      {"nothing wanted", "cjpeg {in} > {out}", 1, {0, 0}, 1},
      {"stored size", "cjpeg {in} > {out}", 1, {203, 157}, 1},
      {"just over a half", "cjpeg {in} > {out}", 1, {103, 79}, 1},
      {"half", "cjpeg {in} > {out}", 1, {102, 79}, 2},
      {"a third", "cjpeg {in} > {out}", 1, {68, 52}, 2},
      {"just over an eighth", "cjpeg {in} > {out}", 1, {27, 20}, 4},
      {"eighth", "cjpeg {in} > {out}", 1, {26, 20}, 8},
      {"one pixel", "cjpeg {in} > {out}", 1, {1, 1}, 8},
      {"only the width smaller", "cjpeg {in} > {out}", 1, {26, 157}, 1},
      {"progressive quarter", "cjpeg -progressive {in} > {out}", 1, {51, 40}, 4},
      {"grey half", "cjpeg -grayscale {in} > {out}", 1, {100, 60}, 2},
      {"444 eighth", "cjpeg -sample 1x1 {in} > {out}", 1, {20, 20}, 8},
      {"turned a quarter, half", "cjpeg {in} > {out}", 6, {79, 102}, 2},
      {"turned a quarter, not the stored sides", "cjpeg {in} > {out}", 6, {102, 79}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpeg = dir + "/scaled.jpg";
    ASSERT_TRUE(test::Shell(test::FillCommand(c.encode, src, jpeg)));
    // Pillow compresses the picture anew when it adds the tag, so the reference has to be decoded
    // after this step, from the rewritten file.
    if (c.orientation != 1) {
      ASSERT_TRUE(
          test::Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                      "e = Image.Exif(); e[0x0112] = int(sys.argv[2]); "
                      "Image.open(sys.argv[1]).save(sys.argv[1], exif=e, quality=90)' " +
                      Quote(jpeg) + " " + std::to_string(c.orientation)));
    }
    std::string ppm = jpeg + ".ppm";
    ASSERT_TRUE(test::Shell("djpeg -rgb -pnm -scale 1/" + std::to_string(c.denominator) + " " +
                            Quote(jpeg) + " > " + Quote(ppm)));
    // djpeg ignores the orientation tag. Its output is turned a quarter clockwise, which is what
    // orientation 6 asks of a viewer.
    if (c.orientation == 6)
      ASSERT_TRUE(test::Shell("convert " + Quote(ppm) + " -rotate 90 " + Quote(ppm)));
    test::Rgb expected = test::ReadPpm(ppm);
    Qimg img{};
    ASSERT_EQ(test::Absorbed([&] { ImgLoad(jpeg, img, kNotSet, c.wanted); }), 0) << ErrLastText();
    EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img)));
    ImgFree(img);
  }
}

// Little-endian Exif TIFF structure with one IFD0 entry.
std::vector<uint8_t> ExifBlock(bool little, uint16_t tag, uint16_t type, uint32_t count,
                               uint16_t value) {
  std::vector<uint8_t> b;
  // Appends the low n bytes of v in the chosen order: 42 in two bytes becomes 2A 00 for
  // little-endian and 00 2A for big-endian.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * (little ? i : n - 1 - i))));
  };
  // Both bytes of the mark are equal, II or MM, so it comes out the same whichever order put uses.
  put(little ? 0x4949 : 0x4D4D, 2);
  put(42, 2);
  // The directory starts at offset 8, right behind this header. A count of one and a single
  // 12-byte entry follow, which makes the block 22 bytes long.
  put(8, 4);
  put(1, 2);
  put(tag, 2);
  put(type, 2);
  put(count, 4);
  // A SHORT sits in the first two bytes of the four-byte value field in either byte order; the
  // next two bytes only fill the field up.
  put(value, 2);
  put(0, 2);
  return b;
}

TEST(ExifOrientation, ReadsBothByteOrdersAndIgnoresWhatDoesNotFit) {
  std::vector<uint8_t> cut = ExifBlock(true, 0x0112, 3, 1, 6);
  // Takes 22 bytes down to 18, so the entry loses exactly its value field while its tag, type and
  // count remain.
  cut.resize(cut.size() - 4);
  std::vector<uint8_t> farIfd = ExifBlock(false, 0x0112, 3, 1, 6);
  // Byte 7 is the low byte of the big-endian directory offset, which changes from 8 to 240, far
  // beyond the 22 bytes there are.
  farIfd[7] = 0xF0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // 1 means already upright and is the answer whenever no single SHORT from 1 to 8 can be read,
    // so a broken block leaves the picture unturned.
    int32_t orientation;
  } cases[] = {
      {"Intel", ExifBlock(true, 0x0112, 3, 1, 6), 6},
      {"Motorola", ExifBlock(false, 0x0112, 3, 1, 8), 8},
      {"another tag", ExifBlock(true, 0x0110, 3, 1, 6), 1},
      {"a LONG", ExifBlock(true, 0x0112, 4, 1, 6), 1},
      {"two values", ExifBlock(true, 0x0112, 3, 2, 6), 1},
      {"value 9", ExifBlock(true, 0x0112, 3, 1, 9), 1},
      {"value 0", ExifBlock(false, 0x0112, 3, 1, 0), 1},
      {"cut entry", cut, 1},
      {"directory past the end", farIfd, 1},
      {"no byte order", {'X', 'X', 0, 42, 0, 0, 0, 8}, 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExifOrientation(c.bytes.data(), c.bytes.size()), c.orientation) << c.name;
}

TEST(JpegReader, WhatRealWritersWriteLoadsExactly) {
  for (const test::RealWriterCase& c : test::RealWriterCases(test::TempDir(), ".jpg")) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::LoadsLike(c.picture, c.reference));
  }
}

// Big-endian 16-bit value at offset.
void Put16(std::vector<uint8_t>& bytes, size_t offset, unsigned value) {
  // The caller makes sure that offset + 1 lies inside the data. Bits above the lowest 16 are
  // dropped; 65000 is stored as FD E8.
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
  // Zero can stand for "not found" because a JPEG begins with its start marker, so no frame header
  // can be at position 0.
  ASSERT_GT(sof, 0u);
  // Marker and length take two bytes each and the precision one, which puts the height at 5 and
  // the width at 7.
  Put16(bytes, sof + 5, 65000);
  Put16(bytes, sof + 7, 65000);
  std::string path = dir + "/huge.jpg";
  test::WriteFile(path, bytes);

  // The description must still give the claimed 65000 x 65000, as it needs the header only; it is
  // the load that refuses.
  test::ExpectStillInfo(path, {8, 65000, 65000, 24, kJpegName, false});
  test::Resources before = test::CurrentResources();
  Qimg img{};
  EXPECT_EQ(test::LoadImage(path, img), kErrImgTooLarge);
  EXPECT_EQ(test::CurrentResources(), before);
}

// libjpeg-turbo is built for 8-bit samples: a 12-bit picture is described
// but refused by name.
TEST(JpegReader, TwelveBitSamplesAreRefusedNamingThem) {
  std::string dir = test::TempDir();
  std::vector<uint8_t> bytes = RoseJpeg(dir);
  // Steps from segment to segment, beginning behind the two-byte start marker. A segment's length
  // counts its own two bytes but not the marker's, hence the extra 2. The precision follows the
  // length, at offset 4.
  for (size_t i = 2; i + 4 < bytes.size(); i += 2 + (bytes[i + 2] << 8 | bytes[i + 3]))
    if (bytes[i + 1] == 0xC0) {
      bytes[i + 4] = 12;
      break;
    }
  std::string path = dir + "/twelve.jpg";
  test::WriteFile(path, bytes);
  test::ExpectStillInfo(path, {8, 70, 46, 24, kJpegName, false});
  Qimg img{};
  EXPECT_EQ(test::LoadImage(path, img), kErrImgVariant);
  EXPECT_EQ(ErrDetail(), "JPEG: 12-bit samples");
}

// The frame header of a JPEG claimed width x height.
std::vector<uint8_t> Claiming(std::vector<uint8_t> bytes, unsigned width, unsigned height) {
  // Needs i + 8 to exist, the last byte the width is written to. Baseline (C0) and progressive
  // (C2) headers are both recognised; if neither turns up, the bytes are returned as they came.
  // The vector is a copy, so the caller's data stays as it was.
  for (size_t i = 2; i + 9 < bytes.size();) {
    unsigned marker = bytes[i + 1], length = bytes[i + 2] << 8 | bytes[i + 3];
    if (marker == 0xC0 || marker == 0xC2) {
      Put16(bytes, i + 5, height);
      Put16(bytes, i + 7, width);
      break;
    }
    i += 2 + length;
  }
  return bytes;
}

// Peak memory of the load in a child process, in bytes; the child exits
// with the load's error code (mod 256).
int64_t PeakOfLoadInChild(const std::string& path, int32_t& code) {
  // A process of its own gives a peak that later or earlier loads in the test program do not add
  // to.
  pid_t child = ::fork();
  if (child == 0) {
    Qimg img{};
    int32_t result = test::LoadImage(path, img);
    // Leaves at once, without running exit handlers or static destructors that belong to the
    // parent. Only the low 8 bits of the code get through.
    std::_Exit(result & 0xFF);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  // A child ended by a signal has no exit status and yields -1, which can't be mistaken for an
  // error code between 0 and 255.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux reports the peak in units of 1024 bytes.
  return int64_t{usage.ru_maxrss} * 1024;
}

// Small files claiming huge pictures: refused from the header, before
// libjpeg allocates.
TEST(JpegReader, PictureBombsAreRefusedCheaply) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  std::string dir = test::TempDir();
  std::string flat = dir + "/flat.pgm";
  ASSERT_TRUE(test::Shell("convert -size 64x64 xc:gray50 -depth 8 " + Quote(flat)));
  ASSERT_TRUE(test::Shell("cjpeg -grayscale " + Quote(flat) + " > " + Quote(dir + "/grey.jpg")));
  ASSERT_TRUE(test::Shell("cjpeg -progressive " + Quote(flat) + " > " + Quote(dir + "/prog.jpg")));
  std::string baseline = dir + "/baseline-bomb.jpg", progressive = dir + "/progressive-bomb.jpg";
  test::WriteFile(baseline, Claiming(test::ReadFile(dir + "/grey.jpg"), 20000, 20000));
  test::WriteFile(progressive, Claiming(test::ReadFile(dir + "/prog.jpg"), 26000, 26000));
  ASSERT_LT(test::ReadFile(baseline).size(), 1200u);
  ASSERT_LT(test::ReadFile(progressive).size(), 1024u);

  // 400 MB of grey is within the limit, but 2 bits a block need 1.5 MB.
  Qimg img{};
  // 20000 / 8 is 2500 blocks each way, 6.25 million in all. At 2 bits each that makes 1,562,500
  // bytes, while the file has fewer than 1200.
  EXPECT_EQ(test::LoadImage(baseline, img), kErrImgTruncated);
  EXPECT_EQ(ErrDetail(), "JPEG: " + std::to_string(test::ReadFile(baseline).size()) +
                             " bytes cannot hold 20000 x 20000 pixels");
  int32_t code = 0;
  for (const std::string& bomb : {baseline, progressive}) {
    SCOPED_TRACE(bomb);
    EXPECT_LT(PeakOfLoadInChild(bomb, code), int64_t{1500} << 20);
    EXPECT_NE(code, 0);
  }
  EXPECT_EQ(test::LoadImage(progressive, img), kErrImgTooLarge);
}

// Progressive files keep every coefficient: 6 bytes a pixel at 4:4:4,
// twice the picture. libjpeg stops at the picture limit instead.
TEST(JpegReader, CoefficientMemoryIsCappedByThePictureLimit) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  std::string dir = test::TempDir();
  std::string src = dir + "/src.ppm", jpeg = dir + "/p444.jpg";
  // 590 x 590 x 3 is 1,044,300 bytes, just under the 1,048,576 of 1 MiB. The coefficients take two
  // bytes each over sides padded to 592, 2,102,784 bytes in all, so only they break the limit.
  ASSERT_TRUE(test::Shell("convert -size 590x590 plasma:fractal -seed 3 -depth 8 " + Quote(src)));
  ASSERT_TRUE(test::Shell("cjpeg -progressive -sample 1x1 " + Quote(src) + " > " + Quote(jpeg)));
  SetPictureLimit(kMinPictureLimit);  // 1 MiB: the 1.04 MB picture fits
  Qimg img{};
  // Not a fatal check: leaving the test here would keep the small limit in force for whatever runs
  // next in this process.
  EXPECT_EQ(test::LoadImage(jpeg, img), kErrImgTooLarge);
  // Copied before the next load, which could replace it.
  std::string detail = ErrDetail();
  SetPictureLimit(kDefaultPictureLimit);
  EXPECT_EQ(detail, "JPEG: decoding 590 x 590 pixels needs more memory than the limit of 1 MiB");
  // The same file loads under the default limit, which shows that the refusal came from the limit
  // and not from the data.
  ASSERT_EQ(test::LoadImage(jpeg, img), 0) << ErrLastText();
  ImgFree(img);
}

}  // namespace
}  // namespace kiv
