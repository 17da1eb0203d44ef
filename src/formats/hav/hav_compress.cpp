#include "formats/hav/hav_compress.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "formats/hav/hav_bits.h"
#include "runtime/buffer.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

// One strip as the compressors see it.
struct Strip {
  const uint8_t* s;
  const uint8_t* prev;  // null unless this is a difference strip
  int32_t bpp;
  int32_t R;  // row bytes
  int32_t total;
};

Strip MakeStrip(const uint8_t* source, const uint8_t* previous, bool difference,
                int32_t bytesPerPixel, int32_t rows, int32_t width) {
  assert(bytesPerPixel >= 1 && bytesPerPixel <= 3 && rows >= 1 && width >= 1);
  int32_t R = width * bytesPerPixel;
  return {source, difference ? previous : nullptr, bytesPerPixel, R, R * rows};
}

// Number of leading equal bytes of a and b, at most max.
int32_t Equal(const uint8_t* a, const uint8_t* b, int32_t max) {
  int32_t n = 0;
  while (n + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    // The first differing byte is the lowest one in memory order.
    if (x != y) {
      const uint64_t d = x ^ y;
      const int bit =
          std::endian::native == std::endian::little ? __builtin_ctzll(d) : __builtin_clzll(d);
      return n + bit / 8;
    }
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

// Index of the first differing byte of two 8-byte words loaded from memory,
// given their xor; 8 when they are equal.
int FirstDiffer(uint64_t x) {
  if (x == 0) return 8;
  return (std::endian::native == std::endian::little ? __builtin_ctzll(x) : __builtin_clzll(x)) /
         8;
}

// Byte length of the run of the pixel at pos (at most 767 pixels, whole
// pixels inside the strip), or 0 when the next pixel differs.
int32_t RunBytes(const Strip& st, int32_t pos) {
  int32_t pixels = std::min(kHAVMaxCount, (st.total - pos) / st.bpp);
  if (pixels < 2) return 0;
  const uint8_t* p = st.s + pos;
  int32_t same = Equal(p, p + st.bpp, (pixels - 1) * st.bpp);
  return same < st.bpp ? 0 : (same / st.bpp + 1) * st.bpp;
}

// Frame-copy length at pos: leading bytes equal to the previous frame.
int32_t FrameCopyBytes(const Strip& st, int32_t pos) {
  return Equal(st.s + pos, st.prev + pos, std::min(kHAVMaxFrameCopy, st.total - pos));
}

// Pixel field of a run: the bytes of a pixel as little-endian words.
void PutPixel(HAVBitWriter& out, const uint8_t* p, int32_t bpp) {
  if (bpp == 2) {
    out.put(p[0] | p[1] << 8, 16);
  } else {
    out.put(p[0], 8);
    if (bpp == 3) out.put(p[1] | p[2] << 8, 16);
  }
}

// The stream gives up once the writer's position passes 95 % of the strip.
const uint8_t* Budget(uint8_t* output, int32_t total) { return output + RoundEven(total * 0.95); }

void CheckBudget(const HAVBitWriter& out, const uint8_t* limit) {
  if (out.pos() > limit) Stop();
}

enum class Kind { kLiteral, kRun, kRowCopy, kFrameCopy, kDictRepeat, kNearCopy };

// ---- FAST ----

void FastEmit(HAVBitWriter& out, const Strip& st, int32_t pos, Kind kind, int32_t len) {
  switch (kind) {
    case Kind::kLiteral: out.put(0x100 | st.s[pos], 9); break;
    case Kind::kRowCopy: out.put(0x080 | (len - 2), 9); break;
    case Kind::kRun:
      out.put(0, 2);
      PutPixel(out, st.s + pos, st.bpp);
      out.putCount(len / st.bpp);
      break;
    case Kind::kFrameCopy:
      if (len <= 65) {
        out.put(0x180 | (len - 2), 10);
      } else {
        out.put(0x1C0 | (len - 66) % 64, 10);
        out.putCount((len + 62) / 64);
      }
      break;
    default: assert(false);
  }
}

int32_t Fast_(const Strip& st, uint8_t* output) {
  HAVBitWriter out(output);
  const uint8_t* limit = Budget(output, st.total);
  const int32_t R = st.R;
  int32_t pos = 0;
  while (pos < st.total) {
    const uint8_t* p = st.s + pos;
    const int32_t rest = st.total - pos;
    int32_t len = 1;
    Kind kind = Kind::kLiteral;
    if (st.prev && rest >= 2 && p[0] == st.prev[pos] && p[1] == st.prev[pos + 1]) {
      len = FrameCopyBytes(st, pos);
      kind = Kind::kFrameCopy;
    }
    if (len < kHAVMaxCount * st.bpp) {
      int32_t run = RunBytes(st, pos);
      if (run > len) len = run, kind = Kind::kRun;
    }
    // Ties go to the row copy, the shorter token.
    if (len <= 65 && pos >= R && rest >= 2 && p[0] == p[-R] && p[1] == p[1 - R]) {
      int32_t row = Equal(p, p - R, std::min(65, rest));
      if (row >= len) len = row, kind = Kind::kRowCopy;
    }
    FastEmit(out, st, pos, kind, len);
    pos += len;
    if (pos == st.total) out.put(0x1C0, 10);
    CheckBudget(out, limit);
  }
  return out.flush();
}

// ---- BEST ----

constexpr int32_t kNearHeads = 1024;  // chain heads per 64-byte column
constexpr int32_t kNearRows = 12;     // rows a near copy reaches back
constexpr int32_t kDictSlots = 1024;  // near copies a repeat can name
constexpr int32_t kDictHeads = 16384;
constexpr int32_t kNoPosition = -1;
constexpr uint16_t kNoSlot = 0xFFFF;

// A near copy in its dictionary chain.
struct IdxEntry {
  uint16_t newer;
  uint16_t older;
  uint16_t length;
  uint32_t position;
};

// Count-code bits of k: twice the number of 1, 3, 7, ... 255 below k.
int32_t CountCost(int32_t k) { return k < 2 ? 0 : HAVCountBits(k); }
// Twice the number of 3, 7, ... 255 below k.
int32_t CountCostTail(int32_t k) { return k < 2 ? 0 : HAVCountBits(k) - 2; }

// x mod d for 32-bit x by one multiplication (d fixed per call).
class FastMod {
 public:
  explicit FastMod(uint32_t d) : d_(d), m_(~uint64_t{0} / d + 1) {}
  uint32_t operator()(uint32_t x) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(m_ * x) * d_) >> 64);
  }

 private:
  uint64_t d_;
  uint64_t m_;
};

