#include "platform/cinepak_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace kiv {
namespace {

// A decoder rebuilds red = Y + 2V, green = Y - U/2 - V, blue = Y + 2U from
// a 2x2 luma vector and its chroma pair. Summed over four pixels, the
// squared RGB error is about 3 per luma step, 17 per U step and 20 per V
// step, so vectors live in a space where chroma is scaled by the roots of
// those ratios: plain squared distances there are RGB errors / 3.
constexpr int kDims = 6;  // y0 y1 y2 y3 (2x2, row by row), u, v
constexpr float kScaleU = 2.3805F;
constexpr float kScaleV = 2.5820F;

constexpr int kBookSize = 256;
constexpr int kMaxStrips = 32;           // what decoders keep state for
constexpr int64_t kMaxBlocks = 3900000;  // keeps the worst frame within 24-bit lengths
constexpr int kMaxSamples = 1536;        // training vectors per codebook and strip
constexpr int kDefaultQuality = 7500;

// Bits a block costs in each mode: key frames spend one flag bit (V1/V4),
// inter frames one more (skip/coded).
constexpr float kBitsV1 = 9, kBitsV4 = 33, kBitsSkip = 1;
constexpr float kEntryBits = 48;

// Chunk and strip identifiers.
constexpr uint8_t kStripKey = 0x10, kStripInter = 0x11;
constexpr uint8_t kV4Full = 0x20, kV4Partial = 0x21, kV1Full = 0x22, kV1Partial = 0x23;
constexpr uint8_t kBlocksIntra = 0x30, kBlocksInter = 0x31, kBlocksV1Only = 0x32;

struct Vec {
  float c[kDims];
};

float Dist(const Vec& a, const Vec& b) {
  float s = 0;
  for (int d = 0; d < kDims; ++d) s += (a.c[d] - b.c[d]) * (a.c[d] - b.c[d]);
  return s;
}

using EntryBytes = std::array<uint8_t, kDims>;

EntryBytes ToBytes(const Vec& v) {
  EntryBytes b{};
  for (int d = 0; d < 4; ++d)
    b[d] = static_cast<uint8_t>(std::clamp(std::lround(v.c[d]), 0L, 255L));
  b[4] = static_cast<uint8_t>(
      static_cast<int8_t>(std::clamp(std::lround(v.c[4] / kScaleU), -128L, 127L)));
  b[5] = static_cast<uint8_t>(
      static_cast<int8_t>(std::clamp(std::lround(v.c[5] / kScaleV), -128L, 127L)));
  return b;
}

Vec FromBytes(const EntryBytes& b) {
  return Vec{{float(b[0]), float(b[1]), float(b[2]), float(b[3]),
              static_cast<int8_t>(b[4]) * kScaleU, static_cast<int8_t>(b[5]) * kScaleV}};
}

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

// The entries of one codebook laid out for a nearest-entry search eight at
// a time, sorted along the book's main axis: a query then scans outwards
// from its own place on the axis and stops where the distance along the
// axis alone exceeds the best so far. Slots left over carry a norm no
// distance reaches.
struct Search {
  static constexpr int kChunks = kBookSize / 8;
  int chunks = 0;
  float axis[kDims];
  alignas(32) float c[kDims][kBookSize];
  alignas(32) float norm[kBookSize];
  float low[kChunks], high[kChunks];  // each chunk's span along the axis
  uint8_t entry[kBookSize];           // the book index of each slot

