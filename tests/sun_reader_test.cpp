// Sun raster reader: files written by netpbm and ImageMagick, the byte
// encoding, row padding, 32-bit pixels, colour maps and damaged files.
#include <string>

#include "formats/format_ids.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::LoadImage;
using test::PutBE32;
using test::Quote;
using test::Shell;

// Builds the 32-byte header as eight big-endian words. The fifth, the image length, is left 0, so
// the reader has to work out the size from width, height and depth.
std::string SunHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t type,
                      uint32_t mapType = 0, uint32_t mapLength = 0) {
  std::string h;
  for (uint32_t v : {0x59A66A95u, width, height, depth, 0u, type, mapType, mapLength})
    PutBE32(h, v);
  return h;
}

// Takes the pixels as one run without gaps between rows, so the strings compared with it leave out
// the file's row padding.
std::string Bytes(const Qimg& img) {
  return std::string(reinterpret_cast<const char*>(img.data),
                     static_cast<size_t>(img.width) * img.height * img.bytesPerPixel);
}

TEST(SUNReader, MatchesNetpbmAndImageMagick) {
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("pnmtorast"));
  ASSERT_TRUE(test::HaveTool("rasttopnm"));
  ASSERT_TRUE(test::HaveTool("pnmquant"));
  std::string dir = test::TempDir();
  std::string in = Quote(dir) + "/";
  // An odd width, so that every row of 8 and 24 bits is padded.
  ASSERT_TRUE(test::MakeSourcePictures(dir));
  ASSERT_TRUE(Shell("pnmquant 64 " + in + "src.ppm > " + in + "q.ppm 2>/dev/null"));
  // netpbm's decoder honours the row padding (ImageMagick's own reader
  // drops the last bytes of its padded files).
  struct Case {
    // make is a command that writes the raster to standard output; the loop redirects it to f.ras,
    // which is overwritten for each case.
    const char* name;
    std::string make;
    int bits;
    bool rle;
  } cases[] = {
      {"netpbm 8-bit map rle", "pnmtorast -rle q.ppm", 8, true},
      {"netpbm 8-bit map plain", "pnmtorast -standard q.ppm", 8, false},
      {"netpbm grey rle", "pnmtorast -rle src.pgm", 8, true},
      {"netpbm 24-bit", "pnmtorast -standard src.ppm", 24, false},
      {"netpbm 8-bit frame rle", "pnmtorast frame.ppm", 8, true},
      {"magick 24-bit rgb", "convert src.ppm ras:-", 24, false},
      {"magick 32-bit with alpha",
       "convert src.ppm -alpha set -channel A -evaluate set 40% +channel ras:-", 32, false},
      {"magick 8-bit map", "convert src.ppm -colors 50 ras:-", 8, false},
      {"magick frame", "convert frame.ppm ras:-", 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The final ppmtoppm turns whatever rasttopnm writes, grey maps included, into a PPM, so one
    // kind of reference serves all the cases.
    ASSERT_TRUE(Shell("cd " + Quote(dir) + " && " + c.make +
                      " > f.ras 2>/dev/null && rasttopnm f.ras 2>/dev/null | ppmtoppm > ref.ppm"));
    std::string path = dir + "/f.ras";
    EXPECT_TRUE(test::LoadsLike(path, dir + "/ref.ppm"));
    // 8, 24 and 32 bits become 1, 3 and 4 through the division by 8.
    EXPECT_TRUE(test::Described(path, kFmtSUN, c.bits / 8, c.bits,
                                c.rle ? "Run Length Encoding (RLE)" : "None"));
  }
}