// The search tables of one call, freed when the call ends. A near chain
// links each position to the one before it with the same column and hash;
// links live in a ring of a power of two slots holding at least the last
// twelve rows, so a chain ends where it reaches past them. There are two
// sets of chains: by the first two bytes, and by the first four for
// searches that already need more than three to match.
struct BestTables {
  Buffer<int32_t> nearHeads;  // latest position per column and hash, both sets
  Buffer<int32_t> nearLinks;  // both rings
  // kDictSlots IdxEntry, then kDictHeads u16 heads of each dictionary
  // chain set: copies of 2 or 3 bytes by their first two, longer ones by
  // their first four. A repeat of the longest match is in the second set
  // whenever one of four bytes or more matches.
  Buffer<uint8_t> idxTab;
};

// Positions a near copy reaches back, and the slots of the link ring.
int64_t NearReach(const Strip& st) {
  return std::min<int64_t>(int64_t{kNearRows} * st.R, st.total);
}
int64_t NearRing(const Strip& st) {
  return int64_t{1} << std::bit_width(static_cast<uint64_t>(NearReach(st) - 1));
}

class BestCoder {
 public:
  BestCoder(const Strip& st, BestTables& t)
      : st_(st),
        heads_(t.nearHeads.data()),
        links_(t.nearLinks.data()),
        heads4_(heads_ + static_cast<size_t>((st.R + 63) / 64) * kNearHeads),
        links4_(links_ + NearRing(st)),
        idx_(reinterpret_cast<IdxEntry*>(t.idxTab.data())),
        idxHeads_(reinterpret_cast<uint16_t*>(t.idxTab.data() + kDictSlots * sizeof(IdxEntry))),
        idxHeads4_(idxHeads_ + kDictHeads),
        reach_(static_cast<int32_t>(NearReach(st))),
        ringMask_(static_cast<uint32_t>(NearRing(st) - 1)),
        cols_((st.R + 63) / 64),
        rowMod_(static_cast<uint32_t>(st.R)) {
    std::fill_n(heads_, 2 * static_cast<size_t>(cols_) * kNearHeads, kNoPosition);
    std::fill_n(idxHeads_, 2 * kDictHeads, kNoSlot);
  }

