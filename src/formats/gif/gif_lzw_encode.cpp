#include "formats/gif/gif_lzw_encode.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace kiv {
namespace {

constexpr int32_t kMaxCode = 4095;  // codes are at most 12 bits
// Open addressing over (prefix code, index) pairs: twice the codes a table
// can hold keeps the probes short.
constexpr uint32_t kHashSize = 8192;

// A slot holds its key (prefix << 8 | index, 20 bits) above its code (12
// bits): one load per probe. No prefix reaches 4095, so no slot in use is
// all ones.
class CodeTable {
 public:
  CodeTable() { Clear(); }
  void Clear() { slots_.fill(kEmpty); }
  // The code of prefix + index, or -1.
  int32_t Find(uint32_t key) const {
    for (uint32_t slot = Hash(key);; slot = (slot + 1) & (kHashSize - 1)) {
      const uint32_t v = slots_[slot];
      if ((v >> 12) == key) return static_cast<int32_t>(v & 0xFFF);
      if (v == kEmpty) return -1;
    }
  }
  void Insert(uint32_t key, int32_t code) {
    uint32_t slot = Hash(key);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (kHashSize - 1);
    slots_[slot] = key << 12 | static_cast<uint32_t>(code);
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 19; }
  std::array<uint32_t, kHashSize> slots_;
};

// Packs codes least significant bit first.
class BitPacker {
 public:
  explicit BitPacker(GifLzwPiece& piece) : piece_(piece) { piece_.bytes.clear(); }
  void Put(int32_t code, int32_t bits) {
    buffer_ |= static_cast<uint64_t>(code) << count_;
    count_ += bits;
    total_ += static_cast<uint64_t>(bits);
    if (count_ >= 32) {
      for (int k = 0; k < 4; ++k) piece_.bytes.push_back(static_cast<uint8_t>(buffer_ >> (8 * k)));
      buffer_ >>= 32;
      count_ -= 32;
    }
  }
  void Finish() {
    for (int32_t k = 0; 8 * k < count_; ++k) piece_.bytes.push_back(static_cast<uint8_t>(buffer_ >> (8 * k)));
    piece_.bits = total_;
  }

 private:
  GifLzwPiece& piece_;
  uint64_t buffer_ = 0;
  int32_t count_ = 0;
  uint64_t total_ = 0;
};

// Packs codes least significant bit first into 255-byte sub-blocks.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>& out) : out_(out) {}
  void Put(int32_t code, int32_t bits) {
    buffer_ |= static_cast<uint32_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  // A piece's packed bits after those put so far.
  void Append(const GifLzwPiece& piece) {
    const size_t whole = static_cast<size_t>(piece.bits / 8);
    const uint8_t* b = piece.bytes.data();
    if (count_ == 0) {
      for (size_t i = 0; i < whole; ++i) Byte(b[i]);
    } else {
      for (size_t i = 0; i < whole; ++i) {
        buffer_ |= static_cast<uint32_t>(b[i]) << count_;
        Byte(static_cast<uint8_t>(buffer_));
        buffer_ >>= 8;
      }
    }
    if (const int32_t rest = static_cast<int32_t>(piece.bits % 8); rest > 0)
      Put(b[whole] & ((1 << rest) - 1), rest);
  }
  void Finish() {
    if (count_ > 0) Byte(static_cast<uint8_t>(buffer_));
    if (fill_ > 0) EndBlock();
    out_.push_back(0);  // block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_[fill_++] = b;
    if (fill_ == 255) EndBlock();
  }
  void EndBlock() {
    out_.push_back(static_cast<uint8_t>(fill_));
    out_.insert(out_.end(), block_.begin(), block_.begin() + fill_);
    fill_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint32_t buffer_ = 0;
  int32_t count_ = 0;
  std::array<uint8_t, 255> block_{};
  int32_t fill_ = 0;
};

}  // namespace

int32_t GifMinCodeSize(int32_t colours) {
  int32_t bits = 2;
  while (bits < 8 && (1 << bits) < colours) ++bits;
  return bits;
}

void GifLzwEncodePiece(const uint8_t* all, size_t total, size_t i, int32_t minCodeSize,
                       GifLzwPiece& piece) {
  assert(minCodeSize >= 2 && minCodeSize <= 8);
  const size_t from = i * kGifLzwPiece;
  const uint8_t* indices = all + from;
  const size_t count = from < total ? std::min(kGifLzwPiece, total - from) : 0;
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  BitPacker sink(piece);
  int32_t bits = minCodeSize + 1;
  int32_t next = end + 1;
  // A decoder widens its codes once its table reaches the width's limit;
  // the encoder's table runs one entry ahead of it, hence the test here.
  auto emit = [&](int32_t code) {
    sink.Put(code, bits);
    if (next >= (1 << bits) && bits < 12) ++bits;
  };
  if (count > 0) {
    CodeTable table;
    int32_t prefix = indices[0];
    for (size_t k = 1; k < count; ++k) {
      const uint8_t index = indices[k];
      const uint32_t key = static_cast<uint32_t>(prefix) << 8 | index;
      if (int32_t code = table.Find(key); code >= 0) {
        prefix = code;
        continue;
      }
      emit(prefix);
      prefix = index;
      if (next >= kMaxCode) {
        emit(clear);
        table.Clear();
        bits = minCodeSize + 1;
        next = end + 1;
      } else {
        table.Insert(key, next++);
      }
    }
    emit(prefix);
  }
  sink.Finish();
  piece.endWidth = bits;
}

void GifLzwJoin(const GifLzwPiece* pieces, size_t n, int32_t minCodeSize, std::vector<uint8_t>& out) {
  const int32_t clear = 1 << minCodeSize;
  out.push_back(static_cast<uint8_t>(minCodeSize));
  BitSink sink(out);
  int32_t width = minCodeSize + 1;
  for (size_t i = 0; i < n; ++i) {
    sink.Put(clear, width);
    sink.Append(pieces[i]);
    width = pieces[i].endWidth;
  }
  sink.Put(clear + 1, width);
  sink.Finish();
}

}  // namespace kiv
