#include "image/palette.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstring>
#include <vector>

#include "image/image_op.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

static_assert(sizeof(PalQuant) == 3154704 + 8 + 256 + 1024 + 2048);

// The exact colour of a cell and one of its shades, blue, green, red.
void ShadeColour(int32_t cell, int shade, uint8_t out[3]) {
  out[0] = uint8_t(4 * (cell >> 12) + (shade >> 4));
  out[1] = uint8_t(4 * ((cell >> 6) & 63) + ((shade >> 2) & 3));
  out[2] = uint8_t(4 * (cell & 63) + (shade & 3));
}

// The mean of the exact colours seen in a cell, blue, green, red. Only which
// colours occur is known, not how often each does. Shade bit i holds red
// i & 3, green (i >> 2) & 3, blue i >> 4, so each low value of a component
// has one mask of shades.
void CellMean(const PalQuant& q, int32_t cell, double out[3]) {
  static constexpr uint64_t kMasks[3][3] = {
      {0x00000000FFFF0000, 0x0000FFFF00000000, 0xFFFF000000000000},  // blue 1, 2, 3
      {0x00F000F000F000F0, 0x0F000F000F000F00, 0xF000F000F000F000},  // green
      {0x2222222222222222, 0x4444444444444444, 0x8888888888888888},  // red
  };
  const uint64_t bits = q.shades[cell];
  const int n = std::popcount(bits);
  const double share = n ? 1.0 / n : 0.0;  // a count set without its colours: the base
  uint8_t base[3];
  ShadeColour(cell, 0, base);
  for (int k = 0; k < 3; ++k) {
    int low = 0;
    for (int v = 1; v <= 3; ++v) low += v * std::popcount(bits & kMasks[k][v - 1]);
    out[k] = base[k] + low * share;
  }
}

void SetEntry(PalQuant& q, int i, const double bgr[3]) {
  for (int k = 0; k < 3; ++k) q.palette[i][k] = uint8_t(ClampInt(int32_t(RoundEven(bgr[k])), 0, 255));
}

// A colour to cluster (an exact colour, or a cell's mean) in scaled
// coordinates (kPalScale times blue, green, red), so that plain squared
// distances compare colours.
struct Point {
  double x[3];
  double weight;  // pixels
  int32_t cell;
  uint8_t level[3];  // the colour's 8-bit levels, rounded down
};
using Points = std::vector<Point>;

// Up to this many exact colours each is a point of its own (the cell's
// pixels shared evenly among its colours, since only which occur is
// known); beyond it each cell is one point at the mean of its colours.
constexpr int32_t kExactPoints = 1 << 16;

void AddPoint(Points& points, const double bgr[3], double weight, int32_t cell) {
  Point p{{}, weight, cell, {}};
  for (int k = 0; k < 3; ++k) p.x[k] = kPalScale[k] * bgr[k], p.level[k] = uint8_t(bgr[k]);
  points.push_back(p);
}

Points Occupied(const PalQuant& q, bool exact) {
  Points points;
  points.reserve(size_t(exact ? q.exactCount : q.colourCount));
  for (int32_t i = 0; i < kPalCells; ++i) {
    if (q.cells[i] == -1) continue;
    const double pixels = double(q.cells[i]) + 1;
    uint64_t bits = q.shades[i];
    if (!exact || std::popcount(bits) < 2) {
      double mean[3];
      CellMean(q, i, mean);
      AddPoint(points, mean, pixels, i);
      continue;
    }
    const double share = pixels / std::popcount(bits);
    for (; bits != 0; bits &= bits - 1) {
      uint8_t colour[3];
      ShadeColour(i, std::countr_zero(bits), colour);
      const double bgr[3] = {double(colour[0]), double(colour[1]), double(colour[2])};
      AddPoint(points, bgr, share, i);
    }
  }
  return points;
}

// Weight, sums and sums of squares of a set of points.
struct Moments {
  int32_t points = 0;
  double weight = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  void Add(const Point& p) {
    ++points;
    weight += p.weight;
    for (int k = 0; k < 3; ++k) sum[k] += p.weight * p.x[k], squares[k] += p.weight * p.x[k] * p.x[k];
  }
  void Add(const Moments& m, double sign = 1) {
    points += int32_t(sign) * m.points;
    weight += sign * m.weight;
    for (int k = 0; k < 3; ++k) sum[k] += sign * m.sum[k], squares[k] += sign * m.squares[k];
  }
  double Error(int k) const { return weight > 0 ? std::max(0.0, squares[k] - sum[k] * sum[k] / weight) : 0; }
  double Error() const { return Error(0) + Error(1) + Error(2); }
};