  void Build(const Vec* entries, const uint8_t* usable, int n);
};

// The direction of largest spread of the entries (a few power iterations
// on the covariance of every (m / 64)-th of them); luma when they do not
// spread.
void MainAxis(const Vec* entries, const int* order, int m, float axis[kDims]) {
  float mean[kDims] = {}, cov[kDims][kDims] = {};
  const int step = std::max(m / 64, 1);
  int used = 0;
  for (int i = 0; i < m; i += step, ++used)
    for (int d = 0; d < kDims; ++d) mean[d] += entries[order[i]].c[d];
  for (float& v : mean) v /= float(std::max(used, 1));
  for (int i = 0; i < m; i += step) {
    float x[kDims];
    for (int d = 0; d < kDims; ++d) x[d] = entries[order[i]].c[d] - mean[d];
    for (int d = 0; d < kDims; ++d)
      for (int e = d; e < kDims; ++e) cov[d][e] += x[d] * x[e];
  }
  for (int d = 0; d < kDims; ++d)
    for (int e = 0; e < d; ++e) cov[d][e] = cov[e][d];
  // Mostly luma, and of unit length as the search's bound needs.
  float v[kDims] = {0.49507F, 0.49507F, 0.49507F, 0.49507F, 0.09901F, 0.09901F};
  for (int iteration = 0; iteration < 8; ++iteration) {
    float w[kDims] = {}, length = 0;
    for (int d = 0; d < kDims; ++d)
      for (int e = 0; e < kDims; ++e) w[d] += cov[d][e] * v[e];
    for (float x : w) length += x * x;
    if (!(length > 1e-12F)) break;
    length = 1 / std::sqrt(length);
    for (int d = 0; d < kDims; ++d) v[d] = w[d] * length;
  }
  std::copy(v, v + kDims, axis);
}

void Search::Build(const Vec* entries, const uint8_t* usable, int n) {
  int order[kBookSize], m = 0;
  for (int j = 0; j < n; ++j)
    if (!usable || usable[j]) order[m++] = j;
  MainAxis(entries, order, m, axis);
  // Sorted as 64-bit keys: the place along the axis in bits that order
  // like the floats, the index below.
  float along[kBookSize];
  uint64_t keys[kBookSize];
  for (int i = 0; i < m; ++i) {
    const Vec& v = entries[order[i]];
    float p = 0;
    for (int d = 0; d < kDims; ++d) p += axis[d] * v.c[d];
    uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits = bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    along[order[i]] = p;
    keys[i] = uint64_t(bits) << 32 | uint32_t(order[i]);
  }
  std::sort(keys, keys + m);
  for (int i = 0; i < m; ++i) order[i] = static_cast<int>(keys[i] & 0xFFFFFFFFu);
  chunks = std::max((m + 7) / 8, 1);
  for (int slot = 0; slot < chunks * 8; ++slot) {
    bool real = slot < m;
    const Vec& v = entries[real ? order[slot] : 0];
    float s = 0;
    for (int d = 0; d < kDims; ++d) {
      c[d][slot] = real ? v.c[d] : 0;
      s += c[d][slot] * c[d][slot];
    }
    norm[slot] = real ? s : 3e37F;
    entry[slot] = static_cast<uint8_t>(real ? order[slot] : 0);
  }
  for (int k = 0; k < chunks; ++k) {
    int first = k * 8, last = std::max(std::min(first + 7, m - 1), first);
    low[k] = first < m ? along[order[first]] : 0;
    high[k] = first < m ? along[order[last]] : 0;
  }
}

// The thread sanitizer's run-time is not up yet when the loader runs the
// clones' resolver, which it instruments: one plain version under it.
#if defined(__SANITIZE_THREAD__)
#define KIV_SIMD_CLONES
#else
#define KIV_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

// The least of the eight lanes.
template <class V>
[[gnu::always_inline]] inline auto Least(const V& lanes) {
  V v = lanes;
  V w = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v = v < w ? v : w;
  w = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v = v < w ? v : w;
  w = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  v = v < w ? v : w;
  return v[0];
}

// The nearest entry found so far for one query, lane by lane.
struct Candidates {
  F8 best;
  I8 slot;
};

// |c|^2 - 2 x.c for the eight entries of chunk k, summed as a tree to keep
// the chain short, kept where it beats the candidates.
[[gnu::always_inline]] inline void Take(const Search& s, const Vec& x, int k, Candidates& c) {
  int j = k * 8;
  F8 n, e0, e1, e2, e3, e4, e5;
  std::memcpy(&n, s.norm + j, sizeof n);
  std::memcpy(&e0, s.c[0] + j, sizeof e0);
  std::memcpy(&e1, s.c[1] + j, sizeof e1);
  std::memcpy(&e2, s.c[2] + j, sizeof e2);
  std::memcpy(&e3, s.c[3] + j, sizeof e3);
  std::memcpy(&e4, s.c[4] + j, sizeof e4);
  std::memcpy(&e5, s.c[5] + j, sizeof e5);
  F8 partial = ((n + (-2 * x.c[0]) * e0) + ((-2 * x.c[1]) * e1 + (-2 * x.c[2]) * e2)) +
               (((-2 * x.c[3]) * e3 + (-2 * x.c[4]) * e4) + (-2 * x.c[5]) * e5);
  I8 less = partial < c.best;
  c.best = less ? partial : c.best;
  c.slot = less ? I8{0, 1, 2, 3, 4, 5, 6, 7} + j : c.slot;
}

// |x - c|^2 = |c|^2 - 2 x.c + |x|^2, eight entries at once, for four
// queries side by side so that their chains overlap. The chunk where a
// query falls on the axis and its two neighbours are always searched, with
// no branch to mispredict; farther chunks only while their span along the
// axis lies nearer to the query than the best distance found, which changes
// no answer since |x - c| is at least the distance along any unit axis.
[[gnu::always_inline]] inline void NearestFour(const Search& s, const Vec* const x[4], int index[4],
                                               float dist[4]) {
  constexpr int kQ = 4;
  float xx[kQ], px[kQ];
  int first[kQ];
  Candidates c[kQ];
#pragma GCC unroll 4
  for (int q = 0; q < kQ; ++q) {
    const float* v = x[q]->c;
    xx[q] =
        ((v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2] + v[3] * v[3])) + (v[4] * v[4] + v[5] * v[5]);
    px[q] = ((s.axis[0] * v[0] + s.axis[1] * v[1]) + (s.axis[2] * v[2] + s.axis[3] * v[3])) +
            (s.axis[4] * v[4] + s.axis[5] * v[5]);
    // The first chunk reaching the query along the axis (the last when
    // none does), and the window of three around it.
    int start = 0;
#pragma GCC unroll 5
    for (int step = Search::kChunks / 2; step > 0; step /= 2)
      start += start + step < s.chunks && s.high[start + step - 1] < px[q] ? step : 0;
    first[q] = std::max(std::min(start - 1, s.chunks - 3), 0);
    c[q] = Candidates{F8{} + 3.4e38F, I8{}};
  }
  const int window = std::min(3, s.chunks);
  for (int w = 0; w < window; ++w) {
#pragma GCC unroll 4
    for (int q = 0; q < kQ; ++q) Take(s, *x[q], first[q] + w, c[q]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < kQ; ++q) {
    float b = Least(c[q].best);  // without |x|^2
    for (int k = first[q] + window; k < s.chunks; ++k) {
      float gap = s.low[k] - px[q];
      if (gap > 0 && gap * gap - xx[q] >= b) break;
      Take(s, *x[q], k, c[q]);
      b = Least(c[q].best);
    }
    for (int k = first[q] - 1; k >= 0; --k) {
      float gap = px[q] - s.high[k];
      if (gap > 0 && gap * gap - xx[q] >= b) break;
      Take(s, *x[q], k, c[q]);
      b = Least(c[q].best);
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < kQ; ++q) {
    // The lowest slot among the lanes holding the least distance.
    float least = Least(c[q].best);
    I8 slots = c[q].best == least ? c[q].slot : I8{} + kBookSize;
    dist[q] = std::max(least + xx[q], 0.0F);
    index[q] = s.entry[Least(slots)];
  }
}

// The nearest entries of n queries and their squared distances.
KIV_SIMD_CLONES void NearestMany(const Search& s, const Vec* x, size_t n, int* index, float* dist) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Vec* four[4] = {x + i, x + i + 1, x + i + 2, x + i + 3};
    NearestFour(s, four, index + i, dist + i);
  }
  if (i == n) return;
  // The last few, the final query standing in for the missing ones.
  const Vec* four[4];
  int idx[4];
  float d[4];
  for (size_t q = 0; q < 4; ++q) four[q] = x + std::min(i + q, n - 1);
  NearestFour(s, four, idx, d);
  for (size_t q = 0; i + q < n; ++q) {
    index[i + q] = idx[q];
    dist[i + q] = d[q];
  }
}

