// SGI reader: files written by netpbm and ImageMagick, crafted RLE rows,
// the header variants and damaged files.
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_ids.h"
#include "formats/sgi/sgi_reader.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::LoadImage;
using test::PutBE16;
using test::PutBE32;
using test::Quote;
using test::Shell;

// A 512-byte header.
std::string SGIHeader(int storage, int bytesPerChannel, int dimension, int x, int y, int z,
                      uint32_t colorMap = 0) {
  std::string h;
  PutBE16(h, 474);
  h += static_cast<char>(storage);
  h += static_cast<char>(bytesPerChannel);
  PutBE16(h, dimension);
  PutBE16(h, x);
  PutBE16(h, y);
  PutBE16(h, z);
  PutBE32(h, 0);
  PutBE32(h, 255);
  // 20 bytes precede this gap, so the colour map field lands at offset 104. The final resize pads
  // to 512, where tables or pixels begin.
  h.append(4 + 80, '\0');
  PutBE32(h, colorMap);
  h.resize(512, '\0');
  return h;
}

// One RLE channel row per table entry, stored after the tables.
std::string SGIRleFile(int x, const std::vector<std::string>& rows, int z = 1) {
  // rows lists each channel whole before the next, so its size must be a multiple of z: six rows
  // with z = 3 make an image two rows high.
  int y = static_cast<int>(rows.size()) / z;
  std::string file = SGIHeader(1, 1, 3, x, y, z);
  // Starts count from the beginning of the file. Each row has a 4-byte start and a 4-byte length,
  // so with one row the data begins at 520 and with six rows at 560. All the starts come first,
  // then all the lengths.
  uint32_t at = 512 + static_cast<uint32_t>(rows.size()) * 8;
  std::string data;
  for (const std::string& row : rows) {
    PutBE32(file, at);
    at += static_cast<uint32_t>(row.size());
    data += row;
  }
  for (const std::string& row : rows) PutBE32(file, static_cast<uint32_t>(row.size()));
  return file + data;
}

TEST(SGIReader, MatchesNetpbmAndImageMagick) {
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("pnmtosgi"));
  ASSERT_TRUE(test::HaveTool("sgitopnm"));
  std::string dir = test::TempDir();
  std::string in = Quote(dir) + "/";
  ASSERT_TRUE(test::MakeSourcePictures(dir));
  // ppmtoppm turns the grey output of sgitopnm into PPM, so that grey and colour cases give the
  // same kind of reference file.
  const std::string netpbm = "sgitopnm f.sgi | ppmtoppm > ref.ppm";
  const std::string magick = "convert f.sgi -alpha off -depth 8 ppm:ref.ppm";
  const std::string alpha = "-alpha set -channel A -evaluate set 40% +channel";
  // bytes is the channel count in the file, from which the expected depth follows as bytes * 8.
  // Plain pnmtosgi, in the frame case, is expected to write RLE.
  struct Case {
    const char* name;
    std::string make, decode;
    int bytes;
    bool rle;
  } cases[] = {
      {"netpbm rle rgb", "pnmtosgi -rle src.ppm > f.sgi", netpbm, 3, true},
      {"netpbm verbatim rgb", "pnmtosgi -verbatim src.ppm > f.sgi", netpbm, 3, false},
      {"netpbm rle grey", "pnmtosgi -rle src.pgm > f.sgi", netpbm, 1, true},
      {"netpbm verbatim grey", "pnmtosgi -verbatim src.pgm > f.sgi", netpbm, 1, false},
      {"netpbm rle frame", "pnmtosgi frame.ppm > f.sgi", netpbm, 3, true},
      {"magick rle rgb", "convert src.ppm -compress RLE f.sgi", magick, 3, true},
      {"magick verbatim rgb", "convert src.ppm -compress None f.sgi", magick, 3, false},
      {"magick rle grey", "convert src.pgm -compress RLE f.sgi", magick, 1, true},
      {"magick verbatim grey", "convert src.pgm -compress None f.sgi", magick, 1, false},
      {"magick rle rgba", "convert src.ppm " + alpha + " -compress RLE f.sgi", magick, 4, true},
      {"magick verbatim rgba", "convert src.ppm " + alpha + " -compress None f.sgi", magick, 4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites f.sgi and ref.ppm. The && chain and the assertion end the test when a
    // writer fails, before files left by the previous case can be compared.
    ASSERT_TRUE(Shell("cd " + Quote(dir) + " && " + c.make + " && " + c.decode));
    std::string path = dir + "/f.sgi";
    EXPECT_TRUE(test::LoadsLike(path, dir + "/ref.ppm"));
    EXPECT_TRUE(test::Described(path, kFmtSGI, c.bytes, c.bytes * 8,
                                c.rle ? "Run Length Encoding (RLE)" : "None"));
  }
}

