// Fixed-size header fields of the raw picture formats (BMP, PCX, TGA), read
// by byte order instead of through packed structures, so no host layout or
// byte order is assumed. Each header is read whole into a std::array first;
// at() keeps every offset inside it. Also the unpacking of packed samples
// that BMP, PCX, TGA, Sun raster and PBM rows share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv {

template <size_t N>
uint16_t Le16(const std::array<uint8_t, N>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

template <size_t N>
uint32_t Le32(const std::array<uint8_t, N>& b, size_t at) {
  return uint32_t{Le16(b, at)} | uint32_t{Le16(b, at + 2)} << 16;
}

template <size_t N>
uint64_t Le64(const std::array<uint8_t, N>& b, size_t at) {
  return uint64_t{Le32(b, at)} | uint64_t{Le32(b, at + 4)} << 32;
}

// Sample index of bits bits (1, 2 or 4) of a packed row, most significant
// first.
inline uint8_t PackedSample(const uint8_t* row, int64_t index, int bits) {
  const int perByte = 8 / bits;
  const int shift = 8 - bits * (1 + static_cast<int>(index % perByte));
  return static_cast<uint8_t>((row[index / perByte] >> shift) & ((1 << bits) - 1));
}

}  // namespace kiv