struct Box {
  int begin, end, dim;
  float error;
  Vec mean;
};

// What training needs between frames, kept so that a frame allocates
// nothing once the first has sized it.
struct Scratch {
  Search search;
  std::vector<float> dist;
  std::vector<int> nearest, order, empty;
  std::vector<Vec> samples, queries, work, means;
  std::vector<Box> boxes;
};

// Median cut: the box of largest squared error is halved at the median of
// its widest dimension until there are k boxes; their means (in
// scratch.means) seed k-means.
void MedianCut(std::span<const Vec> samples, int k, Scratch& scratch) {
  std::vector<Vec>& work = scratch.work;
  work.assign(samples.begin(), samples.end());
  auto measure = [&](int begin, int end) {
    Box box{begin, end, 0, 0, {}};
    double sum[kDims] = {}, sq[kDims] = {};
    for (int i = begin; i < end; ++i) {
      for (int d = 0; d < kDims; ++d) {
        sum[d] += work[i].c[d];
        sq[d] += double(work[i].c[d]) * work[i].c[d];
      }
    }
    double n = end - begin, widest = -1;
    for (int d = 0; d < kDims; ++d) {
      box.mean.c[d] = float(sum[d] / n);
      double error = sq[d] - sum[d] * sum[d] / n;
      box.error += float(error);
      if (error > widest) {
        widest = error;
        box.dim = d;
      }
    }
    return box;
  };
  std::vector<Box>& boxes = scratch.boxes;
  boxes.clear();
  if (!work.empty()) boxes.push_back(measure(0, static_cast<int>(work.size())));
  while (static_cast<int>(boxes.size()) < k) {
    auto worst = std::max_element(boxes.begin(), boxes.end(),
                                  [](const Box& a, const Box& b) { return a.error < b.error; });
    if (worst == boxes.end() || worst->end - worst->begin < 2 || worst->error <= 0) break;
    Box box = *worst;
    int mid = box.begin + (box.end - box.begin) / 2;
    std::nth_element(work.begin() + box.begin, work.begin() + mid, work.begin() + box.end,
                     [d = box.dim](const Vec& a, const Vec& b) { return a.c[d] < b.c[d]; });
    *worst = measure(box.begin, mid);
    boxes.push_back(measure(mid, box.end));
  }
  scratch.means.clear();
  for (const Box& box : boxes) scratch.means.push_back(box.mean);
}

// A codebook as the decoder holds it for one strip.
struct Book {
  std::array<Vec, kBookSize> v{};
  std::array<EntryBytes, kBookSize> bytes{};
  std::array<uint8_t, kBookSize> valid{};
};

// Training cells over the slots of a book. A cell may move (and be sent)
// only when the distortion it saves pays for its bytes (entryCost, 0 on
// key frames where every entry is sent anyway).
struct Cells {
  std::array<Vec, kBookSize> v{};
  std::array<EntryBytes, kBookSize> bytes{};
  std::array<uint8_t, kBookSize> live{};
  std::array<uint8_t, kBookSize> moved{};
  int slots = 0;
};

struct Training {
  float sampleWeight;  // distortion units one sample's error stands for
  float entryCost;     // lambda * bits of one entry; 0 = free
};