// The cut of a box between two 8-bit levels of the component of largest
// squared error that leaves the least error in the two halves; a box whose
// colours share that level cannot be cut (error 0).
void PlanBox(const Points& points, PalBox& box) {
  Moments all;
  for (int32_t i = box.first; i < box.first + box.count; ++i) all.Add(points[size_t(i)]);
  box.weight = all.weight;
  box.error = 0;
  box.axis = 0;
  for (int k = 1; k < 3; ++k)
    if (all.Error(k) > all.Error(box.axis)) box.axis = k;
  Moments levels[256];
  for (int32_t i = box.first; i < box.first + box.count; ++i)
    levels[points[size_t(i)].level[box.axis]].Add(points[size_t(i)]);
  Moments low;
  double best = INFINITY;
  for (int v = 1; v < 256; ++v) {
    if (levels[v - 1].points == 0) continue;
    low.Add(levels[v - 1]);
    if (low.points == box.count) break;
    Moments high = all;
    high.Add(low, -1);
    const double left = low.Error() + high.Error();
    if (left < best) best = left, box.level = v;
  }
  if (best < INFINITY) box.error = all.Error();
}

// Splits box a at its planned cut into itself and a new last box.
void SplitBox(PalQuant& q, Points& points, int a) {
  PalBox& low = q.boxes[a];
  const auto begin = points.begin() + low.first;
  const int axis = low.axis, level = low.level;
  const auto middle =
      std::partition(begin, begin + low.count, [&](const Point& p) { return p.level[axis] < level; });
  const int32_t lowCount = int32_t(middle - begin);
  PalBox& high = q.boxes[q.boxCount++];
  high = PalBox{low.first + lowCount, low.count - lowCount, 0, 0, 0, 0};
  low.count = lowCount;
  PlanBox(points, low);
  PlanBox(points, high);
}

void MedianCut(PalQuant& q, Points& points) {
  q.boxCount = 1;
  q.boxes[0] = PalBox{0, int32_t(points.size()), 0, 0, 0, 0};
  PlanBox(points, q.boxes[0]);
  while (q.boxCount < q.maxColours) {
    int a = -1;
    for (int i = 0; i < q.boxCount; ++i)
      if (q.boxes[i].error > 0 && (a < 0 || q.boxes[i].error > q.boxes[a].error)) a = i;
    if (a < 0) break;
    SplitBox(q, points, a);
  }
}

// The nearest of up to 256 centres, lowest index on a tie: centres are
// visited outwards along their widest component from the query's place
// there, each side until that component alone is farther than the best.
class Nearest {
 public:
  Nearest(const double (*centres)[3], int count) : centres_(centres), count_(count) {
    double spread[3];
    for (int k = 0; k < 3; ++k) {
      double lo = INFINITY, hi = -INFINITY;
      for (int i = 0; i < count; ++i) lo = std::min(lo, centres[i][k]), hi = std::max(hi, centres[i][k]);
      spread[k] = hi - lo;
    }
    axis_ = int(std::max_element(spread, spread + 3) - spread);
    for (int i = 0; i < count; ++i) order_[i] = i;
    std::stable_sort(order_, order_ + count,
                     [&](int a, int b) { return centres[a][axis_] < centres[b][axis_]; });
    for (int i = 0; i < count; ++i) key_[i] = centres[order_[i]][axis_];
    for (int i = 0; i < count; ++i) {
      double closest = INFINITY;
      for (int j = 0; j < count; ++j)
        if (j != i) closest = std::min(closest, Distance(centres[i], centres[j]));
      alone_[i] = closest / 4;
    }
  }