  int32_t Run(uint8_t* output);

 private:
  struct Choice {
    Kind kind = Kind::kLiteral;
    int32_t len = 1;
    int32_t gain = 0;
    int32_t code = 0;  // dictionary slot or near distance code
    // Later candidates replace the choice only with a strictly greater gain.
    void Offer(Kind k, int32_t l, int32_t g, int32_t c = 0) {
      if (g > gain) *this = {k, l, g, c};
    }
  };

  // Bytes at or past the end count as 0 in hashes.
  uint32_t At(int64_t p) const { return p < st_.total ? st_.s[p] : 0; }
  static uint32_t NearHashOf(uint32_t b0, uint32_t b1) { return ((b0 << 5) + (b1 & 31)) & 1023; }
  // Of four bytes as loaded from memory.
  static uint32_t NearHash4Of(uint32_t v) { return v * 2654435761u >> 22; }
  uint32_t NearHash(int32_t p) const { return NearHashOf(At(p), At(p + 1)); }
  uint32_t NearHash4(int32_t p) const {
    uint32_t v;
    if (p + 4 <= st_.total) {
      std::memcpy(&v, st_.s + p, 4);
    } else {
      const uint8_t b[4] = {static_cast<uint8_t>(At(p)), static_cast<uint8_t>(At(p + 1)),
                            static_cast<uint8_t>(At(p + 2)),
                            static_cast<uint8_t>(At(int64_t{p} + 3))};
      std::memcpy(&v, b, 4);
    }
    return NearHash4Of(v);
  }
  uint32_t DictHash(int32_t p) const { return ((At(p) << 7) + (At(p + 1) & 127)) & 16383; }
  // Of four bytes inside the strip.
  uint32_t DictHash4(int32_t p) const {
    uint32_t v;
    std::memcpy(&v, st_.s + p, 4);
    return v * 2654435761u >> 18;
  }
  // The chain head of a copy of len bytes at p.
  uint16_t& DictHead(int32_t p, int32_t len) {
    return len >= 4 ? idxHeads4_[DictHash4(p)] : idxHeads_[DictHash(p)];
  }

  Choice Choose(int32_t pos);
  void OfferDictRepeat(int32_t pos, Choice& choice) const;
  void OfferNearCopy(int32_t pos, Choice& choice);
  int32_t NearCode(int32_t pos, int32_t q) const;
  void Emit(HAVBitWriter& out, int32_t pos, const Choice& choice);
  void RecordNearCopy(int32_t pos, int32_t len);
  void EnterPositions(int32_t from, int32_t count);

  const Strip st_;
  int32_t* heads_;
  int32_t* links_;
  int32_t* heads4_;
  int32_t* links4_;
  IdxEntry* idx_;
  uint16_t* idxHeads_;
  uint16_t* idxHeads4_;
  const int32_t reach_;
  const uint32_t ringMask_;
  const int32_t cols_;
  const FastMod rowMod_;
  int32_t nextInRow_ = 0;  // where the next position to enter is in its row
  int32_t idxNext_ = 0;
  int32_t idxCount_ = 0;
};