// One k-means pass: each cell moves to the mean of its samples; cells left
// empty take the worst-fitting samples.
void LloydPass(std::span<const Vec> samples, Cells& cells, const Training& t, Scratch& scratch) {
  Search& search = scratch.search;
  std::vector<float>& dist = scratch.dist;
  std::vector<int>& nearest = scratch.nearest;
  search.Build(cells.v.data(), cells.live.data(), cells.slots);
  std::array<std::array<double, kDims>, kBookSize> sum{};
  std::array<int, kBookSize> count{};
  dist.resize(samples.size());
  nearest.resize(samples.size());
  NearestMany(search, samples.data(), samples.size(), nearest.data(), dist.data());
  for (size_t i = 0; i < samples.size(); ++i) {
    int j = nearest[i];
    count[j] += 1;
    for (int d = 0; d < kDims; ++d) sum[j][d] += samples[i].c[d];
  }
  std::vector<int>& empty = scratch.empty;
  empty.clear();
  for (int j = 0; j < cells.slots; ++j) {
    if (!cells.live[j] || count[j] == 0) {
      empty.push_back(j);
      continue;
    }
    Vec mean;
    for (int d = 0; d < kDims; ++d) mean.c[d] = float(sum[j][d] / count[j]);
    // Moving a cell to its mean saves count * |mean - old|^2.
    if (t.entryCost == 0 || t.sampleWeight * count[j] * Dist(mean, cells.v[j]) > t.entryCost) {
      cells.v[j] = mean;
      cells.moved[j] = 1;
    }
  }
  if (empty.empty()) return;
  std::vector<int>& order = scratch.order;
  order.resize(samples.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  size_t take = std::min(empty.size(), order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(take), order.end(),
                    [&](int a, int b) { return dist[a] > dist[b]; });
  for (size_t e = 0; e < take; ++e) {
    float gain = t.sampleWeight * dist[order[e]];
    if (gain <= 0 || gain <= t.entryCost) break;
    int j = empty[e];
    cells.v[j] = samples[order[e]];
    cells.live[j] = cells.moved[j] = 1;
  }
}

// At most kMaxSamples of n samples, one from each run of n / kMaxSamples
// at a varying place: a fixed place would see only one quarter of the
// blocks when the run is a multiple of four.
template <class Get>
void Subsample(size_t n, Get get, std::vector<Vec>& out) {
  size_t step = std::max<size_t>((n + kMaxSamples - 1) / kMaxSamples, 1);
  out.clear();
  uint32_t jitter = 0x9E3779B9u;
  for (size_t run = 0; run < n; run += step) {
    jitter = jitter * 1664525u + 1013904223u;
    out.push_back(get(std::min(n - 1, run + (jitter >> 16) % step)));
  }
}

void Put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  Put8(out, v >> 8);
  Put8(out, v);
}
void Put24At(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 16);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
  out[at + 2] = static_cast<uint8_t>(v);
}

// Flag bits, most significant first in 32-bit big-endian words, each word
// placed where the decoder will need its first bit.
class FlagWriter {
 public:
  explicit FlagWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bit(bool set) {
    if (used_ == 32) {
      word_ = out_.size();
      out_.insert(out_.end(), 4, 0);
      used_ = 0;
    }
    if (set) out_[word_ + used_ / 8] |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
  }

 private:
  std::vector<uint8_t>& out_;
  size_t word_ = 0;
  int used_ = 32;
};

// A chunk: id byte and 24-bit length including its 4-byte header.
class Chunk {
 public:
  Chunk(std::vector<uint8_t>& out, uint8_t id) : out_(out), start_(out.size()) {
    Put8(out, id);
    out.insert(out.end(), 3, 0);
  }
  ~Chunk() { Put24At(out_, start_ + 1, static_cast<uint32_t>(out_.size() - start_)); }

 private:
  std::vector<uint8_t>& out_;
  size_t start_;
};

enum Mode : uint8_t { kSkip, kV1, kV4 };

struct Plan {
  Mode mode;
  uint8_t index[4];
};

// One strip's codebooks on their way: the decoder's books, the trained
// cells, the entries the blocks use and where packing moves them.
struct StripCoding {
  Book* book1;
  Book* book4;
  Cells cells1, cells4;
  std::array<uint8_t, kBookSize> used1{}, used4{}, remap1{}, remap4{};
};

}  // namespace

struct CinepakEncoder::State {
  int32_t width, height, blocksWide, blocksHigh;
  int strips;
  float lambda;         // from the quality
  float rateScale = 1;  // from the data rate
  float frameLambda = 0;
  int bookSize;
  int32_t bytesPerFrame;
  bool started = false;
  std::vector<uint8_t> out;
  std::vector<Vec> v1, v4, recon;
  std::vector<float> within;
  std::array<Book, kMaxStrips> v1Books{}, v4Books{};
  // Scratch kept between frames.
  Scratch scratch;
  std::vector<int> coded, detail;
  std::vector<float> d1, ds;
  std::vector<Plan> plan;