// What ImageMagick, GraphicsMagick, netpbm and Pillow write. 16-bit
// channels, verbatim and run-length, are reduced by rounding to the nearest
// 8-bit level (v * 255 / 65535), as netpbm's pamdepth does; the sources'
// samples are no multiples of 257, so the rounding shows.
TEST(SGIReader, ReadsWhatToolsWrite) {
  for (const char* tool : {"convert", "gm", "pamdepth", "pnmtosgi"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  ASSERT_TRUE(Shell("cd " + Quote(dir) +
                    " && pamdepth 65535 src.ppm | pamscale 0.8 > w.ppm"
                    " && pamdepth 65535 src.pgm | pamscale 0.8 > w.pgm"));
  // pamdepth does the rounding expected of the reader: a sample of 1000 becomes 1000 * 255 / 65535
  // = 3.89, hence 4, where taking the high byte would give 3.
  const std::string ref = " && pamdepth 255 {src} | ppmtoppm > ref.ppm";
  auto from = [&](const char* source) {
    std::string r = ref;
    r.replace(r.find("{src}"), 5, source);
    return r;
  };
  const test::WriterCase cases[] = {
      {"ImageMagick verbatim", "convert w.ppm -depth 16 -compress None f.sgi" + from("w.ppm"),
       "f.sgi"},
      {"ImageMagick RLE", "convert w.ppm -depth 16 -compress RLE f.sgi" + from("w.ppm"), "f.sgi"},
      {"ImageMagick grey RLE", "convert w.pgm -depth 16 -compress RLE f.sgi" + from("w.pgm"),
       "f.sgi"},
      {"GraphicsMagick (8 bits)", "gm convert src.ppm f.sgi" + from("src.ppm"), "f.sgi"},
      {"netpbm verbatim", "pnmtosgi -verbatim w.ppm > f.sgi 2>/dev/null" + from("w.ppm"), "f.sgi"},
      {"netpbm RLE", "pnmtosgi -rle w.pgm > f.sgi 2>/dev/null" + from("w.pgm"), "f.sgi"},
      {"Pillow (8 bits)", test::PythonCommand("from PIL import Image\n"
                                     "Image.open('src.ppm').save('f.sgi')") + from("src.ppm"),
       "f.sgi"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir, c)) << c.name;
}

TEST(SGIReader, DamagedToolFilesFailCleanly) {
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  ASSERT_TRUE(Shell("cd " + Quote(dir) +
                    " && pamdepth 65535 src.ppm | pnmtosgi -verbatim > v16.sgi 2>/dev/null"
                    " && pamdepth 65535 src.pgm | pnmtosgi -rle > r16.sgi 2>/dev/null"));
  EXPECT_TRUE(test::SurvivesDamage({dir + "/v16.sgi", dir + "/r16.sgi"}, 200, 24));
}

// The fourth channel lands in the fourth byte of each 32-bit pixel.
TEST(SGIReader, AlphaChannel) {
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  ASSERT_TRUE(Shell("cd " + Quote(dir) +
                    " && convert -seed 3 -size 9x6 plasma:fractal -alpha set -channel A"
                    " -fx 'i/w' +channel -depth 8 -compress RLE f.sgi"
                    " && convert f.sgi -alpha extract -depth 8 gray:alpha.raw"));
  std::vector<uint8_t> alpha = test::ReadFile(dir + "/alpha.raw");
  // One byte for each of the 9 x 6 pixels. Alpha follows i/w and so rises along the row, which
  // lets a shift by a column show up.
  ASSERT_EQ(alpha.size(), 54u);
  Qimg img{};
  ASSERT_EQ(LoadImage(dir + "/f.sgi", img), 0);
  ASSERT_EQ(img.bitsPerPixel, 32);
  // Rows follow each other without padding, so pixel i starts at byte 4 * i; pixel 10 has its
  // alpha at byte 43.
  for (size_t i = 0; i < alpha.size(); ++i) EXPECT_EQ(img.data[4 * i + 3], alpha[i]) << i;
  ImgFree(img);
}

TEST(SGIReader, RleRows) {
  // In a count byte the high bit marks a literal and the low seven bits give the length: 0x83
  // copies three values, then 0x02 0x07 repeats 7 twice. A run longer than the row is cut, here
  // from 7 to 5, and pixels after a zero count stay 0. Rows that depend on a zero byte state their
  // length, since a std::string made from a plain literal stops at the first one.
  struct Case {
    const char* name;
    std::string row;
    std::string pixels;  // empty: the row is refused
  } cases[] = {
      {"literal then run", "\x83\x0A\x0B\x0C\x02\x07\x00", "\x0A\x0B\x0C\x07\x07"},
      {"run cut at the row end", std::string("\x07\x09", 2), "\x09\x09\x09\x09\x09"},
      {"zero count ends the row", std::string("\x02\x01\x00", 3), std::string("\x01\x01\0\0\0", 5)},
      {"literal past the row data", "\x85\x01\x02", ""},
      {"run without its value", "\x03", ""},
  };
  std::string path = test::TempDir() + "/row.sgi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pixels.empty()) {
      EXPECT_TRUE(test::LoadFailsWith(path, SGIRleFile(5, {c.row}), kErrImgDecompress));
      continue;
    }
    test::WriteFile(path, SGIRleFile(5, {c.row}));
    Qimg img{};
    ASSERT_EQ(LoadImage(path, img), 0);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 5), c.pixels);
    EXPECT_EQ(img.palette[7][0], 7);
    ImgFree(img);
  }
}

