// BMP/DIB reader: pictures ImageMagick writes, the variants the reader
// refuses, hand-made files for the corner cases, and damaged files.
#include <random>

#include "formats/file_info.h"
#include "formats/image_load.h"
#include "formats/readers/bmp_reader.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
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

TEST(BmpReader, UnsupportedVariantsOpenButDoNotLoad) {
  std::string dir = test::TempDir();
  struct Case {
    const char* name;
    Bytes file;
    int bits;
  } cases[] = {
      {"32", Bmp(2, 2, 32, 0, {}, Bytes(16, 1)), 32},
      {"4", Bmp(4, 2, 4, 0, Table(16), Bytes(8, 0x12)), 4},
      {"v5", Bmp(2, 2, 24, 0, Bytes(84, 0), Bytes(16, 1), 124), 24},
      {"jpeg", Bmp(2, 2, 24, 4, {}, Bytes(16, 1)), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name + ".bmp";
    test::WriteFile(path, c.file);
    QFFInfo info;
    ASSERT_EQ(Absorbed([&] { FFInfo(path, kNotSet, info); }), 0);
    EXPECT_TRUE(info.video.present);
    EXPECT_FALSE(info.video.decodable);
    EXPECT_EQ(info.video.bitsPerPixel, c.bits);
    Loaded l = Load(path);
    EXPECT_EQ(l.code, 6001);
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
      {"rows missing", cut(good24, good24.size() - 2), 6002},
      {"lying height", with(good24, 22, 0x7FFFFFFF), 6002},
      {"lying width", with(good24, 18, 0x40000000), 6002},
      {"offset past end", with(good24, 10, 100000), 6002},
      {"negative offset", with(good24, 10, 0xFFFFFF00), 6002},
      {"palette past end", with(Bmp(2, 2, 8, 0, {}, Bytes(8, 0)), 10, 54 + 1024), 6002},
      {"negative height", with(good24, 22, static_cast<uint32_t>(-4)), 2001},
      {"zero width", with(good24, 18, 0), 2001},
      {"huge rle picture", with(with(rle, 18, 40000), 22, 40000), 6003},
      {"rle offset past end", with(rle, 10, 5000), 6003},
      {"rle run past data", Bmp(8, 4, 8, 1, {}, {0, 9, 1, 2, 3}), 6003},
      {"rle delta cut", Bmp(8, 4, 8, 1, {}, {0, 2, 1}), 6003},
      {"rle delta past picture", Bmp(8, 4, 8, 1, {}, {0, 2, 0, 5}), 6003},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(test::LoadFailsWith(dir + "/bad.bmp", std::string(c.file.begin(), c.file.end()),
                                    c.code))
        << c.name;
  // Runs and copies past a row's end are cut there; the next row starts
  // after the line end.
  test::WriteFile(dir + "/long.bmp",
                  Bmp(3, 2, 8, 1, {}, {200, 1, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
  Loaded l = Load(dir + "/long.bmp");
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(Indices(l.img), (std::vector<Bytes>{{1, 2, 3}, {1, 1, 1}}));
  Free(l);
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
                         Bmp(4, 6, 24, 0, {}, rows), Bmp(6, 6, 16, 0, {}, rows)};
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
                  (l.code >= 6001 && l.code <= 6003))
          << l.code;
      Free(l);
    }
  }
  EXPECT_EQ(test::CurrentResources(), before);
}

}  // namespace
}  // namespace kiv