  void Analyse(const uint8_t* rgb, ptrdiff_t stride);
  bool EncodeStrip(int strip, bool key);
  size_t StripHeader(bool key, int blockRows);
  void WriteSkippedStrip(int blockRows);
  void FindCodedBlocks(size_t begin, size_t end, bool key);
  void ChooseModes(StripCoding& c, bool key);
  void WriteBlocks(const StripCoding& c, size_t begin, size_t end, bool key);
  void TrainKey(std::span<const Vec> samples, Cells& cells);
  void TrainInter(std::span<const Vec> samples, float weight, const Book& book, Cells& cells);
  void WriteBook(const Cells& cells, const std::array<uint8_t, kBookSize>& used, bool key,
                 uint8_t fullId, uint8_t partialId);
  void Settle(Book& book, const Cells& cells, const std::array<uint8_t, kBookSize>& used, bool key,
              std::array<uint8_t, kBookSize>& remap);
};

namespace {

float LambdaFor(int32_t quality) {
  int32_t q = quality < 0 ? kDefaultQuality : std::min(quality, 10000);
  // Doubled every 10 points of the AVI scale down from 90, and falling
  // faster above it so that the best quality reaches the sizes of
  // libavcodec's encoder.
  return q <= 9000 ? 8.0F * std::exp2((9000 - q) / 1000.0F)
                   : 8.0F * std::exp2((9000 - q) * 3 / 1000.0F);
}

// Past the default quality the codebooks, not lambda, limit the fidelity:
// more strips give more of them.
int BlocksPerStripFor(int32_t quality) {
  int32_t q = quality < 0 ? kDefaultQuality : std::min(quality, 10000);
  return q <= kDefaultQuality ? 6400
                              : 6400 - (q - kDefaultQuality) * 4800 / (10000 - kDefaultQuality);
}

int BookSizeFor(int32_t quality) {
  int32_t q = quality < 0 ? kDefaultQuality : std::min(quality, 10000);
  return q >= 2500 ? kBookSize : 32 + q * (kBookSize - 32) / 2500;
}

}  // namespace

bool CinepakEncoder::Supports(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
         int64_t((width + 3) / 4) * ((height + 3) / 4) <= kMaxBlocks;
}

std::unique_ptr<CinepakEncoder> CinepakEncoder::Create(const CinepakSettings& settings) {
  if (!Supports(settings.width, settings.height)) return nullptr;
  auto s = std::make_unique<State>();
  s->width = settings.width;
  s->height = settings.height;
  s->blocksWide = (settings.width + 3) / 4;
  s->blocksHigh = (settings.height + 3) / 4;
  int64_t blocks = int64_t(s->blocksWide) * s->blocksHigh;
  int perStrip = BlocksPerStripFor(settings.quality);
  s->strips = static_cast<int>(std::clamp<int64_t>((blocks + perStrip - 1) / perStrip, 1,
                                                   std::min(kMaxStrips, s->blocksHigh)));
  s->lambda = LambdaFor(settings.quality);
  s->bookSize = BookSizeFor(settings.quality);
  s->bytesPerFrame = std::max(settings.bytesPerFrame, 0);
  s->v1.resize(blocks);
  s->within.resize(blocks);
  s->v4.resize(blocks * 4);
  s->recon.resize(blocks * 4);
  s->plan.resize(blocks);
  s->d1.resize(blocks);
  s->ds.resize(blocks);
  return std::unique_ptr<CinepakEncoder>(new CinepakEncoder(std::move(s)));
}

CinepakEncoder::CinepakEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
CinepakEncoder::~CinepakEncoder() = default;

namespace {

// Vectors of eight blocks side by side, one block a lane, from planes
// where pixel column 4 k + c of a row lies at c * phase + k.
struct EightBlocks {
  F8 quad[4][kDims];
  F8 mean[kDims];
  F8 spread;
};

[[gnu::always_inline]] inline void AnalyseEight(const float* luma, const float* blue,
                                                const float* red, size_t rowStride, size_t phase,
                                                EightBlocks& out) {
  out.spread = F8{};
  for (int d = 0; d < kDims; ++d) out.mean[d] = F8{};
  for (int q = 0; q < 4; ++q) {
    F8 sumU = {}, sumV = {}, sumY = {};
    for (int i = 0; i < 4; ++i) {
      size_t at =
          size_t((q >> 1) * 2 + (i >> 1)) * rowStride + size_t((q & 1) * 2 + (i & 1)) * phase;
      F8 y, u, v;
      std::memcpy(&y, luma + at, sizeof y);
      std::memcpy(&u, blue + at, sizeof u);
      std::memcpy(&v, red + at, sizeof v);
      out.quad[q][i] = y;
      sumY += y;
      sumU += u;
      sumV += v;
    }
    out.quad[q][4] = sumU * (kScaleU / 8);
    out.quad[q][5] = sumV * (kScaleV / 8);
    F8 meanY = sumY / 4;
    for (int i = 0; i < 4; ++i) out.spread += (out.quad[q][i] - meanY) * (out.quad[q][i] - meanY);
    out.mean[q] = meanY;
    out.mean[4] += out.quad[q][4] / 4;
    out.mean[5] += out.quad[q][5] / 4;
  }
  for (int q = 0; q < 4; ++q) {
    F8 du = out.quad[q][4] - out.mean[4], dv = out.quad[q][5] - out.mean[5];
    out.spread += du * du + dv * dv;
  }
}

// One row of blocks, eight blocks at a time: their pixels into small
// planes of luma and colour differences that stay in the first-level cache
// (the last column and row repeated to the padded size, columns sorted by
// their place in the block), then their vectors.
KIV_SIMD_CLONES void AnalyseRow(const uint8_t* const src[4], int width, int blocksWide, Vec* v4,
                                Vec* v1, float* within) {
  constexpr size_t kLanes = 8, kRow = 4 * kLanes;
  alignas(32) float luma[4 * kRow], blue[4 * kRow], red[4 * kRow];  // B - Y, R - Y
  EightBlocks e;
  for (int bx = 0; bx < blocksWide; bx += 8) {
    for (int r = 0; r < 4; ++r) {
      for (int i = 0; i < 32; ++i) {
        const uint8_t* p = src[r] + 3 * std::min(bx * 4 + i, width - 1);
        float red8 = p[0], green8 = p[1], blue8 = p[2];
        float l = (2.0F * red8 + 4.0F * green8 + blue8) * (1.0F / 7.0F);
        size_t at = r * kRow + size_t(i & 3) * kLanes + size_t(i >> 2);
        luma[at] = l;
        blue[at] = blue8 - l;
        red[at] = red8 - l;
      }
    }
    AnalyseEight(luma, blue, red, kRow, kLanes, e);
    for (int k = 0; k < 8 && bx + k < blocksWide; ++k) {
      size_t b = size_t(bx + k);
      for (int q = 0; q < 4; ++q)
        for (int d = 0; d < kDims; ++d) v4[b * 4 + q].c[d] = e.quad[q][d][k];
      for (int d = 0; d < kDims; ++d) v1[b].c[d] = e.mean[d][k];
      within[b] = e.spread[k];
    }
  }
}

}  // namespace

