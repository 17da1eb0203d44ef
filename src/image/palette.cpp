#include "image/palette.h"

#include <bit>
#include <climits>
#include <cstring>

#include "image/image_op.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

PalQuant* gQuant = nullptr;

static_assert(sizeof(PalQuant) == 3158800);

inline int32_t CellAt(int r, int g, int b) { return r | g << 6 | b << 12; }

// Calls f(cellValue&, r, g, b) for every cell of the box.
template <class F>
void ForEachCell(PalQuant& q, const PalBox& box, F&& f) {
  for (int b = box.bMin; b <= box.bMax; ++b)
    for (int g = box.gMin; g <= box.gMax; ++g)
      for (int r = box.rMin; r <= box.rMax; ++r) f(q.cells[CellAt(r, g, b)], r, g, b);
}

bool AnyOccupied(const PalQuant& q, int r0, int r1, int g0, int g1, int b0, int b1) {
  for (int b = b0; b <= b1; ++b)
    for (int g = g0; g <= g1; ++g)
      for (int r = r0; r <= r1; ++r)
        if (q.cells[CellAt(r, g, b)] != -1) return true;
  return false;
}

// Moves lo up and hi down to the first and last coordinates whose slab
// holds an occupied cell; a bound whose scan finds none stays.
template <class Slab>
void ShrinkAxis(int32_t& lo, int32_t& hi, Slab&& occupied) {
  for (int v = lo; v <= hi; ++v)
    if (occupied(v)) {
      lo = v;
      break;
    }
  for (int v = hi; v >= lo; --v)
    if (occupied(v)) {
      hi = v;
      break;
    }
}

void Shrink(PalQuant& q, PalBox& x) {
  ShrinkAxis(x.rMin, x.rMax, [&](int r) { return AnyOccupied(q, r, r, x.gMin, x.gMax, x.bMin, x.bMax); });
  ShrinkAxis(x.gMin, x.gMax, [&](int g) { return AnyOccupied(q, x.rMin, x.rMax, g, g, x.bMin, x.bMax); });
  ShrinkAxis(x.bMin, x.bMax, [&](int b) { return AnyOccupied(q, x.rMin, x.rMax, x.gMin, x.gMax, b, b); });
  x.dR = x.rMax - x.rMin;
  x.dG = x.gMax - x.gMin;
  x.dB = x.bMax - x.bMin;
  x.splittable = x.dR > 0 || x.dG > 0 || x.dB > 0;
  x.extent = 2 * x.dR * x.dR + 3 * x.dG * x.dG + x.dB * x.dB;
  x.occupied = 0;
  ForEachCell(q, x, [&](int32_t& c, int, int, int) { x.occupied += c != -1; });
}

// While few boxes exist the one with the most distinct colours is split,
// later the one with the largest weighted extent; -1 when none qualifies.
int ChooseBox(const PalQuant& q) {
  bool byColours = 2 * q.boxCount <= q.maxColours;
  int best = -1;
  int32_t bestValue = 0;
  for (int i = 0; i < q.boxCount; ++i) {
    const PalBox& x = q.boxes[i];
    if (!x.splittable) continue;
    int32_t v = byColours ? x.occupied : x.extent;
    if (v > bestValue) best = i, bestValue = v;
  }
  return best;
}

void SplitBox(PalQuant& q, int a) {
  int c = q.boxCount++;
  q.boxes[c] = q.boxes[a];
  PalBox& lo = q.boxes[a];
  PalBox& hi = q.boxes[c];
  if (lo.dB > lo.dR && lo.dB > lo.dG) {
    lo.bMax = (lo.bMin + lo.bMax) / 2;
    hi.bMin = lo.bMax + 1;
  } else if (lo.dG >= lo.dR) {
    lo.gMax = (lo.gMin + lo.gMax) / 2;
    hi.gMin = lo.gMax + 1;
  } else {
    lo.rMax = (lo.rMin + lo.rMax) / 2;
    hi.rMin = lo.rMax + 1;
  }
  Shrink(q, lo);
  Shrink(q, hi);
}

