#include "platform/yuv_convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/task_team.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kiv {

namespace {

// Bands of a frame converted at once; a team has at most as many threads,
// since more would only cost waking them.
constexpr int32_t kBands = 8;

// BT.601 weights at 8 fractional bits, the integer form the video field has
// long used: every sum stays within 16 bits, so the loops below become
// vector code of 16-bit lanes. Each chroma row sums to zero, so that grey
// stays grey exactly.
struct Weights {
  int yr, yg, yb, yOffset;
  int ur, ug, ub;
  int vr, vg, vb;
};
constexpr Weights kLimited{66, 129, 25, 16, -38, -74, 112, 112, -94, -18};
constexpr Weights kFull{77, 150, 29, 0, -43, -85, 128, 128, -107, -21};
static_assert(kLimited.ur + kLimited.ug + kLimited.ub == 0 && kLimited.vr + kLimited.vg + kLimited.vb == 0);
static_assert(kFull.ur + kFull.ug + kFull.ub == 0 && kFull.vr + kFull.vg + kFull.vb == 0);
static_assert(kFull.yr + kFull.yg + kFull.yb == 256);

// A row as three planes: the work below then runs on contiguous arrays,
// which the compiler vectorises (on interleaved pixels it does not).
struct Planes {
  std::vector<uint16_t> b, g, r;
  explicit Planes(int width) : b(size_t(width)), g(size_t(width)), r(size_t(width)) {}
};

// Splits pixels [from, count) of a row, one at a time.
void SplitPixels(const uint8_t* s, int from, int count, uint16_t* b, uint16_t* g, uint16_t* r) {
  for (int x = from; x < count; ++x) {
    b[x] = s[3 * x];
    g[x] = s[3 * x + 1];
    r[x] = s[3 * x + 2];
  }
}

#if defined(__x86_64__)
// Sixteen pixels at a time: three byte shuffles gather each channel from
// the 48 bytes (compilers do not find this for stride-3 data).
__attribute__((target("ssse3"))) int SplitVector(const uint8_t* s, int count, uint16_t* b, uint16_t* g,
                                                 uint16_t* r) {
  const __m128i zero = _mm_setzero_si128();
  // For each channel, the byte of each of the three vectors that goes to
  // each of the 16 places (-1: none).
  alignas(16) static const int8_t kMasks[3][3][16] = {
      {{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}},
      {{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}},
      {{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
       {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}}};
  uint16_t* out[3] = {b, g, r};
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const uint8_t* p = s + 3 * x;
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    for (int c = 0; c < 3; ++c) {
      __m128i bytes = zero;
      for (int k = 0; k < 3; ++k)
        bytes = _mm_or_si128(
            bytes, _mm_shuffle_epi8(v[k], _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[c][k]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x + 8), _mm_unpackhi_epi8(bytes, zero));
    }
  }
  return x;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Splits a row of pixels, the last one repeated up to `width` columns.
void Split(const uint8_t* s, int sourceWidth, int width, Planes& p) {
  uint16_t* b = p.b.data();
  uint16_t* g = p.g.data();
  uint16_t* r = p.r.data();
  const int inside = std::min(sourceWidth, width);
  int done = 0;
#if defined(__x86_64__)
  if (HaveSsse3()) done = SplitVector(s, inside, b, g, r);
#endif
  SplitPixels(s, done, inside, b, g, r);
  for (int x = inside; x < width; ++x) b[x] = b[inside - 1], g[x] = g[inside - 1], r[x] = r[inside - 1];
}

void LumaRow(const Planes& p, int width, const Weights& w, uint8_t* __restrict out) {
  const uint16_t* __restrict b = p.b.data();
  const uint16_t* __restrict g = p.g.data();
  const uint16_t* __restrict r = p.r.data();
  const uint16_t yr = uint16_t(w.yr), yg = uint16_t(w.yg), yb = uint16_t(w.yb), offset = uint16_t(w.yOffset);
  for (int x = 0; x < width; ++x)
    out[x] = uint8_t((uint16_t(yr * r[x] + yg * g[x] + yb * b[x] + 128) >> 8) + offset);
}

// The mean of each block of (1 << shiftX) columns of p and of the row
// below it when the chroma is halved vertically, rounded, into p. The rows
// are added first: that loop is contiguous.
void Average(Planes& p, const Planes* below, int width, int chromaWidth, int shiftX) {
  const int shift = shiftX + (below ? 1 : 0);
  const uint16_t half = uint16_t(shift ? 1 << (shift - 1) : 0);
  std::vector<uint16_t>* planes[3] = {&p.b, &p.g, &p.r};
  for (int c = 0; c < 3; ++c) {
    uint16_t* a = planes[c]->data();
    if (below) {
      const uint16_t* __restrict d = (c == 0 ? below->b : c == 1 ? below->g : below->r).data();
      for (int x = 0; x < width; ++x) a[x] = uint16_t(a[x] + d[x]);
    }
    if (shiftX) {
      int x = 0;
#if defined(__x86_64__)
      // Pairs summed by a multiply-add with ones (stride-2 loops stay
      // scalar otherwise); each output lies at or before its inputs.
      const __m128i ones = _mm_set1_epi16(1), round = _mm_set1_epi16(int16_t(half));
      for (; x + 8 <= chromaWidth; x += 8) {
        const __m128i lo = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x)), ones);
        const __m128i hi = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 8)), ones);
        const __m128i sums = _mm_add_epi16(_mm_packs_epi32(lo, hi), round);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), _mm_srli_epi16(sums, shift));
      }