  // guess, a likely answer (the last one), bounds the search from the start.
  int Find(const double x[3], int guess) const {
    int bestIndex = guess;
    double best = Distance(centres_[guess], x);
    // Nearer the guess than half the way to any other centre: no other
    // can be as near.
    if (best < alone_[guess]) return guess;
    const int start = int(std::lower_bound(key_, key_ + count_, x[axis_]) - key_);
    auto visit = [&](int i) {
      const double gap = key_[i] - x[axis_];
      if (gap * gap > best) return false;
      const double d = Distance(centres_[order_[i]], x);
      if (d < best || (d == best && order_[i] < bestIndex)) best = d, bestIndex = order_[i];
      return true;
    };
    for (int up = start, down = start - 1; up < count_ || down >= 0;) {
      if (up < count_ && !visit(up++)) up = count_;
      if (down >= 0 && !visit(down--)) down = -1;
    }
    return bestIndex;
  }

 private:
  static double Distance(const double* c, const double* x) {
    return (c[0] - x[0]) * (c[0] - x[0]) + (c[1] - x[1]) * (c[1] - x[1]) + (c[2] - x[2]) * (c[2] - x[2]);
  }
  const double (*centres_)[3];
  int count_, axis_;
  int order_[256];
  double key_[256];
  double alone_[256];  // a quarter of the squared distance to the closest other centre
};

// Lloyd's k-means over the colours, from the boxes' means: each colour goes
// to its nearest centre, each centre moves to the mean of its colours.
constexpr int kRefinePasses = 4;

void Refine(const Points& points, std::vector<uint8_t>& entries, double (*centres)[3], int count) {
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    const Nearest nearest(centres, count);
    std::vector<Moments> groups(static_cast<size_t>(count));
    for (size_t i = 0; i < points.size(); ++i) {
      entries[i] = uint8_t(nearest.Find(points[i].x, entries[i]));
      groups[entries[i]].Add(points[i]);
    }
    for (int i = 0; i < count; ++i)
      if (groups[i].weight > 0)
        for (int k = 0; k < 3; ++k) centres[i][k] = groups[i].sum[k] / groups[i].weight;
  }
}

// Median cut, refined; every counted cell then gets its nearest entry, or
// kPalShared when its colours have different nearest entries.
void ClusterPalette(PalQuant& q) {
  Points points = Occupied(q, q.exactCount <= kExactPoints);
  MedianCut(q, points);
  double centres[256][3];
  std::vector<uint8_t> entries(points.size());  // each point's entry
  for (int i = 0; i < q.boxCount; ++i) {
    Moments m;
    const PalBox& box = q.boxes[i];
    for (int32_t j = box.first; j < box.first + box.count; ++j) {
      m.Add(points[size_t(j)]);
      entries[size_t(j)] = uint8_t(i);
    }
    for (int k = 0; k < 3; ++k) centres[i][k] = m.sum[k] / m.weight;
  }
  Refine(points, entries, centres, q.boxCount);
  for (int i = 0; i < q.boxCount; ++i) {
    double bgr[3];
    for (int k = 0; k < 3; ++k) bgr[k] = centres[i][k] / kPalScale[k];
    SetEntry(q, i, bgr);
  }
  // The entries as they are stored, the unused ones included, as remapping
  // a colour never counted will see them.
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) centres[i][k] = double(kPalScale[k]) * q.palette[i][k];
  const Nearest nearest(centres, 256);
  for (const Point& p : points) q.cells[p.cell] = -1;
  for (size_t i = 0; i < points.size(); ++i) {
    int32_t& cell = q.cells[points[i].cell];
    const int32_t entry = nearest.Find(points[i].x, entries[i]);
    cell = cell == -1 || cell == entry ? entry : kPalShared;
  }
}

// Fewer exact colours than entries: one entry per colour, in cell order.
void ExactPalette(PalQuant& q) {
  int32_t k = 0;
  for (int32_t i = 0; i < kPalCells; ++i) {
    if (q.cells[i] == -1) continue;
    uint64_t bits = q.shades[i];
    q.cells[i] = std::popcount(bits) == 1 ? k : kPalShared;
    for (; bits != 0; bits &= bits - 1) ShadeColour(i, std::countr_zero(bits), q.palette[k++]);
  }
}

int32_t ExactColours(const PalQuant& q) {
  int32_t n = 0;
  for (int32_t i = 0; i < kPalCells; ++i)
    if (q.cells[i] != -1) n += std::popcount(q.shades[i]);
  return n;
}

