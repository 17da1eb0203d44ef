#include "image/palette.h"

#include <climits>
#include <cstring>

#include "image/image_op.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

PalQuant* gQuant = nullptr;

static_assert(sizeof(PalQuant) == 1062668);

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

// Each box's colour is the count-weighted mean of its cells; every cell of
// the box, counted or not, becomes the box's index. The sums are 64-bit so
// that many large frames in one histogram cannot overflow them.
void BoxColours(PalQuant& q) {
  for (int i = 0; i < q.boxCount; ++i) {
    int64_t n = 0, nr = 0, ng = 0, nb = 0;
    ForEachCell(q, q.boxes[i], [&](int32_t& c, int r, int g, int b) {
      if (c != -1) {
        int64_t count = int64_t{c} + 1;
        n += count, nr += count * r, ng += count * g, nb += count * b;
      }
      c = i;
    });
    if (n == 0) continue;
    q.palette[i][0] = uint8_t(q.snap[4 * nb / n]);
    q.palette[i][1] = uint8_t(q.snap[4 * ng / n]);
    q.palette[i][2] = uint8_t(q.snap[4 * nr / n]);
  }
}

void DirectPalette(PalQuant& q) {
  int32_t k = 0;
  for (int32_t i = 0; i < kPalCells; ++i) {
    if (q.cells[i] == -1) continue;
    q.palette[k][0] = uint8_t(q.snap[4 * (i >> 12)]);
    q.palette[k][1] = uint8_t(q.snap[4 * ((i >> 6) & 63)]);
    q.palette[k][2] = uint8_t(q.snap[4 * (i & 63)]);
    q.cells[i] = k++;
  }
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
  q.colourCount = 0;
}

void PalAdd(const Qimg& img) {
  if (img.bitsPerPixel != 8 && img.bitsPerPixel != 24) return;
  PalQuant& q = PalWorking_();
  ImgRequirePixels_(img);
  auto count = [&q](int32_t cell) {
    int32_t& c = q.cells[cell];
    if (c != INT32_MAX) ++c;
  };
  const uint8_t* p = img.data;
  const size_t pixels = size_t(img.width) * size_t(img.height);
  if (img.bitsPerPixel == 24) {
    for (size_t i = 0; i < pixels; ++i, p += 3) count(PalCell(p[0], p[1], p[2]));
    return;
  }
  int32_t cellOf[256];
  for (int i = 0; i < 256; ++i)
    cellOf[i] = PalCell(img.palette[i][0], img.palette[i][1], img.palette[i][2]);
  for (size_t i = 0; i < pixels; ++i) count(cellOf[p[i]]);
}

void PalReduce(int32_t n) {
  MonName name("PalReduce");
  PalQuant& q = PalWorking_();
  std::memset(q.palette, 255, sizeof q.palette);
  q.maxColours = ClampInt(n, 2, 256);
  q.colourCount = 0;
  for (int32_t c : q.cells) q.colourCount += c != -1;
  for (int v = 0; v < 256; ++v) q.snap[v] = v < 4 ? 0 : v;
  if (q.maxColours < q.colourCount) {
    MedianCut(q);
    BoxColours(q);
  } else {
    DirectPalette(q);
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
  }
  return best;
}

}  // namespace kiv
