// Records shared by the AVIFile and compressor layers: four-character codes
// and the device-independent bitmap header, laid out as in AVI files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/byte_writer.h"
#include "runtime/monitor.h"

namespace kiv {

// c0 is the lowest byte.
constexpr uint32_t MakeFourCC(char c0, char c1, char c2, char c3) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c0)) |
         static_cast<uint32_t>(static_cast<uint8_t>(c1)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c2)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c3)) << 24;
}
constexpr uint32_t FourCC(std::string_view text) {
  return MakeFourCC(text[0], text[1], text[2], text[3]);
}
// The four bytes as characters, lowest byte first.
std::string FourCCText(uint32_t code);
// The code with its four characters upper-cased.
uint32_t FourCCUpper(uint32_t code);

constexpr uint32_t kBiRgb = 0;

// The in-memory header; files and compressors get it through
// ReadBitmapInfo / WriteBitmapInfo, field by field.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: rows bottom-up
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

struct RGBQUAD {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
};

// A header followed by a full colour table: the format of 8-bit frames.
constexpr int32_t kBitmapInfoSize = 40;
constexpr int32_t kBitmapInfoPalSize = 40 + 256 * 4;

// The first 40 bytes of a stored header (little-endian); a shorter one
// raises code with "what: ends early".
BITMAPINFOHEADER ReadBitmapInfo(std::span<const uint8_t> bytes, int32_t code = kErrAviOpen,
                                std::string_view what = "BITMAPINFOHEADER");
void WriteBitmapInfo(ByteWriter& out, const BITMAPINFOHEADER& header);
// The header's 40 bytes as stored.
std::vector<uint8_t> BitmapInfoBytes(const BITMAPINFOHEADER& header);
// The colour table after a header: index i at 4 * i, blue, green, red.
RGBQUAD ReadRgbQuad(std::span<const uint8_t> table, int i);

}  // namespace kiv
