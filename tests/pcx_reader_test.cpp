// PCX reader: pictures ImageMagick and netpbm write against the tool's own
// decode, hand-made files for line padding and palettes, and damaged files.
#include "formats/pcx/pcx_reader.h"

#include <random>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "support/reader_fixture.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Quote;
using test::Shell;
using Bytes = std::vector<uint8_t>;

// Run-length codes for bytes; runs are cut at 63 and never cross a call.
void Encode(Bytes& out, const Bytes& data) {
  // Each pass takes one run, and i moves on by its whole length. The bound on i + n keeps the
  // look-ahead inside data, and empty data writes nothing.
  for (size_t i = 0; i < data.size();) {
    size_t n = 1;
    while (i + n < data.size() && data[i + n] == data[i] && n < 63) ++n;
    // A byte of 192 or more reads as a count, so such a value needs a count in front even when it
    // stands alone: 5 5 5 200 becomes 195 5 193 200, while a lone 5 stays one byte. The cap of 63
    // makes the largest count byte 255; 100 equal bytes give 255 v 229 v.
    if (n > 1 || data[i] >= 192) out.push_back(static_cast<uint8_t>(192 + n));
    out.push_back(data[i]);
    i += n;
  }
}

// Describes a picture before it is encoded. Picture fills it, Write turns it into file bytes and
// Expected works out its pixels from the same fields, so a change to the row layout has to be made
// in all three.
struct Pcx {
  int width, height, planes;
  // Length of one plane's row with padding, so at least width. It is also the distance between
  // planes within a row.
  int bytesPerLine;
  std::vector<Bytes> lines;  // per row: every plane's bytesPerLine bytes
  Bytes palette;             // 768 bytes for one plane
  bool runsAcrossLines = false;
};

// Builds the whole file in memory: a 128-byte header, the encoded rows, then the palette if there
// is one. RefusedAndDamagedFiles patches header bytes by offset, so the positions set here matter
// to it.
Bytes Write(const Pcx& p) {
  Bytes b(128, 0);
  b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
  // The header holds the last column and row, not the size, low byte first: width 101 is stored as
  // 100, 0. Bytes 4 to 7 stay zero, so the picture starts at 0,0.
  b[8] = static_cast<uint8_t>(p.width - 1), b[9] = static_cast<uint8_t>((p.width - 1) >> 8);
  b[10] = static_cast<uint8_t>(p.height - 1), b[11] = static_cast<uint8_t>((p.height - 1) >> 8);
  b[65] = static_cast<uint8_t>(p.planes);
  b[66] = static_cast<uint8_t>(p.bytesPerLine), b[67] = static_cast<uint8_t>(p.bytesPerLine >> 8);
  b[68] = 1;
  // One Encode call for all rows lets a run go on past a row's end; one call per row stops runs
  // there. The decoded bytes are the same either way.
  if (p.runsAcrossLines) {
    Bytes all;
    for (const Bytes& line : p.lines) all.insert(all.end(), line.begin(), line.end());
    Encode(b, all);
  } else {
    for (const Bytes& line : p.lines) Encode(b, line);
  }
  if (!p.palette.empty()) {
    // The marker 12 and the 768 colour bytes must come last, because a palette is found by
    // counting 769 bytes back from the end of the file.
    b.push_back(12);
    b.insert(b.end(), p.palette.begin(), p.palette.end());
  }
  return b;
}

// A picture of random runs, as red, green, blue planes (or indices), with
// each plane's line padded by `pad` bytes of 0xEE.
Pcx Picture(int width, int height, int planes, int pad, unsigned seed) {
  // The fixed seed gives the same picture on every run.
  std::mt19937 rng(seed);
  Pcx p{width, height, planes, width + pad, {}, {}};
  for (int y = 0; y < height; ++y) {
    Bytes line;
    for (int plane = 0; plane < planes; ++plane) {
      for (int x = 0; x < width;) {
        uint8_t v = static_cast<uint8_t>(rng());
        // A run is 1 to 5 pixels long, and the test on x cuts it at the picture's edge so that
        // padding starts exactly at width.
        for (int n = 1 + static_cast<int>(rng() % 5); n > 0 && x < width; --n, ++x)
          line.push_back(v);
      }
      // Padding is filled with a value rather than zeros, so a reader that takes it for pixels
      // gives a visibly different picture.
      line.insert(line.end(), static_cast<size_t>(pad), 0xEE);
    }
    p.lines.push_back(line);
  }
  if (planes == 1)
    for (int i = 0; i < 768; ++i) p.palette.push_back(static_cast<uint8_t>(rng()));
  return p;
}