// Splits the frame into the vectors of its blocks: four V4 vectors (one
// per 2x2 quarter), the V1 vector of the quarter means, and what V1 loses
// whatever its entry (the spread of pixels around the quarter means).
void CinepakEncoder::State::Analyse(const uint8_t* rgb, ptrdiff_t stride) {
  for (int by = 0; by < blocksHigh; ++by) {
    const uint8_t* src[4];
    for (int r = 0; r < 4; ++r) src[r] = rgb + std::min(by * 4 + r, height - 1) * stride;
    size_t b = size_t(by) * blocksWide;
    AnalyseRow(src, width, blocksWide, &v4[b * 4], &v1[b], &within[b]);
  }
}

void CinepakEncoder::State::TrainKey(std::span<const Vec> samples, Cells& cells) {
  MedianCut(samples, bookSize, scratch);
  const std::vector<Vec>& seeds = scratch.means;
  cells = Cells{};
  cells.slots = static_cast<int>(seeds.size());
  for (int j = 0; j < cells.slots; ++j) {
    cells.v[j] = seeds[j];
    cells.live[j] = 1;
  }
  Training t{1, 0};
  for (int pass = 0; pass < 2; ++pass) LloydPass(samples, cells, t, scratch);
  for (int j = 0; j < cells.slots; ++j) {
    cells.moved[j] = cells.live[j];
    if (!cells.live[j]) continue;
    cells.bytes[j] = ToBytes(cells.v[j]);
    cells.v[j] = FromBytes(cells.bytes[j]);
  }
}

void CinepakEncoder::State::TrainInter(std::span<const Vec> samples, float weight, const Book& book,
                                       Cells& cells) {
  cells = Cells{};
  cells.slots = kBookSize;
  cells.v = book.v;
  cells.live = book.valid;
  cells.bytes = book.bytes;
  // One pass: the books go on from the frame before, so the passes of the
  // frames add up.
  Training t{weight, frameLambda * kEntryBits};
  LloydPass(samples, cells, t, scratch);
  for (int j = 0; j < cells.slots; ++j) {
    if (!cells.moved[j]) continue;
    EntryBytes bytes = ToBytes(cells.v[j]);
    if (book.valid[j] && bytes == book.bytes[j]) {
      cells.moved[j] = 0;
      cells.v[j] = book.v[j];
    } else {
      cells.bytes[j] = bytes;
      cells.v[j] = FromBytes(bytes);
    }
  }
}

// Writes the entries a strip sends: on key frames the used ones, packed to
// the front; on inter frames the moved ones that are used, behind flags.
void CinepakEncoder::State::WriteBook(const Cells& cells,
                                      const std::array<uint8_t, kBookSize>& used, bool key,
                                      uint8_t fullId, uint8_t partialId) {
  int last = -1;
  for (int j = 0; j < cells.slots; ++j)
    if (used[j] && (key || cells.moved[j])) last = j;
  if (last < 0) return;
  if (key) {
    Chunk chunk(out, fullId);
    for (int j = 0; j <= last; ++j)
      if (used[j]) out.insert(out.end(), cells.bytes[j].begin(), cells.bytes[j].end());
    return;
  }
  Chunk chunk(out, partialId);
  FlagWriter flags(out);
  for (int j = 0; j <= last; ++j) {
    bool send = used[j] && cells.moved[j];
    flags.Bit(send);
    if (send) out.insert(out.end(), cells.bytes[j].begin(), cells.bytes[j].end());
  }
}

