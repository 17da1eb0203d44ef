// BMP/DIB reader: pictures ImageMagick writes, the variants the reader
// refuses, hand-made files for the corner cases, and damaged files.
#include <random>

#include "formats/file_info.h"
#include "formats/image_load.h"
#include "formats/bmp/bmp_reader.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
#include "runtime/picture_limit.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A bitmap file with the 40-byte header (or headerSize), the colour table
// and the pixel data as given.
Bytes Bmp(int32_t w, int32_t h, uint16_t bpp, int32_t compression, const Bytes& palette,
          const Bytes& data, uint32_t headerSize = 40) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put(b, 2, static_cast<uint32_t>(54 + palette.size() + data.size()), 4);
  Put(b, 10, static_cast<uint32_t>(54 + palette.size()), 4);
  Put(b, 14, headerSize, 4);
  Put(b, 18, static_cast<uint32_t>(w), 4);
  Put(b, 22, static_cast<uint32_t>(h), 4);
  Put(b, 26, 1, 2);
  Put(b, 28, bpp, 2);
  Put(b, 30, static_cast<uint32_t>(compression), 4);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Colour table entries blue, green, red, 0 for indices 0..count-1.
Bytes Table(int count) {
  Bytes t;
  for (int i = 0; i < count; ++i) t.insert(t.end(), {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i * 7 + 1), 0});
  return t;
}

struct Loaded {
  int32_t code;
  Qimg img;
};

Loaded Load(const std::string& path) {
  Loaded out{0, Qimg{}};
  out.code = test::LoadImage(path, out.img);
  return out;
}

void Free(Loaded& l) {
  Absorbed([&] { ImgFree(l.img); });
}

// Rows of 8-bit indices, top row first.
std::vector<Bytes> Indices(const Qimg& img) {
  std::vector<Bytes> rows;
  for (int y = 0; y < img.height; ++y)
    rows.emplace_back(img.data + y * img.width, img.data + (y + 1) * img.width);
  return rows;
}

TEST(BmpReader, MatchesImageMagick) {
  ASSERT_TRUE(test::HaveTool("convert"));
  struct Variant {
    const char* name;
    const char* options;
    int bits;
    const char* codec;
    // ImageMagick cannot read back its own 16-bit BMP3 files (they carry
    // no colour masks): the reference is the same pixels in its
    // version-4 file, which has the masks.
    const char* reference;
  } variants[] = {
      {"24", "", 24, "None", "BMP3:"},
      {"8", "-colors 200 -type Palette -compress None", 8, "None", "BMP3:"},
      {"rle", "-colors 200 -type Palette -compress RLE", 8, "Run Length Encoding (RLE)", "BMP3:"},
      {"16", "-define bmp:subtype=RGB555", 15, "None", "BMP:"},
  };
  for (const char* size : {"37x23", "161x9"}) {
    std::string dir = test::TempDir();
    std::string src = dir + "/src.ppm";
    ASSERT_EQ(test::Run(std::string("convert -size ") + size + " plasma:fractal -seed 7 " +
                        test::Quote(src)),
              0);
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(size) + " " + v.name);
      std::string bmp = dir + "/" + v.name + ".bmp", ref = dir + "/" + v.name + ".ppm";
      std::string refBmp = dir + "/" + v.name + "-ref.bmp";
      ASSERT_EQ(test::Run("convert " + test::Quote(src) + " " + v.options + " BMP3:" +
                          test::Quote(bmp) + " && convert " + test::Quote(src) + " " + v.options +
                          " " + v.reference + test::Quote(refBmp) + " && convert " +
                          test::Quote(refBmp) + " " + test::Quote(ref)),
                0);
      QUniInfo info;
      ASSERT_TRUE(UniInfo(bmp, info));
      EXPECT_EQ(info.type, 3);
      EXPECT_EQ(info.video.bitsPerPixel, v.bits);
      EXPECT_EQ(info.video.bytesPerPixel, (v.bits + 7) / 8);
      EXPECT_EQ(info.video.codecName, v.codec);
      EXPECT_TRUE(info.video.decodable);

      Loaded l = Load(bmp);
      ASSERT_EQ(l.code, 0);
      EXPECT_EQ(l.img.bitsPerPixel, v.bits);
      test::Rgb want = test::ReadPpm(ref);
      if (v.bits == 15)  // ImageMagick widens 5 bits to 8; we keep them in the top bits
        for (uint8_t& c : want.pixels) c = static_cast<uint8_t>((c * 31 + 127) / 255 << 3);
      EXPECT_TRUE(test::SamePixels(want, test::ToRgb(l.img)));
      Free(l);
    }
  }
}