void MedianCut(PalQuant& q) {
  q.boxCount = 1;
  q.boxes[0] = PalBox{0, 63, 0, 63, 0, 63, 0, 0, 0, 0, 0, 0};
  Shrink(q, q.boxes[0]);
  while (q.boxCount < q.maxColours) {
    int a = ChooseBox(q);
    if (a < 0) break;
    SplitBox(q, a);
  }
}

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

// Each box's colour is the count-weighted mean of its cells' colours; every
// cell of the box, counted or not, becomes the box's index.
void BoxColours(PalQuant& q) {
  for (int i = 0; i < q.boxCount; ++i) {
    double n = 0, sum[3] = {0, 0, 0};
    ForEachCell(q, q.boxes[i], [&](int32_t& c, int r, int g, int b) {
      if (c != -1) {
        double count = double(c) + 1, mean[3];
        CellMean(q, CellAt(r, g, b), mean);
        n += count;
        for (int k = 0; k < 3; ++k) sum[k] += count * mean[k];
      }
      c = i;
    });
    if (n == 0) continue;
    for (double& v : sum) v /= n;
    SetEntry(q, i, sum);
  }
}

// Fewer occupied cells than entries: one entry per cell.
void DirectPalette(PalQuant& q) {
  int32_t k = 0;
  for (int32_t i = 0; i < kPalCells; ++i) {
    if (q.cells[i] == -1) continue;
    double mean[3];
    CellMean(q, i, mean);
    SetEntry(q, k, mean);
    q.cells[i] = k++;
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

}  // namespace

PalQuant* PalWorking() { return MemHolds(gQuant) ? gQuant : nullptr; }

PalQuant& PalWorking_() {
  PalQuant* q = PalWorking();
  if (!q) Raise(kErrImgFunction);
  return *q;
}

void PalInit() {
  MonName name("PalInit");
  if (PalWorking()) return;
  gQuant = nullptr;
  MemAlloc(gQuant, sizeof(PalQuant));
  MemName(gQuant, "PalInit", "quant");
}

void PalBegin() {
  MonName name("PalBegin");
  PalQuant& q = PalWorking_();
  std::memset(q.cells, 0xFF, sizeof q.cells);
  std::memset(q.shades, 0, sizeof q.shades);
  q.colourCount = 0;
}

void PalAdd(const Qimg& img) {
  if (img.bitsPerPixel != 8 && img.bitsPerPixel != 24) return;
  PalQuant& q = PalWorking_();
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

void PalReduce(int32_t n) {
  MonName name("PalReduce");
  PalQuant& q = PalWorking_();
  std::memset(q.palette, 255, sizeof q.palette);
  q.maxColours = ClampInt(n, 2, 256);
  q.colourCount = 0;
  for (int32_t c : q.cells) q.colourCount += c != -1;
  q.exactCount = ExactColours(q);
  if (q.exactCount <= q.maxColours) {
    ExactPalette(q);
  } else if (q.colourCount <= q.maxColours) {
    DirectPalette(q);
  } else {
    MedianCut(q);
    BoxColours(q);
  }
  BlackToZero(q);
}

void PalDone() {
  MonName name("PalDone");
  if (PalWorking()) MemFree(gQuant);
  gQuant = nullptr;
}

int32_t PalNearest(int32_t red, int32_t green, int32_t blue, const uint8_t (*palette)[3]) {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int i = 0; i < 256; ++i) {
    int64_t dg = 3 * (palette[i][1] - green);
    int64_t distance = dg * dg;
    if (distance > bestDistance) continue;
    int64_t dr = 2 * (palette[i][2] - red);
    int64_t db = palette[i][0] - blue;
    distance += dr * dr + db * db;
    if (distance < bestDistance) best = i, bestDistance = distance;
    if (bestDistance == 0) break;  // an exact entry; later ties lose anyway
  }
  return best;
}

}  // namespace kiv