void BlackToZero(PalQuant& q) {
  int32_t e = PalNearest(0, 0, 0, q.palette);
  if (e == 0) return;
  for (int c = 0; c < 3; ++c) std::swap(q.palette[0][c], q.palette[e][c]);
  for (int32_t& cell : q.cells) {
    if (cell == 0)
      cell = e;
    else if (cell == e)
      cell = 0;
  }
}

inline int64_t Scaled(int k, int32_t value) { return int64_t{kPalScale[k]} * value; }

int64_t EntryDistance(const uint8_t* a, const uint8_t* b) {
  int64_t d = 0;
  for (int k = 0; k < 3; ++k) d += (Scaled(k, a[k]) - Scaled(k, b[k])) * (Scaled(k, a[k]) - Scaled(k, b[k]));
  return d;
}

void MakeSearch(PalQuant& q) {
  int32_t spread[3];
  for (int k = 0; k < 3; ++k) {
    int32_t lo = 255, hi = 0;
    for (const auto& e : q.palette) lo = std::min<int32_t>(lo, e[k]), hi = std::max<int32_t>(hi, e[k]);
    spread[k] = int32_t(Scaled(k, hi - lo));
  }
  q.searchAxis = int32_t(std::max_element(spread, spread + 3) - spread);
  int order[256];
  for (int i = 0; i < 256; ++i) order[i] = i;
  std::stable_sort(order, order + 256,
                   [&](int a, int b) { return q.palette[a][q.searchAxis] < q.palette[b][q.searchAxis]; });
  for (int i = 0; i < 256; ++i) {
    q.searchOrder[i] = uint8_t(order[i]);
    q.searchKey[i] = int32_t(Scaled(q.searchAxis, q.palette[order[i]][q.searchAxis]));
    int64_t closest = INT64_MAX;
    for (int j = 0; j < 256; ++j)
      if (j != i) closest = std::min(closest, EntryDistance(q.palette[i], q.palette[j]));
    q.searchAlone[i] = closest;
  }
}

}  // namespace

// As PalNearest: least scaled distance, lowest index on a tie. Entries are
// visited outwards along the search axis from the colour's place there,
// each side until that component alone is farther than the best.
int32_t PalFind(const PalQuant& q, const uint8_t* bgr, int32_t guess) {
  int64_t best = EntryDistance(q.palette[guess], bgr);
  // Nearer the guess than half the way to any other entry: none is as near.
  if (4 * best < q.searchAlone[guess]) return guess;
  int32_t bestIndex = guess;
  const int32_t x = int32_t(Scaled(q.searchAxis, bgr[q.searchAxis]));
  const int start = int(std::lower_bound(q.searchKey, q.searchKey + 256, x) - q.searchKey);
  auto visit = [&](int i) {
    const int64_t gap = q.searchKey[i] - x;
    if (gap * gap > best) return false;
    const int e = q.searchOrder[i];
    const int64_t d = EntryDistance(q.palette[e], bgr);
    if (d < best || (d == best && e < bestIndex)) best = d, bestIndex = e;
    return true;
  };
  for (int up = start, down = start - 1; up < 256 || down >= 0;) {
    if (up < 256 && !visit(up++)) up = 256;
    if (down >= 0 && !visit(down--)) down = -1;
  }
  return bestIndex;
}

PaletteBuilder::PaletteBuilder() {
  MonName name("PalInit");
  quant_.resize(1);
  quant_.label("PaletteBuilder", "quant");
  std::memset(quant().palette, 255, sizeof quant().palette);
  MakeSearch(quant());
  begin();
}

void PaletteBuilder::begin() {
  PalQuant& q = quant();
  std::memset(q.cells, 0xFF, sizeof q.cells);
  std::memset(q.shades, 0, sizeof q.shades);
  q.colourCount = 0;
}