// 1-bit files from netpbm, GraphicsMagick and ImageMagick, and OpenCV's
// files, read as their source or as netpbm decodes them (netpbm's own
// pnmtorast does not keep every pixel of a bitmap: rasttopnm is the
// reference for its files).
TEST(SUNReader, ReadsWhatToolsWrite) {
  for (const char* tool : {"gm", "pnmtorast", "rasttopnm", "convert"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  // Two kinds of reference are in use: as(...) adds the step that takes the source picture itself,
  // while decode below takes netpbm's reading of the file just written.
  auto as = test::SourceIsReference;
  const std::string cv = test::PythonCommand(
      "import cv2\ncv2.imwrite('f.ras', cv2.imread('src.ppm'))");
  const std::string decode = " && rasttopnm f.ras 2>/dev/null | ppmtoppm > ref.ppm";
  const test::WriterCase cases[] = {
      {"netpbm 1-bit", "pnmtorast -standard mono.pbm > f.ras 2>/dev/null" + decode, "f.ras"},
      {"netpbm 1-bit rle", "pnmtorast -rle mono.pbm > f.ras 2>/dev/null" + decode, "f.ras"},
      {"GraphicsMagick 1-bit", "gm convert mono.pbm SUN:f.ras" + as("mono.pbm"), "f.ras"},
      {"GraphicsMagick 24-bit", "gm convert src.ppm SUN:f.ras" + as("src.ppm"), "f.ras"},
      {"GraphicsMagick 8-bit", "gm convert pal.ppm -type Palette SUN:f.ras" + as("pal.ppm"),
       "f.ras"},
      {"ImageMagick 1-bit", "convert mono.pbm -type Bilevel f.ras" + as("mono.pbm"), "f.ras"},
      {"OpenCV", cv + as("src.ppm"), "f.ras"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir, c)) << c.name;
}

TEST(SUNReader, DamagedToolFilesFailCleanly) {
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  ASSERT_TRUE(Shell("cd " + Quote(dir) +
                    " && pnmtorast -standard mono.pbm > plain.ras 2>/dev/null"
                    " && pnmtorast -rle mono.pbm > rle.ras 2>/dev/null"));
  // One plain and one encoded file, so that the damage reaches the copying of rows as well as the
  // decoding of runs.
  EXPECT_TRUE(test::SurvivesDamage({dir + "/plain.ras", dir + "/rle.ras"}, 200, 23));
}

TEST(SUNReader, ByteEncoding) {
  // Byte 80 is the escape: 80 00 stands for a single 80, and 80 n v for n + 1 copies of v. In the
  // first case 80 00 gives 80, 80 03 05 gives four times 05, and the last 00 is the pad byte that
  // fills the row of 5 to an even 6.
  struct Case {
    const char* name;
    uint32_t width, height, depth;
    // Encoding runs over the padded rows as one stream, so a run may cross a row end: 80 0B 07
    // gives 12 bytes, two rows of 6, of which 10 are pixels. Data containing zero bytes is built
    // with an explicit length, as a plain C string would end at the first one.
    std::string data;
    // One-bit pixels are unpacked to a byte each, highest bit first. In the 9-pixel case the first
    // row is 40 80, which gives 0 1 0 0 0 0 0 0 and then 1 from the second byte; the other 7 bits
    // are padding.
    std::string pixels;  // empty: refused with code
    // Data ending inside an escape is a decompression error, while data that ends between codes
    // with pixels still due is truncated. A missing final pad byte costs no pixel and is accepted.
    int32_t code = 0;
  } cases[] = {
      {"escaped 80 and a run, then the pad byte", 5, 1, 8, std::string("\x80\x00\x80\x03\x05\x00", 6),
       "\x80\x05\x05\x05\x05"},
      {"last pad byte missing", 5, 1, 8, std::string("\x80\x00\x80\x03\x05", 5), "\x80\x05\x05\x05\x05"},
      {"a run over two padded rows", 5, 2, 8, "\x80\x0B\x07", std::string(10, '\x07')},
      {"24-bit padded rows", 3, 2, 24, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\xEE\x80\x08\x11\xEE",
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09" + std::string(9, '\x11')},
      {"1-bit rows padded to 16 bits", 9, 2, 1, std::string("\x40\x80\x00\x7F\x00", 5),
       std::string("\0\x01", 2) + std::string(6, '\0') + "\x01" + std::string(1, '\0') +
           std::string(7, '\x01') + std::string(1, '\0')},
      {"escape at the end", 5, 1, 8, "\x01\x02\x80", "", kErrImgDecompress},
      {"run without its value", 5, 1, 8, "\x01\x02\x80\x03", "", kErrImgDecompress},
      {"too few bytes", 5, 1, 8, "\x01\x02\x03", "", kErrImgTruncated},
  };
  std::string path = test::TempDir() + "/rle.ras";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Type 2 marks the pixels as byte-encoded.
    std::string file = SunHeader(c.width, c.height, c.depth, 2) + c.data;
    if (c.pixels.empty()) {
      EXPECT_TRUE(test::LoadFailsWith(path, file, c.code));
      continue;
    }
    test::WriteFile(path, file);
    Qimg img{};
    ASSERT_EQ(LoadImage(path, img), 0);
    EXPECT_EQ(Bytes(img), c.pixels);
    ImgFree(img);
  }
}

// The first byte of a 32-bit pixel is dropped; type 3 stores red first.
TEST(SUNReader, ThirtyTwoBitPixels) {
  // Two pixels of four bytes; A0 and A1 are the bytes to be dropped, chosen so that they would
  // stand out in the result.
  std::string pixels = "\xA0\x01\x02\x03\xA1\x04\x05\x06";
  std::string path = test::TempDir() + "/p.ras";
  for (uint32_t type : {1u, 3u}) {
    SCOPED_TRACE(type);
    test::WriteFile(path, SunHeader(2, 1, 32, type) + pixels);
    Qimg img{};
    ASSERT_EQ(LoadImage(path, img), 0);
    EXPECT_EQ(img.bitsPerPixel, 24);
    // Loaded pixels are stored blue first. Type 1 has that order in the file already, so 01 02 03
    // stays, while type 3 has red first and becomes 03 02 01.
    EXPECT_EQ(Bytes(img), type == 1 ? "\x01\x02\x03\x04\x05\x06" : "\x03\x02\x01\x06\x05\x04");
    ImgFree(img);
  }
}

TEST(SUNReader, ColourMaps) {
  std::string path = test::TempDir() + "/m.ras";
  Qimg img{};
  // Equal-RGB planes: red 10 20, green 30 40, blue 50 60.
  test::WriteFile(path, SunHeader(2, 1, 8, 1, 1, 6) + "\x0A\x14\x1E\x28\x32\x3C" +
                            std::string("\x01\x00", 2));
  ASSERT_EQ(LoadImage(path, img), 0);
  EXPECT_EQ(img.data[0], 1);
  // The map's three planes are gathered into blue, green, red entries: entry 0 takes the first
  // byte of each plane (32 1E 0A) and entry 1 the second (3C 28 14).
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.palette[0]), 6), "\x32\x1E\x0A\x3C\x28\x14");
  EXPECT_EQ(img.palette[9][0], 9);  // past the map: grey

  // A map of another type is skipped by its length; the pixels are grey.
  test::WriteFile(path, SunHeader(2, 1, 8, 1, 2, 5) + "\xFF\xFF\xFF\xFF\xFF" + "\x40\x41");
  // Five bytes are no whole number of colours, so this passes only if the map is skipped by its
  // stated length; the pixels 40 41 begin right after it.
  ASSERT_EQ(LoadImage(path, img), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 2), "\x40\x41");
  EXPECT_EQ(img.palette[0x40][1], 0x40);
  ImgFree(img);
}