// The first stored row is the bottom row, and channels are red, green, blue.
TEST(SGIReader, RowOrderAndChannels) {
  std::string path = test::TempDir() + "/rgb.sgi";
  // Two rows of one pixel: bottom (1, 2, 3), top (4, 5, 6); runs of one.
  test::WriteFile(path, SGIRleFile(1, {"\x01\x01", "\x01\x04", "\x01\x02", "\x01\x05",
                                       "\x01\x03", "\x01\x06"},
                                   3));
  Qimg img{};
  ASSERT_EQ(LoadImage(path, img), 0);
  ASSERT_EQ(img.bitsPerPixel, 24);
  // The rows passed in are red bottom, red top, then green and blue alike. In memory the top row
  // comes first and each pixel is stored blue, green, red: 6 5 4, then 3 2 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 6), "\x06\x05\x04\x03\x02\x01");
  ImgFree(img);
}

TEST(SGIReader, HeaderVariants) {
  std::string dir = test::TempDir();
  // Dimension 1: one row, whatever ysize and zsize say.
  std::string ramp;
  for (int i = 0; i < 100; ++i) ramp += static_cast<char>(i * 2);
  // Only 100 bytes of pixels follow the header. Honouring ysize 7 and zsize 3 would ask for 2100.
  test::WriteFile(dir + "/line.sgi", SGIHeader(0, 1, 1, 100, 7, 3) + ramp);
  Qimg img{};
  ASSERT_EQ(LoadImage(dir + "/line.sgi", img), 0);
  EXPECT_EQ(img.width, 100);
  EXPECT_EQ(img.height, 1);
  EXPECT_EQ(img.bitsPerPixel, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 100), ramp);
  EXPECT_EQ(img.palette[200][2], 200);

  // Two channels load as grey: the second (alpha) plane is dropped.
  test::WriteFile(dir + "/ga.sgi",
                  SGIHeader(0, 1, 3, 3, 2, 2) + "\x01\x02\x03\x04\x05\x06" + "\xAA\xAA\xAA\xBB\xBB\xBB");
  ASSERT_EQ(LoadImage(dir + "/ga.sgi", img), 0);
  EXPECT_EQ(img.bitsPerPixel, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 6), "\x04\x05\x06\x01\x02\x03");
  ImgFree(img);
  QFFInfo info;
  ClearFFInfo(info);
  ASSERT_EQ(test::Absorbed([&] { SGIInfo(dir + "/ga.sgi", info); }), 0);
  // bytesPerPixel describes the file, with its two channels, while bitsPerPixel describes the
  // loaded grey image. The file size is 512 + 3 * 2 * 2 = 524.
  EXPECT_EQ(info.video.bytesPerPixel, 2);
  EXPECT_EQ(info.video.bitsPerPixel, 8);
  EXPECT_EQ(info.fileSize, 524);
}

