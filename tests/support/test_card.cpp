#include "support/test_card.h"

#include <cstdio>
#include <cstring>

#include "formats/hav/hav_compress.h"

namespace kiv::test {
namespace {

constexpr int kWidth = 200, kHeight = 150;

// Palette indices.
enum : uint8_t {
  kBlack, kWhite, kYellow, kCyan, kGreen, kMagenta, kRed, kBlue,
  kBackground, kGrid, kGreySteps  // 8 steps follow
};

void SetColour(Qimg& img, int index, int red, int green, int blue) {
  img.palette[index][0] = static_cast<uint8_t>(blue);
  img.palette[index][1] = static_cast<uint8_t>(green);
  img.palette[index][2] = static_cast<uint8_t>(red);
}

constexpr const char* kGlyphs[][7] = {
    {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"},  // K
    {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."},  // I
    {"X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."},  // V
    {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."},  // 1
    {"XXXX.", "....X", "....X", ".XXX.", "....X", "....X", "XXXX."},  // 3
};
constexpr int kText[] = {0, 1, 2, 3, 4, 3};  // K I V 1 3 1

// What the inside of the circle shows at (x, y), band by band.
uint8_t Inside(int x, int y) {
  constexpr int left = 36, span = 128;
  int column = x < left ? 0 : x >= left + span ? span - 1 : x - left;
  if (y < 48) {
    static const uint8_t bars[] = {kWhite, kYellow, kCyan, kGreen, kMagenta, kRed, kBlue};
    return bars[column * 7 / span];
  }
  if (y < 66) return static_cast<uint8_t>(kGreySteps + column * 8 / span);
  if (y < 88) {
    // Block letters, 5 x 7 cells of 2 x 2 pixels, 12 pixels apart.
    int tx = x - 65, ty = y - 70;
    if (tx >= 0 && ty >= 0 && ty < 14 && tx < 6 * 12 && tx % 12 < 10) {
      const char* row = kGlyphs[kText[tx / 12]][ty / 2];
      if (row[(tx % 12) / 2] == 'X') return kWhite;
    }
    return kBlack;
  }
  if (y < 106) {
    // Gratings of stripes 4, 3, 2 and 1 pixels wide.
    int width = 4 - column * 4 / span;
    return ((x / width) & 1) ? kWhite : kBlack;
  }
  static const uint8_t lower[] = {kBlue, kRed, kMagenta, kGreen, kCyan, kYellow, kWhite};
  return lower[column * 7 / span];
}

}  // namespace

void DrawTestCard(Qimg& img) {
  ImgAlloc(img, kWidth, kHeight, 8);
  std::memset(img.palette, 0, sizeof img.palette);
  SetColour(img, kBlack, 0, 0, 0);
  SetColour(img, kWhite, 255, 255, 255);
  SetColour(img, kYellow, 255, 255, 0);
  SetColour(img, kCyan, 0, 255, 255);
  SetColour(img, kGreen, 0, 255, 0);
  SetColour(img, kMagenta, 255, 0, 255);
  SetColour(img, kRed, 255, 0, 0);
  SetColour(img, kBlue, 0, 0, 255);
  SetColour(img, kBackground, 40, 52, 76);
  SetColour(img, kGrid, 160, 160, 160);
  for (int i = 0; i < 8; ++i) {
    int v = i * 255 / 7;
    SetColour(img, kGreySteps + i, v, v, v);
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Twice the distance from the centre (99.5, 74.5), squared.
      int dx = 2 * x - 199, dy = 2 * y - 149;
      int d2 = dx * dx + dy * dy;
      uint8_t c;
      if (d2 < 4 * 62 * 62)
        c = Inside(x, y);
      else if (d2 < 4 * 65 * 65)
        c = kWhite;
      else if ((x - 100) % 25 == 0 || x == kWidth - 1 || (y - 75) % 25 == 0 || y == kHeight - 1)
        c = kGrid;
      else
        c = kBackground;
      img.data[y * kWidth + x] = c;
    }
  }
}

std::vector<uint8_t> TestCardBlob() {
  Qimg card{};
  DrawTestCard(card);
  std::vector<uint8_t> stream(kWidth * kHeight + 8192);
  int32_t length = HAVCBest(card.data, stream.data(), nullptr, false, 1, kHeight, kWidth);
  std::vector<uint8_t> blob;
  for (int32_t v : {kWidth, kHeight, 1, length})
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<uint8_t>(v >> shift));
  blob.insert(blob.end(), &card.palette[0][0], &card.palette[0][0] + 768);
  blob.insert(blob.end(), stream.begin(), stream.begin() + length);
  ImgFree(card);
  return blob;
}

std::string TestCardBlobSource(const std::vector<uint8_t>& blob) {
  std::string s =
      "// The built-in test card: 200 x 150, 8 bits, BEST-compressed.\n"
      "// Made by the generator in tests/support/test_card.cpp; do not edit.\n"
      "#include <cstddef>\n"
      "#include <cstdint>\n"
      "\n"
      "namespace kiv {\n"
      "\n"
      "extern const uint8_t kBuiltinPictureBlob[];\n"
      "extern const size_t kBuiltinPictureBlobSize;\n"
      "\n"
      "const uint8_t kBuiltinPictureBlob[] = {\n";
  for (size_t i = 0; i < blob.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", blob[i]);
    s += i % 12 == 0 ? "    " : " ";
    s += hex;
    if (i % 12 == 11 || i + 1 == blob.size()) s += "\n";
  }
  s +=
      "};\n"
      "const size_t kBuiltinPictureBlobSize = sizeof kBuiltinPictureBlob;\n"
      "\n"
      "}  // namespace kiv\n";
  return s;
}

}  // namespace kiv::test
