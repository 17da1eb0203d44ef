/*
 * Converts four-character codes, bitmap headers and colour entries between stored bytes and
 * memory, field by field, so the structs' own layout does not matter.
 */
#include "platform/vfw_records.h"

#include "runtime/byte_reader.h"

namespace kiv {

std::string FourCCText(uint32_t code) {
  std::string text(4, ' ');
  // 0x20424944 gives "DIB ": the lowest byte, 0x44, is the first character.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

uint32_t FourCCUpper(uint32_t code) {
  uint32_t upper = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (code >> (8 * i)) & 0xFF;
    // Only ASCII a to z change; digits, spaces and other bytes pass through.
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    upper |= c << (8 * i);
  }
  return upper;
}

BITMAPINFOHEADER ReadBitmapInfo(std::span<const uint8_t> bytes, int32_t code,
                                std::string_view what) {
  ByteReader r(bytes, code, what);
  BITMAPINFOHEADER h{};
  // biSize is kept as stored and does not affect how much is read: 40 bytes.
  h.biSize = r.le<uint32_t>();
  h.biWidth = r.le<int32_t>();
  h.biHeight = r.le<int32_t>();
  h.biPlanes = r.le<uint16_t>();
  h.biBitCount = r.le<uint16_t>();
  h.biCompression = r.le<uint32_t>();
  h.biSizeImage = r.le<uint32_t>();
  h.biXPelsPerMeter = r.le<int32_t>();
  h.biYPelsPerMeter = r.le<int32_t>();
  h.biClrUsed = r.le<uint32_t>();
  h.biClrImportant = r.le<uint32_t>();
  return h;
}

void WriteBitmapInfo(ByteWriter& out, const BITMAPINFOHEADER& h) {
  // The order and field widths must match ReadBitmapInfo, or stored headers no longer read back.
  out.le(h.biSize).le(h.biWidth).le(h.biHeight).le(h.biPlanes).le(h.biBitCount);
  out.le(h.biCompression).le(h.biSizeImage).le(h.biXPelsPerMeter).le(h.biYPelsPerMeter);
  out.le(h.biClrUsed).le(h.biClrImportant);
}

std::vector<uint8_t> BitmapInfoBytes(const BITMAPINFOHEADER& header) {
  ByteWriter out;
  WriteBitmapInfo(out, header);
  return out.bytes();
}

RGBQUAD ReadRgbQuad(std::span<const uint8_t> table, int i) {
  // The caller keeps i inside the table: entry 255 needs bytes 1020 to 1023.
  auto at = static_cast<size_t>(i) * 4;
  return RGBQUAD{table[at], table[at + 1], table[at + 2], table[at + 3]};
}

}  // namespace kiv
