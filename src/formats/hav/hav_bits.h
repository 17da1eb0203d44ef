// Bit streams of the HAV compressors: fields are written most significant
// bit first and stored as bytes in bit order.
//
// The writer collects bits in a 32-bit accumulator and stores it as four
// bytes, highest first, whenever it fills; its output position therefore
// advances in steps of 4, which is what the compressors' budget test sees.
// Its state is process-wide: one compression runs at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/monitor.h"

namespace kiv {

struct HAVBitWriter {
  uint8_t* start;
  uint8_t* pos;
  uint32_t acc;
  int32_t freeBits;
};

extern HAVBitWriter g_havBits;

inline void HAVBitsStart(uint8_t* output) { g_havBits = {output, output, 0, 32}; }

// Appends the low `count` bits of value (1 <= count <= 32).
inline void HAVBitsPut(uint32_t value, int32_t count) {
  HAVBitWriter& w = g_havBits;
  if (count < 32) value &= (1u << count) - 1;
  if (count < w.freeBits) {
    w.freeBits -= count;
    w.acc |= value << w.freeBits;
    return;
  }
  int32_t rest = count - w.freeBits;
  w.acc |= rest < 32 ? value >> rest : 0;
  w.pos[0] = static_cast<uint8_t>(w.acc >> 24);
  w.pos[1] = static_cast<uint8_t>(w.acc >> 16);
  w.pos[2] = static_cast<uint8_t>(w.acc >> 8);
  w.pos[3] = static_cast<uint8_t>(w.acc);
  w.pos += 4;
  w.freeBits = 32 - rest;
  w.acc = rest > 0 ? value << w.freeBits : 0;
}

// Stores the pending bits with zero fill; returns the stream length in
// bytes (the number of bits rounded up).
inline int32_t HAVBitsFlush() {
  HAVBitWriter& w = g_havBits;
  int32_t pending = (32 - w.freeBits + 7) / 8;
  for (int32_t i = 0; i < pending; ++i) *w.pos++ = static_cast<uint8_t>(w.acc >> (24 - 8 * i));
  w.acc = 0;
  w.freeBits = 32;
  return static_cast<int32_t>(w.pos - w.start);
}

// Count code of the compressors, for values 2..767: 2..255 as the value
// itself in 2 * (significant bits - 1) bits, 256..767 as seven zero bits
// and the 9-bit value - 256.
inline int32_t HAVCountBits(uint32_t value) {
  return value < 256 ? 2 * (31 - __builtin_clz(value)) : 16;
}

inline void HAVPutCount(uint32_t value) {
  HAVBitsPut(value < 256 ? value : value - 256, HAVCountBits(value));
}

// Reads a stream of known length. Peeking past the end sees zero bits;
// consuming past it is a malformed stream (9003).
class HAVBitReader {
 public:
  HAVBitReader(const uint8_t* data, int64_t size) : data_(data), bits_(size * 8) {}

  // The next count bits (1 <= count <= 24) without consuming them.
  uint32_t Peek(int32_t count) const {
    int64_t byte = pos_ >> 3;
    uint64_t window = 0;
    if (byte + 8 <= bits_ / 8) {
      std::memcpy(&window, data_ + byte, 8);
      window = __builtin_bswap64(window);
    } else {
      for (int64_t i = 0; i < 8; ++i)
        window = window << 8 | (byte + i < bits_ / 8 ? data_[byte + i] : 0);
    }
    return static_cast<uint32_t>((window << (pos_ & 7)) >> (64 - count));
  }

  void Skip(int32_t count) {
    pos_ += count;
    if (pos_ > bits_) Raise(kErrMovieDecompress);
  }

  uint32_t Read(int32_t count) {
    uint32_t value = Peek(count);
    Skip(count);
    return value;
  }

  uint32_t ReadCount() {
    int32_t zeros = __builtin_clz(Peek(16) << 16 | 0x8000u);
    if (zeros >= 7) {
      Skip(7);
      return Read(9) + 256;
    }
    return Read(2 * (zeros + 1));
  }

 private:
  const uint8_t* data_;
  int64_t bits_;
  int64_t pos_ = 0;
};

}  // namespace kiv
