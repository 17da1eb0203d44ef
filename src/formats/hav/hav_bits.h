// Bit streams of the HAV compressors: fields are written most significant
// bit first and stored as bytes in bit order.
//
// The writer collects bits in a 32-bit accumulator and stores it as four
// bytes, highest first, whenever it fills; its output position therefore
// advances in steps of 4, which is what the compressors' budget test sees.
// One writer belongs to one compression.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/monitor.h"

namespace kiv {

// Count code of the compressors, for values 2..767: 2..255 as the value
// itself in 2 * (significant bits - 1) bits, 256..767 as seven zero bits
// and the 9-bit value - 256.
inline int32_t HAVCountBits(uint32_t value) {
  return value < 256 ? 2 * (31 - __builtin_clz(value)) : 16;
}

class HAVBitWriter {
 public:
  // The output must have room for the whole stream (the caller's budget).
  explicit HAVBitWriter(uint8_t* output) : start_(output), pos_(output) {}

  // Appends the low `count` bits of value (1 <= count <= 32).
  void put(uint32_t value, int32_t count) {
    if (count < 32) value &= (1u << count) - 1;
    if (count < freeBits_) {
      freeBits_ -= count;
      acc_ |= value << freeBits_;
      return;
    }
    const int32_t rest = count - freeBits_;
    acc_ |= rest < 32 ? value >> rest : 0;
    pos_[0] = static_cast<uint8_t>(acc_ >> 24);
    pos_[1] = static_cast<uint8_t>(acc_ >> 16);
    pos_[2] = static_cast<uint8_t>(acc_ >> 8);
    pos_[3] = static_cast<uint8_t>(acc_);
    pos_ += 4;
    freeBits_ = 32 - rest;
    acc_ = rest > 0 ? value << freeBits_ : 0;
  }

  void putCount(uint32_t value) { put(value < 256 ? value : value - 256, HAVCountBits(value)); }

  // Stores the pending bits with zero fill; returns the stream length in
  // bytes (the number of bits rounded up).
  int32_t flush() {
    const int32_t pending = (32 - freeBits_ + 7) / 8;
    for (int32_t i = 0; i < pending; ++i) *pos_++ = static_cast<uint8_t>(acc_ >> (24 - 8 * i));
    acc_ = 0;
    freeBits_ = 32;
    return static_cast<int32_t>(pos_ - start_);
  }

  // Where the next four bytes will be stored.
  const uint8_t* pos() const { return pos_; }

 private:
  uint8_t* start_;
  uint8_t* pos_;
  uint32_t acc_ = 0;
  int32_t freeBits_ = 32;
};

// Reads a stream of known length. Peeking past the end sees zero bits;
// consuming past it is a malformed stream (9003).
class HAVBitReader {
 public:
  explicit HAVBitReader(std::span<const uint8_t> stream)
      : data_(stream.data()), bytes_(static_cast<int64_t>(stream.size())) {}

  // The next count bits (1 <= count <= 24) without consuming them.
  uint32_t Peek(int32_t count) const {
    const int64_t byte = pos_ >> 3;
    uint64_t window = 0;
    if (byte + 8 <= bytes_) {
      std::memcpy(&window, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    } else {
      for (int64_t i = 0; i < 8; ++i)
        window = window << 8 | (byte + i < bytes_ ? data_[byte + i] : 0);
    }
    return static_cast<uint32_t>((window << (pos_ & 7)) >> (64 - count));
  }

  void Skip(int32_t count) {
    pos_ += count;
    if (pos_ > bytes_ * 8) Raise(kErrMovieDecompress);
  }

  uint32_t Read(int32_t count) {
    const uint32_t value = Peek(count);
    Skip(count);
    return value;
  }

  uint32_t ReadCount() {
    const int32_t zeros = __builtin_clz(Peek(16) << 16 | 0x8000u);
    if (zeros >= 7) {
      Skip(7);
      return Read(9) + 256;
    }
    return Read(2 * (zeros + 1));
  }

 private:
  const uint8_t* data_;
  int64_t bytes_;
  int64_t pos_ = 0;
};

}  // namespace kiv
