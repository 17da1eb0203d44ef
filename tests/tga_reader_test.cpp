// TGA reader: pictures ImageMagick, netpbm and ffmpeg write against the
// tool's own decode, hand-made files for the layout cases, and damaged
// files.
#include "formats/tga/tga_reader.h"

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

constexpr size_t kHeader = 18;

// Builds the 18-byte header with 16-bit fields low byte first: a width of 300 is stored as 44, 1.
// The origin fields, bytes 8 to 11, stay zero. The caller appends the image ID, the colour map and
// the pixels, in that order, with the lengths announced here or, in the damaged cases, with fewer
// bytes.
Bytes TgaHeader(int type, int width, int height, int bits, int descriptor = 0, int idLength = 0,
                int mapFirst = 0, int mapLength = 0, int mapBits = 0) {
  Bytes h(kHeader, 0);
  h[0] = static_cast<uint8_t>(idLength);
  h[1] = mapLength > 0 ? 1 : 0;
  h[2] = static_cast<uint8_t>(type);
  h[3] = static_cast<uint8_t>(mapFirst), h[4] = static_cast<uint8_t>(mapFirst >> 8);
  h[5] = static_cast<uint8_t>(mapLength), h[6] = static_cast<uint8_t>(mapLength >> 8);
  h[7] = static_cast<uint8_t>(mapBits);
  h[12] = static_cast<uint8_t>(width), h[13] = static_cast<uint8_t>(width >> 8);
  h[14] = static_cast<uint8_t>(height), h[15] = static_cast<uint8_t>(height >> 8);
  h[16] = static_cast<uint8_t>(bits);
  h[17] = static_cast<uint8_t>(descriptor);
  return h;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every colour byte with its low three bits cleared, as a 15-bit load has it.
test::Rgb FiveBits(test::Rgb rgb) {
  // A 5-bit level of 31 loads as 248, while another decoder may fill the low bits and give 255;
  // clearing them makes both 248.
  for (uint8_t& v : rgb.pixels) v &= 0xF8;
  return rgb;
}

using TGAReader = test::ReaderTest;

// Each case writes out.tga with one tool, lets the same tool decode it to ref.ppm, and expects the
// reader to give those pixels. The layouts are thus judged by their writers, not by this test's
// idea of the format.
TEST_F(TGAReader, MatchesTheWritersOwnDecodes) {
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("pamtotga"));
  ASSERT_TRUE(test::HaveTool("tgatoppm"));
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string src = dir_ + "/src.ppm";
  // The odd width gives rows of 303 bytes, not a multiple of four, so a reader that assumed padded
  // rows would fail. +repage drops the crop offset, and -depth 8 gives the maxval 255 that ReadPpm
  // requires.
  ASSERT_TRUE(Shell("convert " + Quote(test::SourcePath("samples/frames/frame09.bmp")) +
                    " -crop 101x67+5+9 +repage -depth 8 " + Quote(src)));
  const std::string im = "convert " + Quote(src);
  const std::string ff = "ffmpeg -v error -y -i " + Quote(src);
  // ImageMagick keeps rows in the order stored and only notes the orientation
  // the header gives; -auto-orient makes its decode follow that note.
  const std::string imDecode = "convert out.tga -auto-orient -alpha off ref.ppm";
  const std::string ffDecode = "ffmpeg -v error -y -i out.tga -pix_fmt rgb24 ref.ppm";
  struct Case {
    const char* name;
    std::string write;   // writes out.tga
    std::string decode;  // the same tool's decode into ref.ppm
    // The depth after loading: 16-bit colour counts as 15, and colour-mapped files as 8.
    int bits;
    bool rle;
    bool fiveBits;
  } cases[] = {
      {"ImageMagick 24, bottom first", im + " out.tga", imDecode, 24, false},
      {"ImageMagick 24, top first", im + " -orient TopLeft out.tga", imDecode, 24, false},
      {"ImageMagick 24 RLE", im + " -compress RLE out.tga", imDecode, 24, true},
      {"ImageMagick colour-mapped", im + " -colors 40 -type palette out.tga", imDecode, 8, false},
      {"ImageMagick colour-mapped RLE", im + " -colors 200 -type palette -compress RLE out.tga",
       imDecode, 8, true},
      {"ImageMagick 32", im + " -alpha set -channel A -evaluate set 50% +channel out.tga", imDecode,
       32, false},
      {"netpbm 24 RLE", "pamtotga -rgb " + Quote(src) + " > out.tga", "tgatoppm out.tga > ref.ppm",
       24, true},
      {"netpbm 24", "pamtotga -rgb -norle " + Quote(src) + " > out.tga",
       "tgatoppm out.tga > ref.ppm", 24, false},
      {"netpbm colour-mapped RLE", "pamtotga -cmap " + Quote(src) + " > out.tga 2>/dev/null",
       "tgatoppm out.tga > ref.ppm", 8, true},
      {"netpbm colour-mapped", "pamtotga -cmap -norle " + Quote(src) + " > out.tga 2>/dev/null",
       "tgatoppm out.tga > ref.ppm", 8, false},
      {"ffmpeg 16 RLE, top first", ff + " -pix_fmt rgb555le out.tga", ffDecode, 15, true, true},
      {"ffmpeg 16, top first", ff + " -pix_fmt rgb555le -rle 0 out.tga", ffDecode, 15, false, true},
      {"ffmpeg 32 RLE, top first", ff + " -pix_fmt bgra out.tga", ffDecode, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same two names, so the old files go first and cannot pass for the new
    // case's output.
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && rm -f out.tga ref.ppm && " + c.write));
    ASSERT_TRUE(Shell("cd " + Quote(dir_) + " && " + c.decode));
    test::Rgb expected = test::ReadPpm(dir_ + "/ref.ppm");
    ExpectReadsAs(dir_ + "/out.tga", kFmtTGA, c.bits, c.rle ? "Run Length Encoding (RLE)" : "None",
                  c.fiveBits ? FiveBits(expected) : expected);
  }
}

// Pictures written by Pillow (its 'L' and '1' grey files, RLE on request),
// GraphicsMagick and netpbm's ppmtotga -mono, as the writer decodes them
// or as their source.
TEST_F(TGAReader, ReadsWhatToolsWrite) {
  for (const char* tool : {"gm", "ppmtotga", "pnmquant"}) ASSERT_TRUE(test::HaveTool(tool)) << tool;
  ASSERT_TRUE(test::MakeWriterSources(dir_));
  auto pil = [](const std::string& code) { return test::PillowWrites(code, "f.tga"); };
  auto as = test::SourceIsReference;
  // Goes inside the brackets of save, so each RLE case differs from its plain twin only by this
  // argument.
  const std::string rle = ", compression='tga_rle'";
  const test::WriterCase cases[] = {
      {"Pillow RGB", pil("Image.open('src.ppm').save('f.tga')"), "f.tga"},
      {"Pillow RGB RLE", pil("Image.open('src.ppm').save('f.tga'" + rle + ")"), "f.tga"},
      {"Pillow RGBA", pil("Image.open('src.ppm').convert('RGBA').save('f.tga')"), "f.tga"},
      {"Pillow L", pil("Image.open('src.pgm').save('f.tga')"), "f.tga"},
      {"Pillow L RLE", pil("Image.open('src.pgm').save('f.tga'" + rle + ")"), "f.tga"},
      {"Pillow LA", pil("Image.open('src.pgm').convert('LA').save('f.tga')"), "f.tga"},
      {"Pillow LA RLE", pil("Image.open('src.pgm').convert('LA').save('f.tga'" + rle + ")"), "f.tga"},
      {"Pillow 1", pil("Image.open('mono.pbm').save('f.tga')"), "f.tga"},
      {"Pillow P", pil("Image.open('pal.ppm').convert('P', palette=Image.Palette.ADAPTIVE)"
                       ".save('f.tga')"), "f.tga"},
      {"Pillow P RLE", pil("Image.open('pal.ppm').convert('P', palette=Image.Palette.ADAPTIVE)"
                           ".save('f.tga'" + rle + ")"), "f.tga"},
      {"GraphicsMagick 24", "gm convert src.ppm f.tga" + as("src.ppm"), "f.tga"},
      {"GraphicsMagick grey", "gm convert src.pgm f.tga" + as("src.pgm"), "f.tga"},
      {"GraphicsMagick colour-mapped", "gm convert pal.ppm -type Palette f.tga" + as("pal.ppm"),
       "f.tga"},
      {"netpbm -mono (RLE)", "ppmtotga -mono src.pgm > f.tga 2>/dev/null" + as("src.pgm"), "f.tga"},
      {"netpbm -mono -norle", "ppmtotga -mono -norle src.pgm > f.tga 2>/dev/null" + as("src.pgm"),
       "f.tga"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir_, c)) << c.name;
}

// The four origins: bit 5 of the descriptor puts the top row first, bit 4
// the right column first; 16-bit colour is 5-5-5 whatever its top bit.
TEST_F(TGAReader, OriginsAndDepths) {
  // A 2 x 2 picture of grey levels 1 2 / 3 4 (top row first) as stored
  // from each origin.
  struct Case {
    const char* name;
    // Stored order follows the origin. From the bottom right, 4 3 are the lower row read leftwards
    // and 2 1 the upper. In the run-length case 0x81 gives two pixels of 7 and 0x01 copies two
    // bytes, 4 and 3; that second row runs right to left and becomes 3 4.
    Bytes file;
    // Grey with alpha stores two bytes per pixel, and only the grey is kept. The 16-bit word
    // 0xFC1F loses its top bit and loads as 0x7C1F, low byte first.
    Bytes pixels;  // as loaded, top row first
    int bits;
  } cases[] = {
      {"bottom left", Cat(TgaHeader(3, 2, 2, 8, 0x00), {3, 4, 1, 2}), {1, 2, 3, 4}, 8},
      {"bottom right", Cat(TgaHeader(3, 2, 2, 8, 0x10), {4, 3, 2, 1}), {1, 2, 3, 4}, 8},
      {"top left", Cat(TgaHeader(3, 2, 2, 8, 0x20), {1, 2, 3, 4}), {1, 2, 3, 4}, 8},
      {"top right", Cat(TgaHeader(3, 2, 2, 8, 0x30), {2, 1, 4, 3}), {1, 2, 3, 4}, 8},
      {"top right, run-length grey", Cat(TgaHeader(11, 2, 2, 8, 0x30), {0x81, 7, 0x01, 4, 3}),
       {7, 7, 3, 4}, 8},
      {"grey with alpha", Cat(TgaHeader(3, 2, 1, 16, 0x28), {9, 0xFF, 8, 0}), {9, 8}, 8},
      {"16-bit colour, attribute bit set", Cat(TgaHeader(2, 1, 1, 16, 0x21), {0x1F, 0xFC}),
       {0x1F, 0x7C}, 15},
      {"right to left 24-bit", Cat(TgaHeader(2, 2, 1, 24, 0x30), {4, 5, 6, 1, 2, 3}),
       {1, 2, 3, 4, 5, 6}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::LoadImage(Save("o.tga", c.file), img_), 0);
    EXPECT_EQ(img_.bitsPerPixel, c.bits);
    EXPECT_EQ(Bytes(img_.data, img_.data + c.pixels.size()), c.pixels);
    // Types 3 and 11 both leave 3 modulo 8, which picks the grey files. Their palette has to be a
    // ramp where entry n is level n; entry 200 is the sample.
    if (c.bits == 8 && c.file[2] % 8 == 3) EXPECT_EQ(img_.palette[200][0], 200);
  }
}

TEST_F(TGAReader, DamagedToolFilesFailCleanly) {
  ASSERT_TRUE(test::MakeWriterSources(dir_));
  // g11 is run-length grey and g3 the same picture uncompressed; la adds alpha and m1 comes from a
  // one-bit source, so the damage meets different layouts.
  ASSERT_TRUE(Shell("cd " + Quote(dir_) +
                    " && ppmtotga -mono src.pgm > g11.tga 2>/dev/null"
                    " && ppmtotga -mono -norle src.pgm > g3.tga 2>/dev/null && " +
                    test::PythonCommand("from PIL import Image\n"
                                        "Image.open('src.pgm').convert('LA').save('la.tga')\n"
                                        "Image.open('mono.pbm').save('m1.tga')")));
  std::vector<std::string> files;
  for (const char* name : {"g11", "g3", "la", "m1"}) files.push_back(dir_ + "/" + name + ".tga");
  EXPECT_TRUE(test::SurvivesDamage(files, 150, 22));
}

// Three 24-bit pixels per row, two rows, file order bottom row first.
const Bytes kRows[2] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};

