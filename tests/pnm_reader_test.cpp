// PNM reader: files written by netpbm and ImageMagick (text and binary,
// 8- and 16-bit samples), the token rules and damaged headers.
#include <string>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::LoadImage;
using test::Quote;
using test::Shell;

// netpbm's pamdepth rounds samples of any maximum value to 8 bits; the
// reader matches it, also on files ImageMagick wrote. (ImageMagick's own
// reduction truncates and can come out one lower.)
TEST(PNMReader, MatchesNetpbmAndImageMagick) {
  // ASSERT rather than EXPECT ends the test at once when a tool is missing, since every case below
  // would otherwise fail for that one reason.
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("pamdepth"));
  ASSERT_TRUE(test::HaveTool("pnmtoplainpnm"));
  std::string dir = test::TempDir();
  std::string in = Quote(dir) + "/";
  ASSERT_TRUE(test::MakeSourcePictures(dir));
  // The blanks at both ends matter: the text is pasted between the picture or plasma arguments and
  // the output options. The comment it sets lands in the PNM header, so the header parser has to
  // step over it.
  const std::string note = " -set comment 'written by a test' ";
  // Scaled or computed 16-bit pictures, so that samples are not multiples of
  // 257 and the reduction's rounding shows.
  const std::string plasma = "convert -seed 7 -size 37x23 plasma:fractal";
  // One way of producing f.pnm. The command runs inside the temporary directory, bytes is the size
  // of a decoded pixel (3 for colour, 1 for gray), and ascii picks the description expected for
  // the plain formats P2 and P3.
  struct Case {
    const char* name;
    std::string make;  // writes f.pnm
    int bytes;
    bool ascii;
  } cases[] = {
      {"netpbm P6", "ppmtoppm < src.ppm > f.pnm", 3, false},
      {"netpbm P6 frame", "ppmtoppm < frame.ppm > f.pnm", 3, false},
      {"netpbm P5", "cp src.pgm f.pnm", 1, false},
      {"netpbm P3", "pnmtoplainpnm src.ppm > f.pnm", 3, true},
      {"netpbm P2", "pnmtoplainpnm src.pgm > f.pnm", 1, true},
      {"netpbm P6 65535", "pamdepth 65535 src.ppm | pamscale 0.8 > f.pnm", 3, false},
      {"netpbm P5 65535", "pamdepth 65535 src.pgm | pamscale 0.8 > f.pnm", 1, false},
      {"netpbm P3 65535", "pamdepth 65535 src.ppm | pamscale 0.8 | pnmtoplainpnm > f.pnm", 3,
       true},
      {"netpbm P6 1000", "pamdepth 1000 src.ppm > f.pnm", 3, false},
      {"netpbm P5 15", "pamdepth 15 src.pgm > f.pnm", 1, false},
      {"netpbm P2 300", "pamdepth 300 src.pgm | pnmtoplainpnm > f.pnm", 1, true},
      {"magick P6 comment", "convert src.ppm" + note + "ppm:f.pnm", 3, false},
      {"magick P3 comment", "convert src.ppm" + note + "-compress none ppm:f.pnm", 3, true},
      {"magick P5 comment", "convert src.pgm" + note + "pgm:f.pnm", 1, false},
      {"magick P2 comment", "convert src.pgm" + note + "-compress none pgm:f.pnm", 1, true},
      {"magick P6 65535 comment", plasma + note + "-depth 16 ppm:f.pnm", 3, false},
      {"magick P2 65535", plasma + " -colorspace gray -depth 16 -compress none pgm:f.pnm", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the names f.pnm and ref.ppm, so both are made anew before the load. pamdepth
    // brings the samples to 8 bits and ppmtoppm turns gray into colour, which gives one kind of
    // reference for gray and colour files alike.
    ASSERT_TRUE(Shell("cd " + Quote(dir) + " && " + c.make +
                      " && pamdepth 255 f.pnm | ppmtoppm > ref.ppm"));
    std::string path = dir + "/f.pnm";
    EXPECT_TRUE(test::LoadsLike(path, dir + "/ref.ppm"));
    // The expected depth follows the decoded picture and not the file's samples: the P6 file with
    // maximum 65535 is still described as 3 bytes and 24 bits, the P5 one as 1 byte and 8 bits.
    EXPECT_TRUE(test::Described(path, kFmtPNM, c.bytes, c.bytes * 8,
                                c.ascii ? "Ascii encoded" : "Binary encoded"));
  }
}