#endif
      for (; x < chromaWidth; ++x) a[x] = uint16_t((a[2 * x] + a[2 * x + 1] + half) >> shift);
    } else if (below) {
      for (int x = 0; x < chromaWidth; ++x) a[x] = uint16_t((a[x] + half) >> shift);
    }
  }
}

void ChromaRow(const Planes& p, int chromaWidth, const Weights& w, uint8_t* __restrict u, uint8_t* __restrict v) {
  const uint16_t* __restrict b = p.b.data();
  const uint16_t* __restrict g = p.g.data();
  const uint16_t* __restrict r = p.r.data();
  for (int x = 0; x < chromaWidth; ++x) {
    const int16_t sb = int16_t(b[x]), sg = int16_t(g[x]), sr = int16_t(r[x]);
    // The weighted sums reach +-32640; rounding them at once would pass
    // 16 bits, so they are halved first (the same result). Full-range
    // chroma of pure blue or red rounds up to 256: it is held at 255.
    const int16_t cu = int16_t((((int16_t(w.ur * sr + w.ug * sg + w.ub * sb) >> 1) + 64) >> 7) + 128);
    const int16_t cv = int16_t((((int16_t(w.vr * sr + w.vg * sg + w.vb * sb) >> 1) + 64) >> 7) + 128);
    u[x] = uint8_t(std::min<int16_t>(cu, 255));
    v[x] = uint8_t(std::min<int16_t>(cv, 255));
  }
}

}  // namespace

bool YuvTargetOf(AVPixelFormat format, uint8_t* const plane[], const int stride[], int width, int height,
                 YuvTarget& target) {
  int sx = 0, sy = 0;
  bool full = false;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: full = true; [[fallthrough]];
    case AV_PIX_FMT_YUV420P: sx = sy = 1; break;
    case AV_PIX_FMT_YUVJ422P: full = true; [[fallthrough]];
    case AV_PIX_FMT_YUV422P: sx = 1; break;
    case AV_PIX_FMT_YUVJ444P: full = true; [[fallthrough]];
    case AV_PIX_FMT_YUV444P: break;
    default: return false;
  }
  target = YuvTarget{{plane[0], plane[1], plane[2]}, {stride[0], stride[1], stride[2]}, width, height, sx, sy, full};
  return true;
}

void BgrToYuv(const uint8_t* top, ptrdiff_t step, int width, int height, const YuvTarget& t,
              int rowBegin, int rowEnd) {
  const Weights& w = t.fullRange ? kFull : kLimited;
  // Planes as wide as the chroma's columns cover, even when halved.
  const int planeWidth = t.width + t.chromaShiftX;
  const int chromaWidth = (t.width + t.chromaShiftX) >> t.chromaShiftX;
  Planes row(planeWidth), below(planeWidth);
  auto source = [&](int y) { return top + std::min(y, height - 1) * step; };
  for (int y = rowBegin; y < rowEnd; y += 1 + t.chromaShiftY) {
    Split(source(y), width, planeWidth, row);
    LumaRow(row, t.width, w, t.plane[0] + ptrdiff_t{y} * t.stride[0]);
    if (t.chromaShiftY) {
      Split(source(y + 1), width, planeWidth, below);
      if (y + 1 < t.height) LumaRow(below, t.width, w, t.plane[0] + ptrdiff_t{y + 1} * t.stride[0]);
    }
    Average(row, t.chromaShiftY ? &below : nullptr, planeWidth, chromaWidth, t.chromaShiftX);
    const int cy = y >> t.chromaShiftY;
    ChromaRow(row, chromaWidth, w, t.plane[1] + ptrdiff_t{cy} * t.stride[1], t.plane[2] + ptrdiff_t{cy} * t.stride[2]);
  }
}