BestCoder::Choice BestCoder::Choose(int32_t pos) {
  Choice choice;
  if (st_.prev) {
    int32_t m = FrameCopyBytes(st_, pos);
    if (m >= 2) choice = {Kind::kFrameCopy, m, 8 * m - 12 - CountCost((m + 62) / 64)};
  }
  if (choice.len >= kHAVMaxCount * st_.bpp) return choice;
  if (int32_t r = RunBytes(st_, pos)) {
    choice.Offer(Kind::kRun, r, 8 * r - 14 - CountCostTail(r / st_.bpp) - 8 * (st_.bpp - 1));
  }
  if (choice.len > kHAVMaxCount) return choice;
  OfferDictRepeat(pos, choice);
  if (pos > 0) OfferNearCopy(pos, choice);
  if (pos >= st_.R) {
    int32_t m = Equal(st_.s + pos, st_.s + pos - st_.R, std::min(129, st_.total - pos));
    choice.Offer(Kind::kRowCopy, m, 8 * m - 12);
  }
  return choice;
}

void BestCoder::OfferDictRepeat(int32_t pos, Choice& choice) const {
  int32_t best = -1, bestLen = 0;
  const uint8_t* const here = st_.s + pos;
  // The first eight bytes are compared at once (a copy starts before pos,
  // so its eight bytes are inside the strip when pos's are).
  const bool word = st_.total - pos >= 8;
  uint64_t hereWord = 0;
  if (word) std::memcpy(&hereWord, here, 8);
  // Newest first, the longest match; the longer copies first.
  auto walk = [&](uint16_t e) {
    for (; e != kNoSlot; e = idx_[e].older) {
      const IdxEntry& entry = idx_[e];
      int32_t len = entry.length;
      if (len < choice.len || len <= bestLen || len > st_.total - pos) continue;
      const uint8_t* from = st_.s + entry.position;
      if (word) {
        uint64_t w;
        std::memcpy(&w, from, 8);
        const uint64_t x = w ^ hereWord;
        if (len <= 8) {
          if (FirstDiffer(x) >= len) best = e, bestLen = len;
          continue;
        }
        if (x != 0) continue;
      }
      if (from[len - 1] == here[len - 1] && std::memcmp(from, here, static_cast<size_t>(len)) == 0)
        best = e, bestLen = len;
    }
  };
  if (st_.total - pos >= 4) walk(idxHeads4_[DictHash4(pos)]);
  if (best < 0 && choice.len <= 3) walk(idxHeads_[DictHash(pos)]);
  if (best >= 0) choice.Offer(Kind::kDictRepeat, bestLen, 8 * bestLen - 12, best);
}

// Distance code of a near copy from q to pos, or -1 when it has none (rows
// narrower than 64 bytes can place q where no code reaches).
int32_t BestCoder::NearCode(int32_t pos, int32_t q) const {
  const int64_t R = st_.R;
  int64_t U = (pos - q + R - 65) / R;
  int64_t V = pos - U * R;
  int64_t d = q < V ? 64 * U + (q + 64 - V) : 64 * (U + 11) + (q - V);
  return d >= 0 && d <= 1535 ? static_cast<int32_t>(d) : -1;
}