// The book as the decoder holds it once the strip's entries are read: the
// sent entries, packed on key frames (remap gives their new places); the
// rest as they were.
void CinepakEncoder::State::Settle(Book& book, const Cells& cells,
                                   const std::array<uint8_t, kBookSize>& used, bool key,
                                   std::array<uint8_t, kBookSize>& remap) {
  int next = 0;
  for (int j = 0; j < cells.slots; ++j) {
    if (!used[j] || !cells.moved[j]) continue;
    int to = key ? next++ : j;
    remap[j] = static_cast<uint8_t>(to);
    book.bytes[to] = cells.bytes[j];
    book.v[to] = cells.v[j];
    book.valid[to] = 1;
  }
}

// A strip header, its length patched once the strip is written.
size_t CinepakEncoder::State::StripHeader(bool key, int blockRows) {
  size_t start = out.size();
  Put8(out, key ? kStripKey : kStripInter);
  out.insert(out.end(), 3, 0);
  Put16(out, 0);  // top 0: right below the strip before
  Put16(out, 0);
  Put16(out, uint32_t(blockRows) * 4);
  Put16(out, uint32_t(width));
  return start;
}

// A strip of every block skipped.
void CinepakEncoder::State::WriteSkippedStrip(int blockRows) {
  size_t start = StripHeader(false, blockRows);
  {
    Chunk chunk(out, kBlocksInter);
    FlagWriter flags(out);
    for (int b = 0; b < blockRows * blocksWide; ++b) flags.Bit(false);
  }
  Put24At(out, start + 1, static_cast<uint32_t>(out.size() - start));
}

// The blocks of [begin, end) worth coding: on inter frames, those that
// skipping does not serve better than any coding could.
void CinepakEncoder::State::FindCodedBlocks(size_t begin, size_t end, bool key) {
  coded.clear();
  for (size_t b = begin; b < end; ++b) {
    plan[b].mode = kSkip;
    if (!key) {
      float s = 0;
      for (int q = 0; q < 4; ++q) s += Dist(v4[b * 4 + q], recon[b * 4 + q]);
      ds[b] = s;
      if (s + frameLambda * kBitsSkip <=
          std::min(within[b] + frameLambda * (kBitsV1 + 1), frameLambda * (kBitsV4 + 1)))
        continue;
    }
    coded.push_back(static_cast<int>(b));
  }
}

// Trains the strip's codebooks on the coded blocks and gives each block the
// mode of least distortion + lambda * bits.
void CinepakEncoder::State::ChooseModes(StripCoding& c, bool key) {
  const float lambda = frameLambda;
  const float bitsV1 = kBitsV1 + (key ? 0 : 1), bitsV4 = kBitsV4 + (key ? 0 : 1);
  // V1: every coded block.
  Search& search = scratch.search;
  std::vector<Vec>& samples = scratch.samples;
  Subsample(
      coded.size(), [&](size_t i) { return v1[coded[i]]; }, samples);
  float weight = 4.0F * coded.size() / samples.size();
  if (key)
    TrainKey(samples, c.cells1);
  else
    TrainInter(samples, weight, *c.book1, c.cells1);
  search.Build(c.cells1.v.data(), c.cells1.live.data(), c.cells1.slots);
  std::vector<Vec>& queries = scratch.queries;
  std::vector<int>& nearest = scratch.nearest;
  std::vector<float>& dist = scratch.dist;
  queries.resize(coded.size());
  for (size_t i = 0; i < coded.size(); ++i) queries[i] = v1[coded[i]];
  nearest.resize(coded.size());
  dist.resize(coded.size());
  NearestMany(search, queries.data(), queries.size(), nearest.data(), dist.data());
  for (size_t i = 0; i < coded.size(); ++i) {
    int b = coded[i];
    plan[b].index[0] = static_cast<uint8_t>(nearest[i]);
    d1[b] = within[b] + 4 * dist[i];
  }
  // V4: the blocks V1 leaves with more error than the extra bits cost.
  detail.clear();
  for (int b : coded) {
    if (d1[b] > lambda * (bitsV4 - bitsV1) && (key || ds[b] > lambda * (bitsV4 - kBitsSkip)))
      detail.push_back(b);
  }
  if (!detail.empty()) {
    Subsample(
        detail.size() * 4, [&](size_t i) { return v4[size_t(detail[i / 4]) * 4 + i % 4]; },
        samples);
    weight = 4.0F * detail.size() / samples.size();
    if (key)
      TrainKey(samples, c.cells4);
    else
      TrainInter(samples, weight, *c.book4, c.cells4);
    search.Build(c.cells4.v.data(), c.cells4.live.data(), c.cells4.slots);
  }
  auto next = detail.begin();
  for (int b : coded) {
    float cost1 = d1[b] + lambda * bitsV1;
    float best = key ? cost1 : std::min(cost1, ds[b] + lambda * kBitsSkip);
    Plan& p = plan[b];
    p.mode = key || cost1 <= best ? kV1 : kSkip;
    if (next != detail.end() && *next == b) {
      ++next;
      int quad[4];
      float d[4];
      NearestMany(search, &v4[size_t(b) * 4], 4, quad, d);
      if (lambda * bitsV4 + ((d[0] + d[1]) + (d[2] + d[3])) < best) {
        p.mode = kV4;
        for (int q = 0; q < 4; ++q) p.index[q] = static_cast<uint8_t>(quad[q]);
      }
    }
    if (p.mode == kV1) c.used1[p.index[0]] = 1;
    if (p.mode == kV4)
      for (uint8_t j : p.index) c.used4[j] = 1;
  }
}

