#include "formats/gif/gif_lzw.h"

#include <cstring>

#include "runtime/buffer.h"
#include "runtime/byte_reader.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeSize = 12;

// One block; every array is indexed by code - firstFree.
struct LzwTable {
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint16_t length[kMaxCodes];  // string length - 2
};
static_assert(sizeof(LzwTable) == 20480);

struct LzwState {
  int minCodeSize;
  int codeSize;
  int clear;
  int end;
  int firstFree;
  int nextFree;
  int mask;
  const uint8_t* stream;
  int64_t streamBytes;
  int64_t bitPos;
  uint8_t* out;
  int64_t outPos;  // may run past outEnd; nothing is written there
  int64_t outEnd;
  LzwTable* table;
};

void Reset(LzwState& s) {
  s.codeSize = s.minCodeSize + 1;
  s.clear = 1 << s.minCodeSize;
  s.end = s.clear + 1;
  s.firstFree = s.clear + 2;
  s.nextFree = s.firstFree;
  s.mask = 2 * s.clear - 1;
}

// Codes are packed least significant bit first; a code whose bits are not
// all in the stream ends it.
bool ReadCode(LzwState& s, int& code) {
  if (s.bitPos + s.codeSize > s.streamBytes * 8) return false;
  int64_t byte = s.bitPos >> 3;
  uint32_t window = s.stream[byte];
  if (byte + 1 < s.streamBytes) window |= static_cast<uint32_t>(s.stream[byte + 1]) << 8;
  if (byte + 2 < s.streamBytes) window |= static_cast<uint32_t>(s.stream[byte + 2]) << 16;
  code = static_cast<int>((window >> (s.bitPos & 7)) & static_cast<uint32_t>(s.mask));
  s.bitPos += s.codeSize;
  return true;
}

void PutByte(LzwState& s, int value) {
  if (s.outPos < s.outEnd) s.out[s.outPos] = static_cast<uint8_t>(value);
  s.outPos += 1;
}

// Writes the string of code backwards from its last character, using the
// stored length, and returns its first character (the root code).
int WriteString(LzwState& s, int code) {
  if (code < s.firstFree) {
    PutByte(s, code);
    return code;
  }
  const LzwTable& t = *s.table;
  int64_t length = t.length[code - s.firstFree] + 2;
  int64_t pos = s.outPos + length - 1;
  int c = code;
  while (c >= s.firstFree) {
    int i = c - s.firstFree;
    if (pos < s.outEnd) s.out[pos] = t.suffix[i];
    pos -= 1;
    c = t.prefix[i];
  }
  if (pos < s.outEnd) s.out[pos] = static_cast<uint8_t>(c);
  s.outPos += length;
  return c;
}

void AddEntry(LzwState& s, int prev, int firstChar) {
  if (s.nextFree >= kMaxCodes) return;  // full: stays so until a clear code
  LzwTable& t = *s.table;
  int i = s.nextFree - s.firstFree;
  t.prefix[i] = static_cast<uint16_t>(prev);
  t.suffix[i] = static_cast<uint8_t>(firstChar);
  t.length[i] = prev >= s.firstFree ? static_cast<uint16_t>(t.length[prev - s.firstFree] + 1) : 0;
  s.nextFree += 1;
  if (s.nextFree > s.mask && s.codeSize < kMaxCodeSize) {
    s.codeSize += 1;
    s.mask = (1 << s.codeSize) - 1;
  }
}

void Decode(LzwState& s) {
  Reset(s);
  int prev = -1;  // none: at the start and after a clear code
  int code;
  while (s.outPos < s.outEnd && ReadCode(s, code)) {
    if (code == s.clear) {
      Reset(s);
      prev = -1;
      continue;
    }
    if (code == s.end) break;
    if (prev < 0) {
      // The first code of a fresh table must be a root.
      if (code > s.clear) Raise(kErrImgDecompress);
      PutByte(s, code);
      prev = code;
      continue;
    }
    if (code > s.nextFree) Raise(kErrImgDecompress);
    int firstChar;
    if (code == s.nextFree) {
      // Not yet in the table: the previous string plus its own first
      // character.
      firstChar = WriteString(s, prev);
      PutByte(s, firstChar);
    } else {
      firstChar = WriteString(s, code);
    }
    AddEntry(s, prev, firstChar);
    prev = code;
  }
}

// The data sub-blocks after the minimum-code-size byte joined into one
// stream; a last sub-block cut short by the data's end counts as far as it
// goes.
Buffer<uint8_t> JoinSubBlocks(std::span<const uint8_t> data, int64_t& length) {
  Buffer<uint8_t> stream(static_cast<int64_t>(data.size()));
  stream.label("GIFLoad", "GIFCmpsBuf");
  ByteReader r(data, kErrImgDecompress, "GIF");
  r.skip(1);
  length = 0;
  while (r.left() > 0) {
    size_t n = r.u8();
    if (n == 0) break;
    std::span<const uint8_t> block = r.take(n < r.left() ? n : r.left());
    std::memcpy(stream.data() + length, block.data(), block.size());
    length += static_cast<int64_t>(block.size());
  }
  return stream;
}

}  // namespace

int32_t GIFLZWDecode(std::span<const uint8_t> data, std::span<uint8_t> out) {
  if (data.empty() || out.empty() || out.size() > INT32_MAX) Raise(kErrImgDecompress);
  // Code sizes above 11 leave no room for a table in 12-bit codes.
  int minCodeSize = data[0];
  if (minCodeSize < 1 || minCodeSize > 11) Raise(kErrImgDecompress);
  LzwState s{};
  s.minCodeSize = minCodeSize;
  Buffer<uint8_t> stream = JoinSubBlocks(data, s.streamBytes);
  s.stream = stream.data();
  s.out = out.data();
  s.outEnd = static_cast<int64_t>(out.size());
  Buffer<LzwTable> table(1);
  table.label("GIFLoad", "GIFLZWChBuf");
  s.table = table.data();
  Decode(s);
  return static_cast<int32_t>(s.outPos < s.outEnd ? s.outPos : s.outEnd);
}

}  // namespace kiv