void BestCoder::OfferNearCopy(int32_t pos, Choice& choice) {
  const int32_t most = std::min(kHAVMaxNearCopy, st_.total - pos);
  int32_t c = std::max(choice.len, 2) - 1;  // a candidate must match more
  if (c >= most) return;
  const uint32_t hash = NearHash(pos);
  // Without four real bytes at pos, c stays below 3.
  const uint32_t hash4 = c >= 3 || most >= 4 ? NearHash4(pos) : 0;
  // The first column comes from pos - 64 as an unsigned number.
  const int32_t from = static_cast<int32_t>(rowMod_(static_cast<uint32_t>(pos - 64)) / 64);
  const int32_t to = static_cast<int32_t>(rowMod_(static_cast<uint32_t>(pos + 63)) / 64);
  // Truncating: negative below row 0's 64th byte.
  const int32_t windowStart =
      pos >= 64 ? static_cast<int32_t>(rowMod_(static_cast<uint32_t>(pos - 64)))
                : -static_cast<int32_t>(rowMod_(static_cast<uint32_t>(64 - pos)));
  // Chains run newest first and end below the last twelve rows.
  const int32_t oldest = std::max(pos - reach_, 0);
  const uint8_t* const here = st_.s + pos;
  const bool word = st_.total - pos >= 8;
  uint64_t hereWord = 0;
  if (word) std::memcpy(&hereWord, here, 8);
  int32_t bestQ = -1, bestCode = 0;
  for (int32_t col = from;; col = (col + 1) % cols_) {
    // Once a candidate must match four bytes, the four-byte chain holds
    // every one that can, in the same order.
    bool four = c >= 3;
    int32_t q = four ? heads4_[static_cast<size_t>(col) * kNearHeads + hash4]
                     : heads_[static_cast<size_t>(col) * kNearHeads + hash];
    for (; q >= oldest && c < most;
         q = (four ? links4_ : links_)[static_cast<uint32_t>(q) & ringMask_]) {
      // A candidate must match bytes 0..c; the first eight at once.
      const uint8_t* const there = st_.s + q;
      if (word) {
        uint64_t w;
        std::memcpy(&w, there, 8);
        if (const uint64_t x = w ^ hereWord) {
          if (FirstDiffer(x) <= c) continue;
        } else if (c >= 8 && (there[c] != here[c] ||
                              std::memcmp(there + 8, here + 8, static_cast<size_t>(c - 8)) != 0)) {
          continue;
        }
      } else {
        int32_t i = c;
        while (i >= 0 && there[i] == here[i]) --i;
        if (i >= 0) continue;
      }
      // The remainder truncates: below the window start only a whole
      // number of rows lands in it (at 0).
      const int32_t d = q - windowStart;
      if (d >= 0 ? rowMod_(static_cast<uint32_t>(d)) > 127
                 : rowMod_(static_cast<uint32_t>(-d)) != 0)
        continue;
      // Bytes 0..c match, so q beats the best so far.
      const int32_t code = NearCode(pos, q);
      if (code >= 0) {
        c = Equal(st_.s + q, st_.s + pos, most), bestQ = q, bestCode = code;
        // q itself is in the four-byte chain when it matches four bytes.
        four = four || c >= 4;
      }
    }
    if (col == to || c >= most) break;
  }
  if (bestQ >= 0) choice.Offer(Kind::kNearCopy, c, 8 * c - 14 - CountCostTail(c), bestCode);
}

void BestCoder::Emit(HAVBitWriter& out, int32_t pos, const Choice& choice) {
  const int32_t len = choice.len;
  switch (choice.kind) {
    case Kind::kLiteral: out.put(0x300 | st_.s[pos], 10); break;
    case Kind::kRun:
      out.put(0, 4);
      PutPixel(out, st_.s + pos, st_.bpp);
      out.putCount(len / st_.bpp);
      break;
    case Kind::kRowCopy: out.put(254 + len, 12); break;
    case Kind::kFrameCopy:
      if (len <= 65) {
        out.put(382 + len, 12);
      } else {
        out.put(448 + (len - 66) % 64, 12);
        out.putCount((len + 62) / 64);
      }
      break;
    case Kind::kDictRepeat: out.put(512 + choice.code, 12); break;
    case Kind::kNearCopy:
      out.put(1536 + choice.code, 12);
      out.putCount(len);
      break;
  }
}