// Bitmaps (plain and raw), and what Pillow, OpenCV (which has no .pxm
// writer in the version at hand), GraphicsMagick and libvips write, read
// as their source or as a decoder of theirs has them.
TEST(PNMReader, ReadsWhatToolsWrite) {
  // The tool's name is added to the message because the assertion's own text would only show the
  // loop variable.
  for (const char* tool : {"gm", "vips", "pbmmake", "pnmtoplainpnm", "pnmquant"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  // Two sources of the reference: as(...) is appended to a writer's command and names the picture
  // to compare with, while pil(...) is a command of its own in which Pillow takes part.
  auto as = test::SourceIsReference;
  auto pil = test::PillowWrites;
  // One script writes four files, and the OpenCV cases each run it whole and look at a different
  // one. The 16-bit file holds samples times 257, so 255 becomes 65535 and 200 becomes 51400.
  // Reduced to 8 bits these give exactly 255 and 200 again, which is why src.pgm can serve as its
  // reference.
  const std::string cv = test::PythonCommand(
      "import cv2\n"
      "cv2.imwrite('c.ppm', cv2.imread('src.ppm'))\n"
      "cv2.imwrite('c.pgm', cv2.imread('src.pgm', cv2.IMREAD_GRAYSCALE))\n"
      "cv2.imwrite('c.pbm', cv2.imread('mono.pbm', cv2.IMREAD_GRAYSCALE))\n"
      "cv2.imwrite('c16.pgm', cv2.imread('src.pgm', cv2.IMREAD_GRAYSCALE).astype('uint16') * 257)");
  // Each entry holds a name for messages, the command to run and the file to load. The pbmmake
  // pictures have no separate source, so the written file is its own reference. Their width of 13
  // is not a multiple of 8, so a raw row takes two bytes and ends in three padding bits.
  const test::WriterCase cases[] = {
      {"netpbm P4", "cp mono.pbm f.pbm" + as("mono.pbm"), "f.pbm"},
      {"netpbm P1", "pnmtoplainpnm mono.pbm > f.pbm" + as("mono.pbm"), "f.pbm"},
      {"netpbm pbmmake gray", "pbmmake -gray 13 7 > f.pbm" + as("f.pbm"), "f.pbm"},
      {"netpbm P1, width 70 (lines wrap)", "pbmmake -gray 70 5 | pnmtoplainpnm > f.pbm" +
                                               as("f.pbm"), "f.pbm"},
      {"Pillow 1", pil("Image.open('mono.pbm').save('f.pbm')", "f.pbm"), "f.pbm"},
      {"Pillow L", pil("Image.open('src.pgm').save('f.pgm')", "f.pgm"), "f.pgm"},
      {"Pillow RGB", pil("Image.open('src.ppm').save('f.ppm')", "f.ppm"), "f.ppm"},
      {"OpenCV .ppm", cv + as("src.ppm"), "c.ppm"},
      {"OpenCV .pgm", cv + as("src.pgm"), "c.pgm"},
      {"OpenCV .pbm", cv + as("mono.pbm"), "c.pbm"},
      {"OpenCV 16-bit .pgm", cv + as("src.pgm"), "c16.pgm"},
      {"GraphicsMagick PBM", "gm convert mono.pbm PBM:f.pbm" + as("mono.pbm"), "f.pbm"},
      {"GraphicsMagick PNM", "gm convert src.ppm PNM:f.pnm" + as("src.ppm"), "f.pnm"},
      {"libvips .ppm", "vips copy src.png f.ppm" + as("src.ppm"), "f.ppm"},
      // libvips thresholds its own reading of the bitmap, so Pillow decodes
      // the reference.
      {"libvips .pbm", "vips copy mono.pbm f.pbm && " + pil("", "f.pbm"), "f.pbm"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir, c)) << c.name;
  // This looks at f.pbm as the loop leaves it. The last case to write that name is the libvips
  // bitmap, a raw one, so a new case put after it with plain output would change the text expected
  // here. A bitmap is described with 1 bit, where gray has 8.
  EXPECT_TRUE(test::Described(dir + "/f.pbm", kFmtPNM, 1, 1, "Binary encoded"));
}

TEST(PNMReader, DamagedBitmapsFailCleanly) {
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  // The plain copy holds the same picture as mono.pbm, so damage is tried on both ways of storing
  // a bitmap: packed bits and digits in text.
  ASSERT_TRUE(Shell("cd " + Quote(dir) + " && pnmtoplainpnm mono.pbm > plain.pbm"));
  EXPECT_TRUE(test::SurvivesDamage({dir + "/mono.pbm", dir + "/plain.pbm"}, 200, 25));
}

TEST(PNMReader, CommentLine) {
  std::string pixels;
  // 8 x 8 pixels of 3 samples make 192 bytes. The values 0 to 191 are all different, so a shifted
  // start or swapped channels would show in the checks below.
  for (int i = 0; i < 192; ++i) pixels += static_cast<char>(i);
  std::string path = test::TempDir() + "/c.ppm";
  test::WriteFile(path, "P6\n# a comment line\n8 8\n255\n" + pixels);
  Qimg img{};
  ASSERT_EQ(LoadImage(path, img), 0);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.height, 8);
  EXPECT_EQ(img.bitsPerPixel, 24);
  // Red, green, blue in the file; blue, green, red in the image.
  EXPECT_EQ(img.data[0], 2);
  EXPECT_EQ(img.data[2], 0);
  // The last pixel is 189, 190, 191 in the file. With red and blue exchanged, red comes last, so
  // the final byte is 189. A row of 24 bytes needs no padding to a multiple of 4, so the index is
  // that of the file's last byte.
  EXPECT_EQ(img.data[191], 189);
  ImgFree(img);
}

// A description reads the header from the file's head, or from the whole
// file when comments carry it past the head.
TEST(PNMReader, LongCommentsInTheHeader) {
  const std::string path = test::TempDir() + "/long.ppm";
  // The lengths place the numbers differently in the file. With 65530 the width's digit is at
  // offset 65535, the last byte of the first 64 KiB, and the line break that ends it is already in
  // the next. With 200000 even the width lies far beyond that.
  for (size_t comment : {size_t{10}, size_t{65530}, size_t{200000}}) {
    SCOPED_TRACE(comment);
    // The second comment separates width from height, so the two numbers can fall into different
    // parts of the file. The data is 8 x 4 x 3 = 96 bytes of value 7, and the check of byte 95
    // below proves that the pixels were taken from the right place to the end.
    test::WriteFile(path, "P6\n#" + std::string(comment, 'c') + "\n8\n#" +
                              std::string(comment, 'd') + "\n4 255\n" + std::string(96, '\x07'));
    QFFInfo info;
    ASSERT_EQ(test::Absorbed([&] { FFInfo(path, kFmtPNM, info); }), 0);
    EXPECT_EQ(info.video.width, 8);
    EXPECT_EQ(info.video.height, 4);
    EXPECT_TRUE(info.video.decodable);
    Qimg img{};
    ASSERT_EQ(LoadImage(path, img), 0);
    EXPECT_EQ(img.data[95], 7);
  }
}

TEST(PNMReader, TextSamples) {
  // 4 x 4 pictures whose first row is checked; the other rows are zero.
  const std::string rows = " 0 0 0 0 0 0 0 0 0 0 0 0";
  // The first row shows how samples are converted. With maximum 255, 300 (0x12C) gives 0x2C. With
  // maximum 15, samples are scaled: 5 gives 85 (0x55) and 10 gives 170 (0xAA). That file also ends
  // a comment with a lone carriage return. The file with too few samples has 3 + 11 = 14 of 16,
  // and its trailing blanks make it long enough in bytes, so the count must decide.
  struct Case {
    const char* name;
    std::string file;
    std::string pixels;  // empty: refused with 6009
  } cases[] = {
      {"sample 300 keeps its low byte", "P2 4 4 255 1 300 255 0" + rows + "\n",
       std::string("\x01\x2C\xFF\x00", 4)},
      {"no line end after the last sample", "P2\n4 4\n255\n9 8 7 6" + rows, "\x09\x08\x07\x06"},
      {"comments and mixed white space", "P2\n#c\n4\t4 # c\r15\n0 15\r\n#x\n 5 10" + rows,
       std::string("\x00\xFF\x55\xAA", 4)},
      {"too few samples", "P2 4 4 255 1 2 3" + rows.substr(2) + std::string(40, ' '), ""},
      {"a sample that is not a number", "P2 4 4 255 1 2 x 4" + rows + "\n", ""},
      {"header without samples", "P3 4 4 255", ""},
  };
  std::string path = test::TempDir() + "/t.pgm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LoadFailsWith is given the contents along with the path, so only the cases that should load
    // need the file written here.
    if (c.pixels.empty()) {
      EXPECT_TRUE(test::LoadFailsWith(path, c.file, kErrImgCorrupted));
      continue;
    }
    test::WriteFile(path, c.file);
    Qimg img{};
    ASSERT_EQ(LoadImage(path, img), 0);
    // Four gray pixels are four bytes, the whole first row. The length is given because some
    // expected rows contain zero bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.data), 4), c.pixels);
    ImgFree(img);
  }
}