TEST(SUNReader, UnsupportedAndDamaged) {
  // A valid header except for its first byte, so that the magic number alone decides the refusal.
  std::string bad = SunHeader(4, 4, 8, 1);
  bad[0] = 0x58;
  // Sizes are chosen close to the limit where possible: 4 x 4 at 8 bits needs 16 bytes and gets
  // 15. The huge plain image has rows of 2^30 * 4 = 2^32 bytes, which would wrap to 0 in 32-bit
  // arithmetic and make the 64 bytes present look sufficient.
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
  } cases[] = {
      {"depth 4", SunHeader(8, 2, 4, 1) + std::string(8, '\0'), kErrImgVariant},
      {"type 6", SunHeader(4, 4, 8, 6) + std::string(16, '\0'), kErrImgVariant},
      {"zero width", SunHeader(0, 4, 8, 1) + std::string(16, '\0'), kErrImgNotSupported},
      {"wrong magic", bad + std::string(16, '\0'), kErrImgInvalid},
      {"short header", SunHeader(4, 4, 8, 1).substr(0, 20), kErrFileRead},
      {"truncated pixels", SunHeader(4, 4, 8, 1) + std::string(15, '\0'), kErrImgTruncated},
      {"map past the file", SunHeader(4, 4, 8, 1, 1, 768) + std::string(16, '\0'),
       kErrImgTruncated},
      {"huge plain image", SunHeader(0x40000000, 0x40000000, 32, 1) + std::string(64, '\0'),
       kErrImgTruncated},
      {"huge encoded image", SunHeader(0x40000000, 0x40000000, 32, 2) + "\x80\xFF\x00",
       kErrImgDecompress},
  };
  std::string path = test::TempDir() + "/bad.ras";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::LoadFailsWith(path, c.file, c.code));
    // A header refused for its kind or dimensions is also passed to Undecodable with the Sun
    // format id; damaged files are tested for their error code alone.
    if (c.code == kErrImgNotSupported || c.code == kErrImgVariant)
      EXPECT_TRUE(test::Undecodable(path, kFmtSUN));
  }
}

}  // namespace
}  // namespace kiv