// What the reader should deliver for a hand-made picture.
test::Rgb Expected(const Pcx& p) {
  // Planes become interleaved pixels, and x stops at width, which drops the padding. With
  // bytesPerLine 102, pixel 5 takes its red, green and blue from bytes 5, 107 and 209 of the row.
  // With one plane, index 7 takes palette bytes 21 to 23.
  test::Rgb rgb{p.width, p.height, {}};
  for (const Bytes& line : p.lines)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c)
        rgb.pixels.push_back(p.planes == 3 ? line[static_cast<size_t>(c * p.bytesPerLine + x)]
                                           : p.palette[static_cast<size_t>(line[x] * 3 + c)]);
  return rgb;
}

using PCXReader = test::ReaderTest;

TEST_F(PCXReader, MatchesTheWritersOwnDecodes) {
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("ppmtopcx"));
  ASSERT_TRUE(test::HaveTool("pcxtoppm"));
  struct Case {
    const char* name;
    int width, height;
    std::string write;   // from src.ppm to out.pcx
    // The reference is a decode of out.pcx, not src.ppm, because reducing to a palette may change
    // colours before the file is written.
    std::string decode;  // from out.pcx to ref.ppm
    int bits;
  } cases[] = {
      {"ImageMagick 24", 101, 67, "convert src.ppm out.pcx", "convert out.pcx ref.ppm", 24},
      {"ImageMagick 8", 101, 67, "convert src.ppm -colors 77 -type palette out.pcx",
       "convert out.pcx ref.ppm", 8},
      {"ImageMagick 24, even width", 160, 120, "convert src.ppm out.pcx", "convert out.pcx ref.ppm",
       24},
      {"ImageMagick 8, width 1", 1, 5, "convert src.ppm -colors 3 -type palette out.pcx",
       "convert out.pcx ref.ppm", 8},
      {"netpbm 24", 101, 67, "ppmtopcx -24bit src.ppm > out.pcx 2>/dev/null",
       "pcxtoppm out.pcx > ref.ppm", 24},
      {"netpbm 8", 37, 29, "ppmtopcx -8bit src.ppm > out.pcx 2>/dev/null",
       "pcxtoppm out.pcx > ref.ppm", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string run = "cd " + Quote(dir_) + " && ";
    // The crop is centred in a 160x120 frame: 101x67 starts at +29+26. +repage drops the crop's
    // offset so that it isn't carried into the written files.
    ASSERT_TRUE(Shell(run + "convert " + Quote(test::SourcePath("samples/frames/frame13.bmp")) +
                      " -crop " + std::to_string(c.width) + "x" + std::to_string(c.height) + "+" +
                      std::to_string((160 - c.width) / 2) + "+" +
                      std::to_string((120 - c.height) / 2) + " +repage -depth 8 src.ppm"));
    // Earlier output goes first, so a tool that writes nothing can't pass on the previous case's
    // files.
    ASSERT_TRUE(Shell(run + "rm -f out.pcx ref.ppm && " + c.write + " && " + c.decode));
    ExpectReadsAs(dir_ + "/out.pcx", kFmtPCX, c.bits, "Run Length Encoding (RLE)",
                  test::ReadPpm(dir_ + "/ref.ppm"));
  }
}

