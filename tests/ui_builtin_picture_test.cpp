// The built-in test card and ImgFromFn: the committed blob is what the
// generator makes, it unpacks to the card, raw blobs load as they are, and
// malformed blobs fail cleanly.
#if KIV_WITH_DIALOG
#include <cstring>
#include <span>

#include "formats/hav/hav_compress.h"
#include "runtime/memory.h"
#include "support/test_card.h"
#include "support/test_support.h"
#include "ui/builtin_picture.h"

namespace kiv {
namespace {

// Appends v low byte first whatever the host's byte order, so 200 becomes c8 00 00 00.
void PutLe32(std::vector<uint8_t>& blob, int32_t v) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(v >> shift));
}

// Builds the 16-byte header of four little-endian values. A flag of 0 announces raw pixels;
// otherwise it is the byte length of the compressed stream. At one byte per pixel a 768-byte
// palette follows, so the pixel data starts at byte 784.
std::vector<uint8_t> Header(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t flag) {
  std::vector<uint8_t> blob;
  for (int32_t v : {width, height, bytesPerPixel, flag}) PutLe32(blob, v);
  return blob;
}

TEST(BuiltinPicture, CommittedBlobIsWhatTheGeneratorMakes) {
  std::vector<uint8_t> expected = test::TestCardBlob();
  std::span<const uint8_t> committed = BuiltinPicture();
  // The sizes are compared first, so memcmp cannot read past the end of a shorter committed blob.
  bool same = committed.size() == expected.size() &&
              std::memcmp(committed.data(), expected.data(), expected.size()) == 0;
  if (!same) {
    std::string path = test::TempDir() + "/builtin_picture_blob.cpp";
    test::WriteFile(path, test::TestCardBlobSource(expected));
    ADD_FAILURE() << "the built-in picture is out of date: copy " << path
                  << " to src/ui/builtin_picture_blob.cpp";
  }
  // Compressed well below the raw 30000 pixel bytes.
  EXPECT_LT(expected.size(), 16u + 768u + 30000u / 4);
}

TEST(BuiltinPicture, UnpacksToTheTestCard) {
  Qimg card{}, img{};
  test::DrawTestCard(card);
  // Taken after the card is drawn, so the card's own memory is part of the mark and must stay
  // allocated until the count is checked below.
  int mark = MemCount();
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(BuiltinPicture(), img); }), 0);
  EXPECT_EQ(img.width, 200);
  EXPECT_EQ(img.height, 150);
  EXPECT_EQ(img.bitsPerPixel, 8);
  EXPECT_TRUE(test::SamePixels(test::ToRgb(card), test::ToRgb(img)));
  // The RGB comparison would also pass if two palette entries of the same colour were exchanged;
  // this one compares the 30000 index bytes themselves.
  EXPECT_EQ(std::memcmp(img.data, card.data, 200 * 150), 0);
  ImgFree(img);
  EXPECT_EQ(MemCount(), mark);
  ImgFree(card);
}

TEST(ImgFromFn, RawBlobsKeepPaletteAndPixels) {
  // 3 x 2 at 1 byte per pixel: the 768 bytes after the header are the palette.
  std::vector<uint8_t> blob = Header(3, 2, 1, 0);
  for (int i = 0; i < 768; ++i) blob.push_back(static_cast<uint8_t>(i * 7));
  for (uint8_t p : {0, 1, 2, 255, 128, 3}) blob.push_back(p);
  Qimg img{};
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(blob, img); }), 0);
  EXPECT_EQ(img.bitsPerPixel, 8);
  EXPECT_EQ(std::memcmp(img.palette, blob.data() + 16, 768), 0);
  EXPECT_EQ(std::memcmp(img.data, blob.data() + 16 + 768, 6), 0);
  ImgFree(img);

  // 2 x 2 at 3 bytes per pixel: no palette, pixels right after the header.
  blob = Header(2, 2, 3, 0);
  for (int i = 0; i < 12; ++i) blob.push_back(static_cast<uint8_t>(10 + i));
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(blob, img); }), 0);
  EXPECT_EQ(img.bitsPerPixel, 24);
  EXPECT_EQ(std::memcmp(img.data, blob.data() + 16, 12), 0);
  ImgFree(img);
}

TEST(ImgFromFn, CompressedBlobOfAnotherDepth) {
  // 24-bit stream: the flag holds its length.
  const int32_t w = 5, h = 4;
  std::vector<uint8_t> pixels(w * h * 3);
  // Each run of six bytes, two pixels, shares one value: bytes 0 to 5 are 0, 6 to 11 are 40, and
  // the last run is 9 * 40 = 360, stored as 104.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 6 * 40);
  std::vector<uint8_t> stream(pixels.size() + 8192);
  // HAVCBest takes the height before the width, the reverse of Header. The returned length marks
  // how much of the oversized buffer is the stream.
  int32_t length = HAVCBest(pixels.data(), stream.data(), nullptr, false, 3, h, w);
  ASSERT_GT(length, 0);
  std::vector<uint8_t> blob = Header(w, h, 3, length);
  blob.insert(blob.end(), stream.begin(), stream.begin() + length);
  Qimg img{};
  ASSERT_EQ(test::Absorbed([&] { ImgFromFn(blob, img); }), 0);
  EXPECT_EQ(std::memcmp(img.data, pixels.data(), pixels.size()), 0);
  ImgFree(img);
}

TEST(ImgFromFn, MalformedBlobsFailAndLeaveNothing) {
  std::vector<uint8_t> card(BuiltinPicture().begin(), BuiltinPicture().end());
  std::vector<uint8_t> corrupt = card;
  // Header and palette stay intact, so the header checks pass and the failure has to come from the
  // decompressor, which has its own code.
  for (size_t i = 16 + 768; i < corrupt.size(); ++i) corrupt[i] = 0xff;
  std::vector<uint8_t> longer = card;
  // Bytes 12 to 15 are the flag, which now reads 65535: still positive, but more than the blob
  // holds.
  longer[12] = 0xff, longer[13] = 0xff, longer[14] = 0, longer[15] = 0;  // length past the end
  std::vector<uint8_t> rawShort = Header(4, 4, 3, 0);
  // 4 x 4 pixels of 3 bytes need 48 bytes, so 47 is one short.
  rawShort.resize(rawShort.size() + 47);
  std::vector<uint8_t> noPalette = Header(4, 4, 1, 0);
  noPalette.resize(16 + 700);
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    int32_t code;
  } cases[] = {
      {"short header", {1, 0, 0, 0, 1, 0}, kErrImgHeader},
      {"zero width", Header(0, 4, 1, 0), kErrImgHeader},
      {"huge height", Header(4, 1 << 20, 3, 0), kErrImgHeader},
      {"5 bytes per pixel", Header(4, 4, 5, 0), kErrImgHeader},
      {"raw pixels missing", rawShort, kErrImgHeader},
      {"palette cut", noPalette, kErrImgHeader},
      {"stream length past the end", longer, kErrImgHeader},
      {"corrupt stream", corrupt, kErrMovieDecompress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Qimg img{};
    int mark = MemCount();
    EXPECT_EQ(test::Absorbed([&] { ImgFromFn(c.blob, img); }), c.code);
    EXPECT_EQ(MemCount(), mark);
    EXPECT_EQ(img.data, nullptr);
  }
}

}  // namespace
}  // namespace kiv
#endif