// Near copies are entered in emission order; the slot number is what a
// later dictionary repeat names.
void BestCoder::RecordNearCopy(int32_t pos, int32_t len) {
  const uint16_t slot = static_cast<uint16_t>(idxNext_);
  if (idxCount_ == kDictSlots) {
    const IdxEntry& old = idx_[slot];
    if (old.newer == kNoSlot)
      DictHead(static_cast<int32_t>(old.position), old.length) = kNoSlot;
    else
      idx_[old.newer].older = kNoSlot;
  } else {
    ++idxCount_;
  }
  uint16_t& head = DictHead(pos, len);
  idx_[slot] = {kNoSlot, head, static_cast<uint16_t>(len), static_cast<uint32_t>(pos)};
  if (head != kNoSlot) idx_[head].newer = slot;
  head = slot;
  idxNext_ = (idxNext_ + 1) % kDictSlots;
}

// Positions come in order from 0, so the place in the row is counted
// rather than divided out.
void BestCoder::EnterPositions(int32_t from, int32_t count) {
  assert(nextInRow_ == from % st_.R);
  for (int32_t p = from; p < from + count; ++p) {
    const size_t column = static_cast<size_t>(nextInRow_ / 64) * kNearHeads;
    const uint32_t slot = static_cast<uint32_t>(p) & ringMask_;
    uint32_t hash, hash4;
    if (p + 4 <= st_.total) {
      hash = NearHashOf(st_.s[p], st_.s[p + 1]);
      uint32_t v;
      std::memcpy(&v, st_.s + p, 4);
      hash4 = NearHash4Of(v);
    } else {
      hash = NearHash(p), hash4 = NearHash4(p);
    }
    int32_t& head = heads_[column + hash];
    links_[slot] = head;
    head = p;
    int32_t& head4 = heads4_[column + hash4];
    links4_[slot] = head4;
    head4 = p;
    if (++nextInRow_ == st_.R) nextInRow_ = 0;
  }
}

int32_t BestCoder::Run(uint8_t* output) {
  HAVBitWriter out(output);
  const uint8_t* limit = Budget(output, st_.total);
  int32_t pos = 0;
  for (;;) {
    const Choice choice = Choose(pos);
    Emit(out, pos, choice);
    if (choice.kind == Kind::kNearCopy) RecordNearCopy(pos, choice.len);
    if (pos + choice.len == st_.total) {
      out.put(448, 12);
      return out.flush();
    }
    CheckBudget(out, limit);
    EnterPositions(pos, choice.len);
    pos += choice.len;
  }
}

template <class T>
void AllocTable(Buffer<T>& table, int64_t count, const char* name) {
  table.resize(count);
  table.label("HAVCBest", name);
}

}  // namespace

int32_t HAVCFast(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool difference,
                 int32_t bytesPerPixel, int32_t rows, int32_t width) {
  MonName name("HAVCFast");
  int32_t result = 0;
  Monitored([&] {
    result = Fast_(MakeStrip(source, previous, difference, bytesPerPixel, rows, width), output);
  });
  return result;
}

int32_t HAVCBest(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool difference,
                 int32_t bytesPerPixel, int32_t rows, int32_t width) {
  MonName name("HAVCBest");
  int32_t result = 0;
  const Strip st = MakeStrip(source, previous, difference, bytesPerPixel, rows, width);
  Monitored([&] {
    BestTables t;
    AllocTable(t.nearHeads, 2 * int64_t{(st.R + 63) / 64} * kNearHeads, "ChFrs");
    AllocTable(t.nearLinks, 2 * NearRing(st), "ChTab");
    AllocTable(t.idxTab, kDictSlots * int64_t{sizeof(IdxEntry)} + 2 * kDictHeads * 2, "IdxTab");
    result = BestCoder(st, t).Run(output);
  });
  return result;
}

void HAVPredict(int32_t pixels, uint8_t* destination, const uint8_t* source) {
  // Byte minus the byte three before, which the compiler does in vectors.
  const int64_t bytes = int64_t{3} * pixels;
  for (int64_t i = 0; i < std::min<int64_t>(3, bytes); ++i) destination[i] = source[i];
  for (int64_t i = 3; i < bytes; ++i)
    destination[i] = static_cast<uint8_t>(source[i] - source[i - 3]);
}

}  // namespace kiv