// Pictures written by Pillow, GraphicsMagick (whose 32-bit and
// uncompressed files are not run-length encoded), netpbm and ImageMagick
// read as their source or as the writer decodes them.
TEST_F(PCXReader, ReadsWhatToolsWrite) {
  for (const char* tool : {"gm", "ppmtopcx", "convert", "pnmquant"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  ASSERT_TRUE(test::MakeWriterSources(dir_));
  auto pil = [](const std::string& code) { return test::PillowWrites(code, "f.pcx"); };
  auto as = test::SourceIsReference;
  // Goes after the redirection to f.pcx, so only the tool's messages are dropped.
  const std::string quiet = " 2>/dev/null";
  const test::WriterCase cases[] = {
      {"Pillow RGB", pil("Image.open('src.ppm').save('f.pcx')"), "f.pcx"},
      {"Pillow P", pil("Image.open('pal.ppm').convert('P', palette=Image.Palette.ADAPTIVE)"
                       ".save('f.pcx')"), "f.pcx"},
      {"Pillow L", pil("Image.open('src.pgm').save('f.pcx')"), "f.pcx"},
      {"Pillow 1", pil("Image.open('mono.pbm').save('f.pcx')"), "f.pcx"},
      {"GraphicsMagick 24-bit", "gm convert src.ppm f.pcx" + as("src.ppm"), "f.pcx"},
      {"GraphicsMagick uncompressed 24-bit", "gm convert src.ppm -compress None f.pcx" +
                                                 as("src.ppm"), "f.pcx"},
      {"GraphicsMagick uncompressed 8-bit", "gm convert pal.ppm -type Palette -compress None f.pcx" +
                                                as("pal.ppm"), "f.pcx"},
      {"GraphicsMagick 32-bit (alpha)", "gm convert src.png -matte f.pcx" + as("src.ppm"), "f.pcx"},
      {"GraphicsMagick 8-bit", "gm convert pal.ppm -type Palette f.pcx" + as("pal.ppm"), "f.pcx"},
      {"GraphicsMagick 1-bit", "gm convert mono.pbm f.pcx" + as("mono.pbm"), "f.pcx"},
      {"netpbm 4 planes (16 colours)", "ppmtopcx p16.ppm > f.pcx" + quiet + as("p16.ppm"), "f.pcx"},
      {"netpbm 2 planes (4 colours)", "ppmtopcx p4.ppm > f.pcx" + quiet + as("p4.ppm"), "f.pcx"},
      {"netpbm packed 2-bit", "ppmtopcx -packed p4.ppm > f.pcx" + quiet + as("p4.ppm"), "f.pcx"},
      {"netpbm packed 4-bit", "ppmtopcx -packed p16.ppm > f.pcx" + quiet + as("p16.ppm"), "f.pcx"},
      {"netpbm 1-bit", "ppmtopcx mono.pbm > f.pcx" + quiet + as("mono.pbm"), "f.pcx"},
      {"ImageMagick 32-bit (alpha)", "convert src.png -alpha set f.pcx" + as("src.ppm"), "f.pcx"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir_, c)) << c.name;
}

TEST_F(PCXReader, DamagedToolFilesFailCleanly) {
  ASSERT_TRUE(test::MakeWriterSources(dir_));
  // Five different layouts: uncompressed, 32-bit, separate planes, packed pixels and one bit. The
  // commands read the sources made just above.
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && gm convert src.ppm -compress None raw.pcx && gm convert src.png -matte a32.pcx"
                    " && ppmtopcx p16.ppm > planes.pcx 2>/dev/null"
                    " && ppmtopcx -packed p4.ppm > packed.pcx 2>/dev/null"
                    " && ppmtopcx mono.pbm > mono.pcx 2>/dev/null"));
  std::vector<std::string> files;
  for (const char* name : {"raw", "a32", "planes", "packed", "mono"})
    files.push_back(dir_ + "/" + name + ".pcx");
  EXPECT_TRUE(test::SurvivesDamage(files, 150, 21));
}

