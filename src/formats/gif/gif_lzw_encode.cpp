#include "formats/gif/gif_lzw_encode.h"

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

void GifLzwEncode(const uint8_t* indices, size_t count, int32_t minCodeSize,
                  std::vector<uint8_t>& out) {
  assert(minCodeSize >= 2 && minCodeSize <= 8);
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  out.push_back(static_cast<uint8_t>(minCodeSize));
  BitSink sink(out);
  CodeTable table;
  int32_t bits = minCodeSize + 1;
  int32_t next = end + 1;
  // A decoder widens its codes once its table reaches the width's limit;
  // the encoder's table runs one entry ahead of it, hence the test here.
  auto emit = [&](int32_t code) {
    sink.Put(code, bits);
    if (next >= (1 << bits) && bits < 12) ++bits;
  };
  emit(clear);
  if (count == 0) {
    emit(end);
    sink.Finish();
    return;
  }
  int32_t prefix = indices[0];
  for (size_t i = 1; i < count; ++i) {
    const uint8_t index = indices[i];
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
  emit(end);
  sink.Finish();
}

}  // namespace kiv
