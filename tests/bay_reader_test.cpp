// Bayer reader: crafted sensor dumps (no tool writes them): block placement,
// colour cells, and the size, signature and kind checks.
#include <string>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::LoadImage;

// Builds a synthetic sensor dump in memory, writes it to a temporary file and checks what the
// loader and the information call make of it. BayFile supplies the dumps; its kind byte selects
// colour (1) or monochrome (2) decoding. Because one block differs from the rest, a block put in
// the wrong place shows up as wrong pixels.
constexpr int kBlocksAcross = 256;

// Every 2 x 2 block holds 10, 20, 30, 40 but block (row 1, column 2),
// which holds 50, 60, 70, 80; then the trailer.
std::string BayFile(char kind, const std::string& signature = "BAY 2") {
  std::string f;
  // Blocks are stored row by row, so index 256 + 2 = 258 is row 1, column 2, covering pixels x 4
  // to 5, y 2 to 3.
  for (int i = 0; i < 256 * 192; ++i) f += i == kBlocksAcross + 2 ? "\x32\x3C\x46\x50" : "\x0A\x14\x1E\x28";
  // The 256 * 192 blocks of 4 bytes end at 0x30000; three zeros then put the signature at 0x30003
  // and the kind at 0x30008.
  f.resize(0x30003, '\0');
  f += signature;
  f += kind;
  f.resize(0x30400, '\0');
  return f;
}

// Blue, green, red of pixel (x, y).
std::string Pixel(const Qimg& img, int x, int y) {
  // Rows are taken as packed, top row first: 512 * 3 = 1536 bytes is already a multiple of 4.
  return std::string(reinterpret_cast<const char*>(img.data) + (y * img.width + x) * 3, 3);
}

TEST(BAYReader, ColourCells) {
  std::string path = test::TempDir() + "/c.bay";
  test::WriteFile(path, BayFile(1));
  Qimg img{};
  ASSERT_EQ(LoadImage(path, img), 0);
  ASSERT_EQ(img.width, 512);
  ASSERT_EQ(img.height, 384);
  ASSERT_EQ(img.bitsPerPixel, 24);
  // Top row: red 20, green 10, blue 30; bottom row: red 20, green 40, blue 30.
  for (int x : {0, 1}) {
    EXPECT_EQ(Pixel(img, x, 0), "\x1E\x0A\x14");
    EXPECT_EQ(Pixel(img, x, 1), "\x1E\x28\x14");
  }
  for (int x : {4, 5}) {
    EXPECT_EQ(Pixel(img, x, 2), "\x46\x32\x3C");
    EXPECT_EQ(Pixel(img, x, 3), "\x46\x50\x3C");
  }
  // The block just right of the odd one must be back to the common values.
  EXPECT_EQ(Pixel(img, 6, 2), "\x1E\x0A\x14");
  EXPECT_EQ(Pixel(img, 511, 383), "\x1E\x28\x14");
  ImgFree(img);
}

TEST(BAYReader, MonochromeBlocks) {
  std::string path = test::TempDir() + "/m.bay";
  test::WriteFile(path, BayFile(2));
  Qimg img{};
  ASSERT_EQ(LoadImage(path, img), 0);
  ASSERT_EQ(img.bitsPerPixel, 8);
  auto at = [&](int x, int y) { return img.data[y * 512 + x]; };
  EXPECT_EQ(at(0, 0), 10);
  EXPECT_EQ(at(1, 0), 20);
  EXPECT_EQ(at(0, 1), 30);
  EXPECT_EQ(at(1, 1), 40);
  EXPECT_EQ(at(4, 2), 50);
  EXPECT_EQ(at(5, 2), 60);
  EXPECT_EQ(at(4, 3), 70);
  EXPECT_EQ(at(5, 3), 80);
  // Samples are palette indices, so entry 40 has to hold level 40 for the grey to come out
  // unchanged.
  EXPECT_EQ(img.palette[40][1], 40);
  ImgFree(img);
}

TEST(BAYReader, SizeSignatureAndKind) {
  struct Case {
    const char* name;
    std::string file;
    int32_t code;        // of the load
    const char* codec;   // of the information; null: it fails like the load
    int bytes;
  } cases[] = {
      {"colour", BayFile(1), 0, "Bayer color", 3},
      {"monochrome", BayFile(2), 0, "Bayer monochrome", 1},
      {"unknown kind", BayFile(3), kErrImgVariant, "Bayer", 0},
      {"one byte short", BayFile(1).substr(1), kErrImgInvalid, nullptr, 0},
      {"one byte long", BayFile(1) + "x", kErrImgInvalid, nullptr, 0},
      {"wrong signature", BayFile(1, "BAY 3"), kErrImgInvalid, nullptr, 0},
  };
  std::string path = test::TempDir() + "/k.bay";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code != 0) {
      EXPECT_TRUE(test::LoadFailsWith(path, c.file, c.code));
    } else {
      test::WriteFile(path, c.file);
      Qimg img{};
      EXPECT_EQ(LoadImage(path, img), 0);
      ImgFree(img);
    }
    QFFInfo info;
    ClearFFInfo(info);
    int32_t infoCode = test::Absorbed([&] { FFInfo(path, kFmtBAY, info); });
    if (!c.codec) {
      EXPECT_EQ(infoCode, c.code);
      continue;
    }
    ASSERT_EQ(infoCode, 0);
    EXPECT_EQ(info.video.codecName, c.codec);
    EXPECT_EQ(info.video.bytesPerPixel, c.bytes);
    EXPECT_EQ(info.video.bitsPerPixel, c.bytes * 8);
    EXPECT_EQ(info.video.width, 512);
    EXPECT_EQ(info.video.height, 384);
    // 197632 is 0x30400, the full dump with its trailer.
    EXPECT_EQ(info.fileSize, 197632);
    EXPECT_TRUE(info.video.present);
    EXPECT_EQ(info.video.decodable, c.code == 0);
  }
}

}  // namespace
}  // namespace kiv