TEST_F(TGAReader, LayoutCases) {
  // The picture as a Qimg holds it: top row (file's second row) first.
  Bytes topDown = Cat(kRows[1], kRows[0]);
  // If the reader did not skip the ID by the length in the header, these letters would turn up as
  // pixels.
  Bytes id(20, 'i');
  struct Case {
    const char* name;
    // A packet's high bit marks a run and its low seven bits hold the count less one. 0x85 is six
    // pixels, all of both rows. 0x03 is four separate pixels, three for the first row and one for
    // the second, and 0x81 adds the last two. 0xFF asks for 128 where six fit.
    Bytes file;
    Bytes pixels;
  } cases[] = {
      {"bottom first", Cat(TgaHeader(2, 3, 2, 24), Cat(kRows[0], kRows[1])), topDown},
      {"top first", Cat(TgaHeader(2, 3, 2, 24, 32), Cat(kRows[1], kRows[0])), topDown},
      {"20-byte image ID", Cat(Cat(TgaHeader(2, 3, 2, 24, 0, 20), id), Cat(kRows[0], kRows[1])),
       topDown},
      {"one run over both rows",
       Cat(TgaHeader(10, 3, 2, 24), {0x85, 7, 8, 9}),
       {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
      {"packets across the row end",
       Cat(TgaHeader(10, 3, 2, 24, 32), {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 0x81, 5, 5, 5}),
       {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5}},
      {"a run past the last pixel is cut", Cat(TgaHeader(10, 3, 2, 24, 32), {0xFF, 6, 6, 6}),
       Bytes(18, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::LoadImage(Save("layout.tga", c.file), img_), 0);
    ASSERT_EQ(img_.bitsPerPixel, 24);
    // Comparing all img_.size bytes also proves that the buffer is 18 bytes, without row padding.
    EXPECT_EQ(Bytes(img_.data, img_.data + img_.size), c.pixels);
  }
}

TEST_F(TGAReader, ColourMaps) {
  // 16 entries of 3 bytes (blue, green, red) starting at index 16.
  Bytes map;
  for (int i = 0; i < 16; ++i)
    map.insert(map.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
  // Pixels hold palette indices counted from 0, not from the map's first entry: 16 means map entry
  // 0 and 31 means entry 15.
  Bytes pixels = {16, 20, 31, 25, 17, 30};
  Bytes id(20, 'x');
  Bytes file = Cat(Cat(Cat(TgaHeader(1, 3, 2, 8, 32, 20, 16, 16, 24), id), map), pixels);
  ASSERT_EQ(test::LoadImage(Save("map.tga", file), img_), 0);
  ASSERT_EQ(img_.bitsPerPixel, 8);
  EXPECT_EQ(Bytes(img_.data, img_.data + 6), pixels);
  for (int i = 0; i < 256; ++i) {
    Bytes entry(img_.palette[i], img_.palette[i] + 3);
    // Palette entry 20 must hold map entry 4, which is 4, 104, 204. Indices the map does not cover
    // stay black.
    if (i >= 16 && i < 32)
      EXPECT_EQ(entry, (Bytes{uint8_t(i - 16), uint8_t(84 + i), uint8_t(184 + i)})) << i;
    else
      EXPECT_EQ(entry, (Bytes{0, 0, 0})) << i;
  }

  // 16-bit entries: red in bits 14-10, green 9-5, blue 4-0.
  Bytes words = {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F};
  Bytes small = Cat(Cat(TgaHeader(1, 2, 2, 8, 0, 0, 0, 4, 16), words), {0, 1, 2, 3});
  ASSERT_EQ(test::LoadImage(Save("words.tga", small), img_), 0);
  // The words 0x001F, 0x03E0, 0x7C00 and 0x7FFF are full blue, green, red and white. A full 5-bit
  // level becomes 248, and the palette lists blue first.
  EXPECT_EQ(Bytes(img_.palette[0], img_.palette[0] + 3), (Bytes{248, 0, 0}));
  EXPECT_EQ(Bytes(img_.palette[1], img_.palette[1] + 3), (Bytes{0, 248, 0}));
  EXPECT_EQ(Bytes(img_.palette[2], img_.palette[2] + 3), (Bytes{0, 0, 248}));
  EXPECT_EQ(Bytes(img_.palette[3], img_.palette[3] + 3), (Bytes{248, 248, 248}));
}

TEST_F(TGAReader, RefusedAndDamagedFiles) {
  // 0x02 copies three pixels and 0x82 repeats one three times, which fills 3 x 2 exactly. Dropping
  // the last four bytes removes the whole second packet, so the second stored row is missing.
  Bytes good = Cat(TgaHeader(10, 3, 2, 24), {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x82, 1, 1, 1});
  struct Case {
    const char* name;
    Bytes file;
    // The code tells the causes apart: an unknown image type is invalid, while a known type with a
    // depth or map the reader does not take is a variant. The map case announces 256 x 3 = 768
    // bytes and has 40; the pixel case needs 18 and has 17; the huge one would unpack to about 17
    // GB from five bytes.
    int32_t code;
  } cases[] = {
      {"image type 4", Cat(TgaHeader(4, 3, 2, 8), Bytes(6)), kErrImgInvalid},
      {"image type 12", Cat(TgaHeader(12, 3, 2, 8), Bytes(6)), kErrImgInvalid},
      {"no image type", Cat(TgaHeader(0, 3, 2, 24), Bytes(18)), kErrImgInvalid},
      {"12-bit pixels", Cat(TgaHeader(2, 3, 2, 12), Bytes(12)), kErrImgVariant},
      {"16-bit colour indices", Cat(TgaHeader(1, 3, 2, 16, 0, 0, 0, 2, 24), Bytes(18)),
       kErrImgVariant},
      {"colour-mapped without a map", Cat(TgaHeader(1, 3, 2, 8), Bytes(6)), kErrImgVariant},
      {"24-bit grey", Cat(TgaHeader(3, 3, 2, 24), Bytes(18)), kErrImgVariant},
      {"short header", Bytes(10, 0), kErrFileRead},
      {"colour map past the end", Cat(TgaHeader(1, 3, 2, 8, 0, 0, 0, 256, 24), Bytes(40)),
       kErrImgCorrupted},
      {"pixels past the end", Cat(TgaHeader(2, 3, 2, 24), Bytes(17)), kErrImgTruncated},
      {"huge size in a small file", Cat(TgaHeader(10, 65535, 65535, 32), {0xFF, 1, 2, 3, 4}),
       kErrImgCorrupted},
      {"run-length data ends early", Bytes(good.begin(), good.end() - 4), kErrImgTruncated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::LoadImage(Save("bad.tga", c.file), img_), c.code) << c.name;
  }
  QFFInfo info;
  // Asking for information succeeds on a file the loader refuses: the picture is reported as
  // present but not decodable.
  std::string twelve = Save("twelve.tga", Cat(TgaHeader(2, 3, 2, 12), Bytes(12)));
  ASSERT_EQ(Absorbed([&] { FFInfo(twelve, kFmtTGA, info); }), 0);
  EXPECT_TRUE(info.video.present);
  EXPECT_FALSE(info.video.decodable);

  // Every shorter prefix of the 32-byte good file has to fail, from the empty file up to one
  // missing its last byte. Which of the three codes applies depends on the cut, so each is
  // accepted.
  for (size_t n = 0; n < good.size(); ++n) {
    int32_t code =
        test::LoadImage(Save("cut.tga", Bytes(good.begin(), good.begin() + long(n))), img_);
    EXPECT_TRUE(code == kErrFileRead || code == kErrImgCorrupted || code == kErrImgTruncated)
        << n << ": " << code;
  }
}

#ifdef KIV_FAULT_INJECTION
TEST_F(TGAReader, FailingAllocationsLeaveNothing) {
  // The run covers all six pixels, so the data gives no error itself and a failure comes from an
  // allocation.
  std::string path = Save("faults.tga", Cat(TgaHeader(10, 3, 2, 24), {0x85, 7, 8, 9}));
  ExpectCleanFailures([&] { return test::LoadImage(path, img_); });
}
#endif

}  // namespace
}  // namespace kiv