TEST(SGIReader, UnsupportedVariants) {
  // Each header differs from a readable 4 x 4 RGB one in a single field, so the refusal can be
  // tied to that field.
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"three bytes per channel", SGIHeader(0, 3, 3, 4, 4, 3)},
      {"colour map", SGIHeader(0, 1, 3, 4, 4, 3, 1)},
      {"unknown storage", SGIHeader(2, 1, 3, 4, 4, 3)},
      {"five channels", SGIHeader(0, 1, 3, 4, 4, 5)},
      {"dimension 4", SGIHeader(0, 1, 4, 4, 4, 3)},
  };
  std::string path = test::TempDir() + "/u.sgi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 144 bytes are enough for even the largest case, 4 x 4 pixels of three 3-byte channels, so
    // the refusal cannot come from missing pixels.
    EXPECT_TRUE(test::LoadFailsWith(path, c.header + std::string(4 * 4 * 3 * 3, '\x10'),
                                    kErrImgVariant));
    EXPECT_NE(ErrDetail().find("SGI: "), std::string::npos);
    EXPECT_TRUE(test::Undecodable(path, kFmtSGI));
  }
}

TEST(SGIReader, DamagedFiles) {
  // A one-row file whose 3 data bytes, a run of four ones and an end mark, sit at 520 after the
  // two table entries; the whole file is 523 bytes. A start of 600 lies beyond that, and 40 bytes
  // from 520 would run to 560.
  auto withStart = [](uint32_t start, uint32_t length) {
    std::string f = SGIHeader(1, 1, 2, 4, 1, 1);
    PutBE32(f, start);
    PutBE32(f, length);
    return f + std::string("\x04\x01\x00", 3);
  };
  std::string bad = SGIHeader(0, 1, 2, 4, 4, 1);
  bad[0] = 0x02;
  // Some files fall short by a single byte: 15 of 16 pixels, or 31 of 32 bytes at 16 bits. The cut
  // tables hold 20 of the 32 bytes that four rows need. The huge image lacks its tables as well,
  // yet is expected to give kErrImgDecompress rather than kErrImgTruncated.
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
  } cases[] = {
      {"wrong magic", bad + std::string(16, '\0'), kErrImgInvalid},
      {"short header", SGIHeader(0, 1, 2, 4, 4, 1).substr(0, 60), kErrFileRead},
      {"truncated verbatim pixels", SGIHeader(0, 1, 2, 4, 4, 1) + std::string(15, '\0'),
       kErrImgTruncated},
      {"truncated 16-bit pixels", SGIHeader(0, 2, 2, 4, 4, 1) + std::string(31, '\0'),
       kErrImgTruncated},
      {"truncated tables", SGIHeader(1, 1, 2, 4, 4, 1) + std::string(20, '\0'), kErrImgTruncated},
      {"row start past the file", withStart(600, 3), kErrImgTruncated},
      {"row length past the file", withStart(520, 40), kErrImgTruncated},
      {"image far larger than the file", SGIHeader(1, 1, 2, 65535, 65535, 1) + std::string(64, '\0'),
       kErrImgDecompress},
  };
  std::string path = test::TempDir() + "/bad.sgi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::LoadFailsWith(path, c.file, c.code));
  }
  // The same helper with the right start and length loads, which shows that the two failures above
  // came from those values and not from the row data.
  test::WriteFile(path, withStart(520, 3));
  Qimg img{};
  EXPECT_EQ(LoadImage(path, img), 0);
  ImgFree(img);
}

}  // namespace
}  // namespace kiv