TEST(PNMReader, UnsupportedAndDamaged) {
  // The code tells the kinds of refusal apart: missing binary data is truncated, while missing
  // text samples or an incomplete header is corrupted. The short files lack a single byte: 3 of 4
  // for the bitmap, 47 of 48 for P6, 31 of 32 for 16 bits. The 4097-wide picture has its full
  // 16388 bytes, so only the width can be the reason. 4096 x 4096 passes the size limit and fails
  // on its samples.
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
  } cases[] = {
      {"PAM", "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 255\nENDHDR\n" + std::string(16, '\0'),
       kErrImgNotSupported},
      {"bitmap P4 cut short", "P4 8 4\n" + std::string(3, '\x55'), kErrImgTruncated},
      {"bitmap P1 with a 2", "P1 4 4 0101 0101 0101 0102\n", kErrImgCorrupted},
      {"2 x 2", "P5 2 2 255\n" + std::string(4, '\0'), kErrImgNotSupported},
      {"wider than 4096", "P5 4097 4 255\n" + std::string(16388, '\0'), kErrImgNotSupported},
      {"absurd width", "P5 99999999999 4 255\n" + std::string(64, '\0'), kErrImgNotSupported},
      {"width with letters", "P5 4x 4 255\n" + std::string(64, '\0'), kErrImgNotSupported},
      {"maximum value 0", "P5 4 4 0\n" + std::string(16, '\0'), kErrImgNotSupported},
      {"maximum value 65536", "P5 4 4 65536\n" + std::string(32, '\0'), kErrImgNotSupported},
      {"not P", "Q6 4 4 255\n" + std::string(48, '\0'), kErrImgInvalid},
      {"empty file", "", kErrImgCorrupted},
      {"header cut short", "P6 4 4", kErrImgCorrupted},
      {"binary without data", "P6 4 4 255\n", kErrImgTruncated},
      {"binary data cut short", "P6 4 4 255\n" + std::string(47, '\0'), kErrImgTruncated},
      {"16-bit data cut short", "P5 4 4 65535\n" + std::string(31, '\0'), kErrImgTruncated},
      {"large text header, little data", "P3 4096 4096 255\n1 2 3\n", kErrImgCorrupted},
  };
  std::string path = test::TempDir() + "/bad.pnm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::LoadFailsWith(path, c.file, c.code));
    // A header outside the supported range must also be reported as undecodable by the
    // description, so that it agrees with the load. The damaged files are not asked about this.
    if (c.code == kErrImgNotSupported) EXPECT_TRUE(test::Undecodable(path, kFmtPNM));
  }
}

}  // namespace
}  // namespace kiv