namespace {

// fn(begin, end) over rows [0, rows): at once without a team, else in
// kBands bands whose bounds are even when `even`.
void InBands(TaskTeam* team, int rows, bool even, const std::function<void(int, int)>& fn) {
  if (!team) return fn(0, rows);
  auto edge = [&](int32_t k) {
    const int at = static_cast<int>(int64_t{rows} * k / kBands);
    return k == kBands ? rows : even ? at & ~1 : at;
  };
  std::vector<int32_t> codes;
  team->run(kBands, [&](int32_t i) { fn(edge(i), edge(i + 1)); }, codes);
}

}  // namespace

std::unique_ptr<TaskTeam> YuvTeam(int32_t threads) {
  if (threads <= 1) return nullptr;
  return std::make_unique<TaskTeam>(std::min(threads, kBands));
}

void BgrToYuvOnTeam(const uint8_t* top, ptrdiff_t step, int width, int height, const YuvTarget& t,
                    TaskTeam* team) {
  InBands(team, t.height, true, [&](int begin, int end) { BgrToYuv(top, step, width, height, t, begin, end); });
}

bool IsPackedTarget(AVPixelFormat format) { return format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_BGR0; }

namespace {

#if defined(__x86_64__)
// Four pixels (BGR0) or five (RGB24) a shuffle; the 16 bytes read and
// written stay inside the rows, since six pixels are left.
template <bool kFour>
__attribute__((target("ssse3"))) int PackVector(const uint8_t* s, int width, uint8_t* d) {
  alignas(16) static const int8_t kMask[2][16] = {
      {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15},
      {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1}};
  constexpr int kStep = kFour ? 4 : 5;
  constexpr int kOut = kFour ? 4 : 3;
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask[kFour ? 1 : 0]));
  const __m128i opaque = _mm_set1_epi32(kFour ? static_cast<int>(0xFF000000u) : 0);
  int x = 0;
  for (; x + 6 <= width; x += kStep) {
    __m128i v =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x)), mask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + kOut * x), _mm_or_si128(v, opaque));
  }
  return x;
}
#endif

template <bool kFour>
void PackRow(const uint8_t* __restrict s, int width, int codedWidth, uint8_t* __restrict d) {
  constexpr int kOut = kFour ? 4 : 3;
  int x = 0;
#if defined(__x86_64__)
  if (HaveSsse3()) {
    x = PackVector<kFour>(s, width, d);
    s += 3 * x;
    d += kOut * x;
  }
#endif
  for (; x < width; ++x, s += 3, d += kOut) {
    if constexpr (kFour) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    } else {
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
  for (int x = width; x < codedWidth; ++x, d += kOut) std::copy(d - kOut, d, d);
}

}  // namespace

void BgrToPackedOnTeam(const uint8_t* top, ptrdiff_t step, int width, int height, AVPixelFormat format,
                       uint8_t* out, int outStride, int codedWidth, int codedHeight, TaskTeam* team) {
  const bool four = format == AV_PIX_FMT_BGR0;
  auto rows = [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* s = top + std::min(y, height - 1) * step;
      uint8_t* d = out + ptrdiff_t{y} * outStride;
      if (four)
        PackRow<true>(s, width, codedWidth, d);
      else
        PackRow<false>(s, width, codedWidth, d);
    }
  };
  InBands(team, codedHeight, false, rows);
}

namespace {

// Where Cb and Cr start in packed planes.
std::array<size_t, 2> ChromaOffsets(int width, int height) {
  const size_t luma = size_t(width) * size_t(height);
  return {luma, luma + (PlanarBytes(width, height) - luma) / 2};
}

}  // namespace

PlanarPicture PlanarOf(const uint8_t* data, int width, int height, bool fullRange) {
  const auto [cb, cr] = ChromaOffsets(width, height);
  return PlanarPicture{{data, data + cb, data + cr}, width, height, fullRange};
}

YuvTarget PlanarTargetOf(uint8_t* data, int width, int height, bool fullRange) {
  const auto [cb, cr] = ChromaOffsets(width, height);
  return YuvTarget{{data, data + cb, data + cr},
                   {width, width / 2, width / 2},
                   width,
                   height,
                   1,
                   1,
                   fullRange};
}