TEST(BmpReader, HandMadeCorners) {
  std::string dir = test::TempDir();
  // 16 colours: the rest of the palette is black.
  {
    Bytes file = Bmp(4, 1, 8, 0, Table(16), {0, 15, 16, 255});
    test::WriteFile(dir + "/t16.bmp", file);
    Loaded l = Load(dir + "/t16.bmp");
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.img.palette[15][0], 45);
    EXPECT_EQ(l.img.palette[15][2], 106);
    for (int i = 16; i < 256; ++i) EXPECT_EQ(l.img.palette[i][0] | l.img.palette[i][1] | l.img.palette[i][2], 0) << i;
    EXPECT_EQ(Indices(l.img)[0], (Bytes{0, 15, 16, 255}));
    Free(l);
  }
  // Width 3 at 24 bits: 9 pixel bytes and 3 gap bytes per row, bottom row first.
  {
    Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                  11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    test::WriteFile(dir + "/w3.bmp", Bmp(3, 2, 24, 0, {}, rows));
    Loaded l = Load(dir + "/w3.bmp");
    ASSERT_EQ(l.code, 0);
    Bytes pixels(l.img.data, l.img.data + 18);
    EXPECT_EQ(pixels, (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Free(l);
  }
  // Run-length codes: a line end before the row is full, a line end right
  // after a full row, an odd absolute run with its pad byte, a delta and
  // the end of the bitmap. Rows come bottom first.
  {
    Bytes codes = {2, 5, 0, 0,           // bottom row: 5 5 . .
                   4, 6, 0, 0,           // 6 6 6 6, then a line end
                   0, 3, 7, 8, 9, 0xAA,  // 7 8 9 (pad)
                   0, 0, 0, 2, 1, 1,     // line end, then one on and one up
                   1, 4, 0, 1, 3, 3};    // 4, end of bitmap; the rest is ignored
    test::WriteFile(dir + "/rle.bmp", Bmp(4, 5, 8, 1, Table(10), codes));
    Loaded l = Load(dir + "/rle.bmp");
    ASSERT_EQ(l.code, 0);
    std::vector<Bytes> want = {{0, 4, 0, 0}, {0, 0, 0, 0}, {7, 8, 9, 0}, {6, 6, 6, 6}, {5, 5, 0, 0}};
    EXPECT_EQ(Indices(l.img), want);
    Free(l);
  }
}

// Pictures written by Pillow, GraphicsMagick, netpbm, OpenCV, libvips and
// ImageMagick's defaults, in every header and depth those tools use, read
// exactly as their source (lossless writers) or as the writer decodes them.
TEST(BmpReader, ReadsWhatToolsWrite) {
  for (const char* tool : {"gm", "ppmtobmp", "vips", "convert", "pnmquant"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  std::string dir = test::TempDir();
  ASSERT_TRUE(test::MakeWriterSources(dir));
  auto pil = [](const std::string& code) { return test::PillowWrites(code, "f.bmp"); };
  auto cv = [](const std::string& code) {
    return test::PythonCommand("import cv2\n" + code);
  };
  auto as = test::SourceIsReference;
  // ImageMagick widens 5 and 6 bits to 8 when it decodes; we keep them in
  // the top bits.
  const std::string to565 = "convert f.bmp dec.ppm && " + test::PythonCommand(
      "from PIL import Image\n"
      "five = [(c * 31 + 127) // 255 << 3 for c in range(256)]\n"
      "six = [(c * 63 + 127) // 255 << 2 for c in range(256)]\n"
      "Image.open('dec.ppm').point(five + six + five).save('ref.ppm')");
  const test::WriterCase cases[] = {
      {"Pillow RGB", pil("Image.open('src.ppm').save('f.bmp')"), "f.bmp"},
      {"Pillow RGBA, 32 bits", pil("Image.open('src.ppm').convert('RGBA').save('f.bmp')"), "f.bmp"},
      {"Pillow P", pil("Image.open('pal.ppm').convert('P', palette=Image.Palette.ADAPTIVE).save('f.bmp')"),
       "f.bmp"},
      {"Pillow L", pil("Image.open('src.pgm').save('f.bmp')"), "f.bmp"},
      {"Pillow 1", pil("Image.open('mono.pbm').save('f.bmp')"), "f.bmp"},
      {"OpenCV colour", cv("cv2.imwrite('f.bmp', cv2.imread('src.ppm'))") + as("src.ppm"), "f.bmp"},
      {"OpenCV grey", cv("cv2.imwrite('f.bmp', cv2.imread('src.pgm', cv2.IMREAD_GRAYSCALE))") +
                          as("src.pgm"), "f.bmp"},
      {"GraphicsMagick default", "gm convert src.ppm f.bmp" + as("src.ppm"), "f.bmp"},
      {"GraphicsMagick BMP2 (OS/2 1.x)", "gm convert src.ppm BMP2:f.bmp" + as("src.ppm"), "f.bmp"},
      {"GraphicsMagick 8-bit", "gm convert pal.ppm -type Palette BMP3:f.bmp" + as("pal.ppm"), "f.bmp"},
      {"GraphicsMagick RLE8", "gm convert pal.ppm -type Palette -compress RLE BMP3:f.bmp" +
                                  as("pal.ppm"), "f.bmp"},
      {"GraphicsMagick 4-bit", "gm convert p16.ppm -type Palette BMP3:f.bmp" + as("p16.ppm"), "f.bmp"},
      {"GraphicsMagick 1-bit", "gm convert mono.pbm f.bmp" + as("mono.pbm"), "f.bmp"},
      {"GraphicsMagick V4 32-bit masks", "gm convert src.png -matte f.bmp" + as("src.ppm"), "f.bmp"},
      {"netpbm 24-bit", "ppmtobmp src.ppm > f.bmp" + as("src.ppm"), "f.bmp"},
      {"netpbm 8-bit", "ppmtobmp pal.ppm > f.bmp" + as("pal.ppm"), "f.bmp"},
      {"netpbm 4-bit", "ppmtobmp p16.ppm > f.bmp" + as("p16.ppm"), "f.bmp"},
      {"netpbm 1-bit", "ppmtobmp mono.pbm > f.bmp" + as("mono.pbm"), "f.bmp"},
      {"netpbm OS/2 8-bit", "ppmtobmp -os2 pal.ppm > f.bmp" + as("pal.ppm"), "f.bmp"},
      {"netpbm OS/2 24-bit", "ppmtobmp -os2 src.ppm > f.bmp" + as("src.ppm"), "f.bmp"},
      {"libvips", "vips copy src.ppm f.bmp" + as("src.ppm"), "f.bmp"},
      {"ImageMagick default (V5)", "convert src.png f.bmp" + as("src.ppm"), "f.bmp"},
      {"ImageMagick BMP2", "convert src.png BMP2:f.bmp" + as("src.ppm"), "f.bmp"},
      {"ImageMagick V5 RLE8", "convert pal.ppm -type Palette f.bmp" + as("pal.ppm"), "f.bmp"},
      {"ImageMagick V5 32-bit masks", "convert src.png -alpha set f.bmp" + as("src.ppm"), "f.bmp"},
      {"ImageMagick V5 5-6-5", "convert src.png -define bmp:subtype=RGB565 f.bmp && " + to565,
       "f.bmp"},
  };
  for (const test::WriterCase& c : cases) EXPECT_TRUE(test::ReadsAsWritten(dir, c)) << c.name;
}

// A little-endian word or long at the end of a byte string.
void Add(Bytes& b, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 40-byte-header file with BI_BITFIELDS masks after the header.
Bytes Masked(int32_t w, int32_t h, uint16_t bpp, const std::vector<uint32_t>& masks,
             const Bytes& data) {
  Bytes m;
  for (uint32_t v : masks) Add(m, v, 4);
  return Bmp(w, h, bpp, 3, m, data);
}

// An OS/2 1.x file: 12-byte header with 16-bit sizes, 3-byte palette entries.
Bytes OS2(uint16_t w, uint16_t h, uint16_t bpp, const Bytes& palette, const Bytes& data) {
  Bytes b = {'B', 'M'};
  Add(b, static_cast<uint32_t>(26 + palette.size() + data.size()), 4);
  Add(b, 0, 4);
  Add(b, static_cast<uint32_t>(26 + palette.size()), 4);
  Add(b, 12, 4);
  Add(b, w, 2);
  Add(b, h, 2);
  Add(b, 1, 2);
  Add(b, bpp, 2);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The blue, green, red bytes of a loaded picture's first pixels, through
// the palette for indices.
Bytes FirstPixels(const Qimg& img, int count) {
  test::Rgb rgb = test::ToRgb(img);
  Bytes out;
  for (int i = 0; i < count; ++i)
    for (int c = 2; c >= 0; --c) out.push_back(rgb.pixels[3 * i + c]);
  return out;
}

// Variants no tool above writes, with the pixels they must give (blue,
// green, red of the top row's first pixels) and the depth they load at.
TEST(BmpReader, HeaderAndPixelVariants) {
  std::string dir = test::TempDir();
  Bytes grey4 = {0, 0, 0, 0, 0x55, 0x55, 0x55, 0, 0xAA, 0xAA, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0};
  Bytes topDown = Bmp(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
  Put(topDown, 22, static_cast<uint32_t>(-2), 4);
  Bytes v4 = Bmp(2, 1, 24, 0, Bytes(68, 0), {1, 2, 3, 4, 5, 6, 0, 0}, 108);
  Bytes os2v2 = Bmp(2, 1, 24, 0, Bytes(24, 0), {1, 2, 3, 4, 5, 6, 0, 0}, 64);
  Bytes alphaMasks;
  for (uint32_t m : {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}) Add(alphaMasks, m, 4);
  // Gaps before the pixels (an ICC profile, say) are skipped by the offset.
  Bytes gap = Bmp(1, 1, 24, 0, Bytes(100, 0xEE), {7, 8, 9, 0});
  struct Case {
    const char* name;
    Bytes file;
    int loadedBits;
    Bytes top;  // blue, green, red of the top row's first pixels
  } cases[] = {
      {"top-down (negative height)", topDown, 24, {1, 2, 3, 4, 5, 6}},
      {"V4 header", v4, 24, {1, 2, 3, 4, 5, 6}},
      {"OS/2 2.x 64-byte header", os2v2, 24, {1, 2, 3, 4, 5, 6}},
      {"gap before the pixels", gap, 24, {7, 8, 9}},
      {"OS/2 1.x 3-byte palette", OS2(2, 1, 8, {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0}), 8, {4, 5, 6, 1, 2, 3}},
      {"1 bit", Bmp(9, 1, 1, 0, Table(2), {0x80, 0x80, 0, 0}), 8, {3, 5, 8, 0, 0, 1}},
      {"2 bits", Bmp(3, 1, 2, 0, grey4, {0x6C, 0, 0, 0}), 8, {0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xFF, 0xFF, 0xFF}},
      {"4 bits", Bmp(3, 1, 4, 0, Table(16), {0x1F, 0x20, 0, 0}), 8, {3, 5, 8, 45, 75, 106, 6, 10, 15}},
      {"5-6-5 masks", Masked(2, 1, 16, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0xE0, 0x07}), 16,
       {0, 0, 0xF8, 0, 0xFC, 0}},
      {"5-5-5 masks", Masked(1, 1, 16, {0x7C00, 0x03E0, 0x001F}, {0x00, 0x7C, 0, 0}), 15, {0, 0, 0xF8}},
      {"4-4-4 masks spread to 8 bits", Masked(1, 1, 16, {0x0F00, 0x00F0, 0x000F}, {0x48, 0x0F, 0, 0}),
       24, {0x88, 0x44, 0xFF}},
      {"32 bits plain, x byte ignored", Bmp(1, 1, 32, 0, {}, {1, 2, 3, 99}), 32, {1, 2, 3}},
      {"32-bit masks in red-green-blue-alpha order",
       Masked(1, 1, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}, {10, 20, 30, 40}), 24, {30, 20, 10}},
      {"alpha bitfields (four masks after the header)",
       Bmp(1, 1, 32, 6, alphaMasks, {10, 20, 30, 40}), 24, {30, 20, 10}},
      {"OS/2 2.x 16-byte header", Bmp(2, 1, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0}, 16), 24,
       {1, 2, 3, 4, 5, 6}},
      {"10-10-10 masks", Masked(1, 1, 32, {0x3FF00000, 0x000FFC00, 0x000003FF},
                                {0xFF, 0x03, 0x00, 0x00}), 24, {0xFF, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/v.bmp";
    test::WriteFile(path, c.file);
    Loaded l = Load(path);
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.img.bitsPerPixel, c.loadedBits);
    EXPECT_EQ(FirstPixels(l.img, static_cast<int>(c.top.size() / 3)), c.top);
    if (c.file == topDown) EXPECT_EQ(FirstPixels(l.img, 4)[6], 7);  // second row
    Free(l);
  }
}

// The information routine gives an OS/2 1.x file's real size and depth
// (its 16-bit fields are not those of a 40-byte header).
TEST(BmpReader, InfoOnOS2AndPackedFiles) {
  std::string dir = test::TempDir();
  struct Case {
    const char* name;
    Bytes file;
    int width, height, bits, bytes;
  } cases[] = {
      {"OS/2 1.x 24-bit", OS2(3, 2, 24, {}, Bytes(24, 0)), 3, 2, 24, 3},
      {"1-bit", Bmp(9, 1, 1, 0, Table(2), {0x80, 0x80, 0, 0}), 9, 1, 1, 1},
      {"4-bit", Bmp(3, 1, 4, 0, Table(16), {0x1F, 0x20, 0, 0}), 3, 1, 4, 1},
      {"5-6-5", Masked(2, 1, 16, {0xF800, 0x07E0, 0x001F}, Bytes(4, 0)), 2, 1, 16, 2},
      {"top-down", Bmp(2, -2, 24, 0, {}, Bytes(16, 0)), 2, 2, 24, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/i.bmp";
    test::WriteFile(path, c.file);
    QFFInfo info;
    ASSERT_EQ(Absorbed([&] { FFInfo(path, kNotSet, info); }), 0);
    EXPECT_EQ(info.video.width, c.width);
    EXPECT_EQ(info.video.height, c.height);
    EXPECT_EQ(info.video.bitsPerPixel, c.bits);
    EXPECT_EQ(info.video.bytesPerPixel, c.bytes);
    EXPECT_TRUE(info.video.decodable);
  }
}

TEST(BmpReader, Rle4) {
  // Runs alternate the two indices of their byte; absolute runs are packed
  // two to a byte and padded to a word; rows come bottom first.
  Bytes codes = {3, 0x12, 0, 0,              // bottom row: 1 2 1 .
                 0, 3, 0x34, 0x50, 0, 0,     // 3 4 5 (pad)
                 0, 2, 1, 0, 1, 0x77,        // delta one on, 7
                 0, 1};
  std::string path = test::TempDir() + "/rle4.bmp";
  test::WriteFile(path, Bmp(4, 3, 4, 2, Table(16), codes));
  Loaded l = Load(path);
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(Indices(l.img), (std::vector<Bytes>{{0, 7, 0, 0}, {3, 4, 5, 0}, {1, 2, 1, 0}}));
  Free(l);
}

// Variants left unread open for their size and name the variant.
TEST(BmpReader, RefusedVariantsNameTheFeature) {
  std::string dir = test::TempDir();
  Bytes huffman = Bmp(8, 2, 1, 3, Bytes(24 + 8, 0), Bytes(8, 0), 64);
  struct Case {
    const char* name;
    Bytes file;
    const char* detail;
  } cases[] = {
      {"jpeg", Bmp(2, 2, 24, 4, {}, Bytes(16, 1)), "BMP: embedded JPEG data"},
      {"png", Bmp(2, 2, 0, 5, {}, Bytes(16, 1)), "BMP: embedded PNG data"},
      {"64 bits", Bmp(2, 2, 64, 0, {}, Bytes(32, 1)), "BMP: 64-bit pixels"},
      {"OS/2 Huffman", huffman, "BMP: OS/2 Huffman compression"},
      {"masks on 24 bits", Masked(2, 2, 24, {0xFF, 0xFF00, 0xFF0000}, Bytes(16, 1)),
       "BMP: colour masks with other than 16 or 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/refused.bmp";
    test::WriteFile(path, c.file);
    QFFInfo info;
    ASSERT_EQ(Absorbed([&] { FFInfo(path, kNotSet, info); }), 0);
    EXPECT_TRUE(info.video.present);
    EXPECT_FALSE(info.video.decodable);
    Loaded l = Load(path);
    EXPECT_EQ(l.code, kErrImgVariant);
    EXPECT_EQ(ErrDetail(), c.detail);
    Free(l);
  }
}

TEST(BmpReader, FoundByContentWhateverTheName) {
  std::string dir = test::TempDir();
  Bytes file = Bmp(3, 2, 24, 0, {}, Bytes(24, 9));
  test::WriteFile(dir + "/x.flc", file);
  test::WriteFile(dir + "/x.qqq", file);
  QUniInfo info;
  ASSERT_TRUE(UniInfo(dir + "/x.flc", info));
  EXPECT_EQ(info.type, 3);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.video.width, 3);
  // An extension no format claims: the signature decides.
  ASSERT_TRUE(UniInfo(dir + "/x.qqq", info));
  EXPECT_EQ(info.type, 3);
  // Neither the name nor the content name a format.
  test::WriteFile(dir + "/y.qqq", Bytes(24, 9));
  WrnClear();
  EXPECT_FALSE(UniInfo(dir + "/y.qqq", info));
  EXPECT_EQ(WrnCode(), 5002);
  EXPECT_EQ(ErrCode(), 0);
}

TEST(BmpReader, DamagedFilesGiveCodes) {
  std::string dir = test::TempDir();
  Bytes good24 = Bmp(5, 4, 24, 0, {}, Bytes(64, 3));
  Bytes rle = Bmp(8, 4, 8, 1, Table(4), {8, 1, 0, 0, 8, 2, 0, 1});
  auto with = [](Bytes b, size_t at, uint32_t value, int bytes = 4) {
    Put(b, at, value, bytes);
    return b;
  };
  auto cut = [](Bytes b, size_t size) {
    b.resize(size);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    int32_t code;
  } cases[] = {
      {"short header", cut(good24, 30), 5003},
      {"not BM", with(good24, 0, 'X', 1), 6002},
      {"rows missing", cut(good24, good24.size() - 17), kErrImgTruncated},
      {"last row's padding missing is fine", cut(good24, good24.size() - 1), 0},
      {"lying height", with(good24, 22, 0x7FFFFFFF), kErrImgTruncated},
      {"lying width", with(good24, 18, 0x40000000), kErrImgTruncated},
      {"offset past end", with(good24, 10, 100000), 6002},
      {"negative offset", with(good24, 10, 0xFFFFFF00), 6002},
      {"palette past end", with(Bmp(2, 2, 8, 0, {}, Bytes(8, 0)), 10, 54 + 1024), 6002},
      {"zero width", with(good24, 18, 0), kErrImgHeader},
      {"header size 13", with(good24, 14, 13), kErrImgInvalid},
      {"huge rle picture", with(with(rle, 18, 40000), 22, 40000), 6003},
      {"rle offset past end", with(rle, 10, 5000), 6003},
      {"rle run past data", Bmp(8, 4, 8, 1, {}, {0, 9, 1, 2, 3}), 6003},
      {"rle delta cut", Bmp(8, 4, 8, 1, {}, {0, 2, 1}), 6003},
      {"rle delta past picture", Bmp(8, 4, 8, 1, {}, {0, 2, 0, 5}), 6003},
      {"rle data ends early", Bmp(8, 4, 8, 1, {}, {8, 1, 0, 0, 8, 2}), kErrImgTruncated},
      {"rle4 data ends early", Bmp(8, 4, 4, 2, {}, {8, 0x11, 0, 0}), kErrImgTruncated},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(test::LoadFailsWith(dir + "/bad.bmp", std::string(c.file.begin(), c.file.end()),
                                    c.code))
        << c.name;
  // The header's fault is named.
  Bytes zeroWidth = with(good24, 18, 0);
  EXPECT_TRUE(test::LoadFailsWith(dir + "/bad.bmp", std::string(zeroWidth.begin(), zeroWidth.end()),
                                  kErrImgHeader));
  EXPECT_EQ(ErrDetail(), "BMP: 0 x 4 pixels");
  Bytes hugeRle = with(with(rle, 18, 40000), 22, 40000);
  EXPECT_TRUE(test::LoadFailsWith(dir + "/bad.bmp", std::string(hugeRle.begin(), hugeRle.end()), 6003));
  EXPECT_NE(ErrDetail().find("the header claims 1600000000 pixels, more than "), std::string::npos)
      << ErrDetail();
  // Runs and copies past a row's end are cut there; the next row starts
  // after the line end.
  test::WriteFile(dir + "/long.bmp",
                  Bmp(3, 2, 8, 1, {}, {200, 1, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  Loaded l = Load(dir + "/long.bmp");
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(Indices(l.img), (std::vector<Bytes>{{1, 2, 3}, {1, 1, 1}}));
  Free(l);
}

// A claimed size over the picture limit is refused from the header, before
// anything is allocated, when the data could hold it.
TEST(BmpReader, PictureLimit) {
  SetPictureLimit(kMinPictureLimit);
  Bytes codes;
  for (int i = 0; i < 4000; ++i) codes.insert(codes.end(), {255, 1});
  EXPECT_TRUE(test::LoadFailsWith(test::TempDir() + "/big.bmp",
                                  [&] {
                                    Bytes b = Bmp(2000, 2000, 8, 1, {}, codes);
                                    return std::string(b.begin(), b.end());
                                  }(),
                                  kErrImgTooLarge));
  EXPECT_NE(ErrDetail().find("2000 x 2000"), std::string::npos) << ErrDetail();
  SetPictureLimit(kDefaultPictureLimit);
}

// Random damage to valid files never crashes, leaks or reads outside the
// buffers (run under the sanitizers); every failure has a code.
TEST(BmpReader, RandomDamage) {
  std::string dir = test::TempDir();
  Bytes rows;
  for (int i = 0; i < 12 * 6; ++i) rows.push_back(static_cast<uint8_t>(i * 7));
  Bytes codes;
  for (int y = 0; y < 6; ++y) codes.insert(codes.end(), {3, uint8_t(y), 0, 5, 1, 2, 3, 4, 5, 0, 0, 2, 9, 0, 0});
  codes.insert(codes.end(), {0, 1});
  const Bytes seeds[] = {Bmp(12, 6, 8, 0, Table(256), rows), Bmp(12, 6, 8, 1, Table(20), codes),
                         Bmp(4, 6, 24, 0, {}, rows), Bmp(6, 6, 16, 0, {}, rows),
                         Masked(3, 6, 32, {0xFF, 0xFF00, 0xFF0000}, rows),
                         OS2(12, 6, 8, Bytes(48, 7), rows), Bmp(24, 6, 4, 0, Table(16), rows),
                         Bmp(12, 6, 4, 2, Table(16), codes), Bmp(96, 6, 1, 0, Table(2), rows),
                         Bmp(4, -6, 24, 0, {}, rows)};
  std::mt19937 rng(11);
  test::Resources before = test::CurrentResources();
  for (const Bytes& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      Bytes file = seed;
      int changes = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < changes; ++i) file[rng() % file.size()] = static_cast<uint8_t>(rng());
      if (rng() % 4 == 0) file.resize(rng() % file.size());
      test::WriteFile(dir + "/d.bmp", file);
      Loaded l = Load(dir + "/d.bmp");
      EXPECT_TRUE(l.code == 0 || l.code == 2001 || l.code == 5003 || l.code == 5005 ||
                  (l.code >= 6001 && l.code <= 6004) || (l.code >= 6010 && l.code <= 6012))
          << l.code;
      Free(l);
    }
  }
  EXPECT_EQ(test::CurrentResources(), before);
}

}  // namespace
}  // namespace kiv