// The vectors chunk: per block its flags and indices; the reconstruction
// follows what the decoder will show.
void CinepakEncoder::State::WriteBlocks(const StripCoding& c, size_t begin, size_t end, bool key) {
  bool anyV4 = std::any_of(c.used4.begin(), c.used4.end(), [](uint8_t u) { return u != 0; });
  Chunk chunk(out, !key ? kBlocksInter : anyV4 ? kBlocksIntra : kBlocksV1Only);
  FlagWriter flags(out);
  for (size_t b = begin; b < end; ++b) {
    const Plan& p = plan[b];
    if (!key) flags.Bit(p.mode != kSkip);
    if (p.mode == kSkip) continue;
    if (!key || anyV4) flags.Bit(p.mode == kV4);
    Vec* r = &recon[b * 4];
    if (p.mode == kV1) {
      uint8_t j = c.remap1[p.index[0]];
      Put8(out, j);
      const Vec& e = c.book1->v[j];
      for (int q = 0; q < 4; ++q) r[q] = Vec{{e.c[q], e.c[q], e.c[q], e.c[q], e.c[4], e.c[5]}};
    } else {
      for (int q = 0; q < 4; ++q) {
        uint8_t j = c.remap4[p.index[q]];
        Put8(out, j);
        r[q] = c.book4->v[j];
      }
    }
  }
}

// Codes one strip; false when an inter strip changes nothing (all blocks
// skipped, no entries sent) and nothing was written.
bool CinepakEncoder::State::EncodeStrip(int strip, bool key) {
  const int rowBegin = strip * blocksHigh / strips, rowEnd = (strip + 1) * blocksHigh / strips;
  const size_t begin = size_t(rowBegin) * blocksWide, end = size_t(rowEnd) * blocksWide;
  FindCodedBlocks(begin, end, key);
  StripCoding c;
  c.book1 = &v1Books[strip];
  c.book4 = &v4Books[strip];
  if (key && strip > 0) {
    // Without the inter flag a decoder starts each strip from the codebooks
    // of the strip above.
    *c.book1 = v1Books[strip - 1];
    *c.book4 = v4Books[strip - 1];
  }
  if (!coded.empty()) ChooseModes(c, key);
  bool any = std::any_of(plan.begin() + ptrdiff_t(begin), plan.begin() + ptrdiff_t(end),
                         [](const Plan& p) { return p.mode != kSkip; });
  if (!key && !any) return false;

  size_t start = StripHeader(key, rowEnd - rowBegin);
  for (int j = 0; j < kBookSize; ++j) c.remap1[j] = c.remap4[j] = static_cast<uint8_t>(j);
  WriteBook(c.cells4, c.used4, key, kV4Full, kV4Partial);
  WriteBook(c.cells1, c.used1, key, kV1Full, kV1Partial);
  Settle(*c.book4, c.cells4, c.used4, key, c.remap4);
  Settle(*c.book1, c.cells1, c.used1, key, c.remap1);
  WriteBlocks(c, begin, end, key);
  Put24At(out, start + 1, static_cast<uint32_t>(out.size() - start));
  return true;
}

std::span<const uint8_t> CinepakEncoder::Encode(const uint8_t* rgb, ptrdiff_t stride, bool key) {
  State& s = *state_;
  key = key || !s.started;
  s.started = true;
  s.Analyse(rgb, stride);
  s.frameLambda = s.lambda * s.rateScale;
  std::vector<uint8_t>& out = s.out;
  out.assign(10, 0);
  out[0] = key ? 0 : 1;  // 1: each strip keeps its own codebooks
  out[4] = static_cast<uint8_t>(s.width >> 8);
  out[5] = static_cast<uint8_t>(s.width);
  out[6] = static_cast<uint8_t>(s.height >> 8);
  out[7] = static_cast<uint8_t>(s.height);
  int written = 0;
  size_t lastChange = out.size();
  for (int strip = 0; strip < s.strips; ++strip) {
    if (s.EncodeStrip(strip, key)) {
      written = strip + 1;
      lastChange = out.size();
    } else {
      // Skipped strips in the middle keep their place; trailing ones are
      // left out.
      s.WriteSkippedStrip((strip + 1) * s.blocksHigh / s.strips - strip * s.blocksHigh / s.strips);
    }
  }
  if (written == 0) {
    // Nothing changed: one strip one block row high, every block skipped.
    out.resize(10);
    s.WriteSkippedStrip(1);
    written = 1;
  } else {
    out.resize(lastChange);
  }
  out[8] = static_cast<uint8_t>(written >> 8);
  out[9] = static_cast<uint8_t>(written);
  Put24At(out, 1, static_cast<uint32_t>(out.size()));
  if (s.bytesPerFrame > 0) {
    // Steer lambda towards the data rate, a bounded step each frame.
    float ratio = float(out.size()) / float(s.bytesPerFrame);
    s.rateScale =
        std::clamp(s.rateScale * std::clamp(std::sqrt(ratio), 0.7F, 1.4F), 1.0F / 64, 64.0F);
  }
  return {out.data(), out.size()};
}

}  // namespace kiv