namespace {

// One target row from a source row: column x of the target reads column
// min(x >> expand, width - 1).
void PlaneRow(const uint8_t* __restrict s, int width, int expand, uint8_t* __restrict d,
              int targetWidth) {
  const int inside = std::min(targetWidth, width << expand);
  if (expand == 0)
    std::memcpy(d, s, size_t(inside));
  else
    for (int x = 0; x < inside; ++x) d[x] = s[x >> expand];
  if (inside < targetWidth) std::memset(d + inside, d[inside - 1], size_t(targetWidth - inside));
}

}  // namespace

void PlanarToYuv(const PlanarPicture& p, const YuvTarget& t, int rowBegin, int rowEnd) {
  const int chromaWidth = p.width / 2, chromaHeight = p.height / 2;
  for (int y = rowBegin; y < rowEnd; ++y)
    PlaneRow(p.plane[0] + ptrdiff_t{std::min(y, p.height - 1)} * p.width, p.width, 0,
             t.plane[0] + ptrdiff_t{y} * t.stride[0], t.width);
  // The target's chroma rows that these luma rows cover.
  const int targetChromaWidth = (t.width + t.chromaShiftX) >> t.chromaShiftX;
  const int first = rowBegin >> t.chromaShiftY;
  const int last = (rowEnd + t.chromaShiftY) >> t.chromaShiftY;
  for (int cy = first; cy < last; ++cy) {
    // A target row at full height repeats the source row it shares.
    const int sourceRow = std::min(t.chromaShiftY ? cy : cy / 2, chromaHeight - 1);
    for (int c = 1; c < 3; ++c)
      PlaneRow(p.plane[c] + ptrdiff_t{sourceRow} * chromaWidth, chromaWidth, 1 - t.chromaShiftX,
               t.plane[c] + ptrdiff_t{cy} * t.stride[c], targetChromaWidth);
  }
}

void PlanarToYuvOnTeam(const PlanarPicture& p, const YuvTarget& t, TaskTeam* team) {
  InBands(team, t.height, t.chromaShiftY != 0,
          [&](int begin, int end) { PlanarToYuv(p, t, begin, end); });
}

namespace {

// Full to limited range in arithmetic the vectoriser takes (a table is
// looked up a byte at a time): (v * m + k) >> 11 gives every value of the
// rounded table, none of which lies halfway between two levels.
void ToLimited(uint8_t* __restrict p, size_t n, uint32_t m, uint32_t k) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t((p[i] * m + k) >> 11);
}
constexpr uint32_t kLumaM = 1759, kLumaK = 33775, kChromaM = 1799, kChromaK = 32895;

// Limited to full range, rounded: [0] luma, [1] chroma.
using FullRangeTables = std::array<std::array<uint8_t, 256>, 2>;
const FullRangeTables& ToFull() {
  static const FullRangeTables tables = [] {
    FullRangeTables t{};
    auto put = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int i = 0; i < 256; ++i) {
      t[0][size_t(i)] = put((i - 16) * 255.0 / 219.0);
      t[1][size_t(i)] = put(128 + (i - 128) * 255.0 / 224.0);
    }
    return t;
  }();
  return tables;
}

void ThroughTable(uint8_t* p, size_t n, const std::array<uint8_t, 256>& table) {
  for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

}  // namespace

void PlanarChangeRange(uint8_t* data, int width, int height, bool toFullRange) {
  const size_t luma = size_t(width) * size_t(height), chroma = PlanarBytes(width, height) - luma;
  if (!toFullRange) {
    ToLimited(data, luma, kLumaM, kLumaK);
    ToLimited(data + luma, chroma, kChromaM, kChromaK);
    return;
  }
  ThroughTable(data, luma, ToFull()[0]);
  ThroughTable(data + luma, chroma, ToFull()[1]);
}

void PlanarToBgr(const PlanarPicture& p, uint8_t* bgr) {
  const uint8_t* lumaTable = p.fullRange ? nullptr : ToFull()[0].data();
  const uint8_t* chromaTable = p.fullRange ? nullptr : ToFull()[1].data();
  auto full = [](const uint8_t* table, uint8_t v) { return table ? table[v] : v; };
  auto put = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  const int chromaWidth = p.width / 2;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x, bgr += 3) {
      const size_t at = size_t(y / 2) * size_t(chromaWidth) + size_t(x / 2);
      const double l = full(lumaTable, p.plane[0][size_t(y) * size_t(p.width) + size_t(x)]);
      const double cb = full(chromaTable, p.plane[1][at]) - 128.0;
      const double cr = full(chromaTable, p.plane[2][at]) - 128.0;
      bgr[0] = put(l + 1.772 * cb);
      bgr[1] = put(l - 0.344136 * cb - 0.714136 * cr);
      bgr[2] = put(l + 1.402 * cr);
    }
  }
}

}  // namespace kiv