void PaletteBuilder::add(const Qimg& img) {
  if (img.bitsPerPixel != 8 && img.bitsPerPixel != 24) return;
  PalQuant& q = quant();
  ImgRequirePixels_(img);
  const uint8_t* p = img.data;
  const size_t pixels = size_t(img.width) * size_t(img.height);
  if (img.bitsPerPixel == 24) {
    for (size_t i = 0; i < pixels; ++i, p += 3) {
      int32_t cell = PalCell(p[0], p[1], p[2]);
      int32_t& c = q.cells[cell];
      if (c != INT32_MAX) ++c;
      q.shades[cell] |= uint64_t{1} << PalShade(p[0], p[1], p[2]);
    }
    return;
  }
  int64_t uses[256] = {};
  for (size_t i = 0; i < pixels; ++i) ++uses[p[i]];
  for (int i = 0; i < 256; ++i) {
    if (uses[i] == 0) continue;
    const uint8_t* bgr = img.palette[i];
    int32_t cell = PalCell(bgr[0], bgr[1], bgr[2]);
    int64_t c = int64_t{q.cells[cell]} + uses[i];  // from -1, n pixels make n - 1
    q.cells[cell] = c > INT32_MAX ? INT32_MAX : int32_t(c);
    q.shades[cell] |= uint64_t{1} << PalShade(bgr[0], bgr[1], bgr[2]);
  }
}

void PaletteBuilder::absorb(const PaletteBuilder& other) {
  PalQuant& q = quant();
  const PalQuant& o = other.quant();
  for (int32_t i = 0; i < kPalCells; ++i) {
    if (o.cells[i] == -1) continue;
    const int64_t c = int64_t{q.cells[i]} + o.cells[i] + 1;  // each n - 1 for n pixels
    q.cells[i] = c > INT32_MAX ? INT32_MAX : int32_t(c);
    q.shades[i] |= o.shades[i];
  }
}

PaletteTally::PaletteTally(int32_t parts) {
  for (int32_t i = 0; i < std::max(parts, 1); ++i) parts_.push_back(std::make_unique<Part>());
}

void PaletteTally::add(const Qimg& img) {
  // The first part free, or the last one once all are busy.
  for (size_t i = 0; i + 1 < parts_.size(); ++i) {
    std::unique_lock<std::mutex> guard(parts_[i]->lock, std::try_to_lock);
    if (guard.owns_lock()) {
      parts_[i]->builder.add(img);
      return;
    }
  }
  std::lock_guard<std::mutex> guard(parts_.back()->lock);
  parts_.back()->builder.add(img);
}

void PaletteTally::gather(PaletteBuilder& into) {
  for (const auto& part : parts_) {
    std::lock_guard<std::mutex> guard(part->lock);
    into.absorb(part->builder);
    part->builder.begin();
  }
}

void PaletteBuilder::reduce(int32_t n) {
  MonName name("PalReduce");
  PalQuant& q = quant();
  std::memset(q.palette, 255, sizeof q.palette);
  q.maxColours = ClampInt(n, 2, 256);
  q.colourCount = 0;
  for (int32_t c : q.cells) q.colourCount += c != -1;
  q.exactCount = ExactColours(q);
  if (q.exactCount <= q.maxColours) {
    ExactPalette(q);
  } else {
    ClusterPalette(q);
  }
  BlackToZero(q);
  MakeSearch(q);
  makeShadeCache();
}

// Pixels of a shared cell would search the palette each; a block per such
// cell keeps what its colours found.
void PaletteBuilder::makeShadeCache() {
  PalQuant& q = quant();
  int32_t blocks = 0;
  for (int32_t i = 0; i < kPalCells && blocks < kPalShadeBlocks; ++i)
    if (q.cells[i] == kPalShared) q.cells[i] = kPalShared - 1 - blocks++;
  shadeCache_.resize(int64_t{blocks} * 64);
  shadeCache_.label("PaletteBuilder", "shades");
  std::fill(shadeCache_.data(), shadeCache_.data() + int64_t{blocks} * 64, uint16_t{0xFFFF});
}

int32_t PalNearest(int32_t red, int32_t green, int32_t blue, const uint8_t (*palette)[3]) {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int i = 0; i < 256; ++i) {
    int64_t dg = kPalScale[1] * (palette[i][1] - green);
    int64_t distance = dg * dg;
    if (distance > bestDistance) continue;
    int64_t dr = kPalScale[2] * (palette[i][2] - red);
    int64_t db = kPalScale[0] * (palette[i][0] - blue);
    distance += dr * dr + db * db;
    if (distance < bestDistance) best = i, bestDistance = distance;
    if (bestDistance == 0) break;  // an exact entry; later ties lose anyway
  }
  return best;
}

}  // namespace kiv