// Lines padded to an even count, padded further, or runs that carry on into
// the next line; pcxtoppm decodes the same files.
TEST_F(PCXReader, LinePadding) {
  ASSERT_TRUE(test::HaveTool("pcxtoppm"));
  struct Case {
    const char* name;
    Pcx picture;
  } cases[] = {
      {"24-bit, width 101 padded to 102", Picture(101, 13, 3, 1, 1)},
      {"24-bit, width 7 padded to 12", Picture(7, 9, 3, 5, 2)},
      {"8-bit, width 101 padded to 102", Picture(101, 11, 1, 1, 3)},
      {"8-bit, palette at the end", Picture(16, 16, 1, 0, 4)},
  };
  // Picked by position, so this case must stay fourth. It has no padding, so a run can pass
  // straight from one row's pixels to the next, and the reader has to carry the rest of the count
  // over.
  cases[3].picture.runsAcrossLines = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pcx = Save("made.pcx", Write(c.picture));
    ASSERT_TRUE(
        Shell("pcxtoppm " + Quote(pcx) + " > " + Quote(dir_ + "/ref.ppm") + " 2>/dev/null"));
    ASSERT_EQ(test::LoadImage(pcx, img_), 0);
    test::Rgb expected = Expected(c.picture);
    // Checks Expected against an independent decoder first, so a mistake in Write or Expected
    // shows up apart from one in the reader.
    EXPECT_TRUE(test::SamePixels(expected, test::ReadPpm(dir_ + "/ref.ppm")));
    EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img_)));
  }
}

TEST_F(PCXReader, RefusedAndDamagedFiles) {
  Bytes good = Write(Picture(9, 6, 3, 1, 5));
  Bytes good8 = Write(Picture(9, 6, 1, 1, 6));
  // Takes the file by value, so good stays whole for the next case and calls can be nested to
  // change two bytes.
  auto with = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  // The good picture has rows of 3 x 10 bytes, 180 in all. Claiming four planes asks for 40 a row,
  // so data runs out in the fifth. The first 600 bytes of good8 can't hold a 769-byte palette
  // block. 0xFF in the high size bytes claims 65289 x 65286 pixels.
  struct Case {
    const char* name;
    Bytes file;
    int32_t code;
  } cases[] = {
      {"not ZSoft", with(good, 0, 11), kErrImgInvalid},
      {"two planes of 8 bits", with(good, 65, 2), kErrImgVariant},
      {"unknown encoding", with(good, 2, 2), kErrImgVariant},
      {"four planes, data for three", with(good, 65, 4), kErrImgTruncated},
      {"uncompressed, rows missing", with(good, 2, 0), kErrImgTruncated},
      {"short header", Bytes(good.begin(), good.begin() + 100), kErrFileRead},
      {"no palette room", Bytes(good8.begin(), good8.begin() + 600), kErrImgCorrupted},
      {"huge size in a small file", with(with(good, 9, 0xFF), 11, 0xFF), kErrImgCorrupted},
      {"data ends early", Bytes(good.begin(), good.end() - 20), kErrImgTruncated},
  };
  for (const Case& c : cases)
    EXPECT_EQ(test::LoadImage(Save("bad.pcx", c.file), img_), c.code) << c.name;

  // A picture the reader refuses is still described: FFInfo reports it as present but not
  // decodable, with 2 planes x 8 bits = 16.
  QFFInfo info;
  std::string twoPlanes = Save("two.pcx", with(good, 65, 2));
  ASSERT_EQ(Absorbed([&] { FFInfo(twoPlanes, kFmtPCX, info); }), 0);
  EXPECT_TRUE(info.video.present);
  EXPECT_FALSE(info.video.decodable);
  EXPECT_EQ(info.video.bitsPerPixel, 16);

  // Cuts good8 at every seventh length from zero. Even the longest cut lacks the palette's last
  // byte, so success is never right; which error comes back depends on where the cut falls.
  for (size_t n = 0; n < good8.size(); n += 7) {
    int32_t code =
        test::LoadImage(Save("cut.pcx", Bytes(good8.begin(), good8.begin() + long(n))), img_);
    EXPECT_TRUE(code == kErrFileRead || code == kErrImgCorrupted || code == kErrImgDecompress ||
                code == kErrImgTruncated)
        << n << ": " << code;
  }
}

#ifdef KIV_FAULT_INJECTION
TEST_F(PCXReader, FailingAllocationsLeaveNothing) {
  // Saved before the check starts, so only the load runs inside the lambda.
  std::string path = Save("faults.pcx", Write(Picture(9, 4, 3, 1, 7)));
  ExpectCleanFailures([&] { return test::LoadImage(path, img_); });
}
#endif

}  // namespace
}  // namespace kiv
