#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "image/image_op.h"
#include "image/palette.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

void RequireBytes(const Qimg& src, int bytesPerPixel) {
  ImgRequirePixels_(src);
  if (src.bytesPerPixel != bytesPerPixel) Raise(kErrImageOp);
}

// Gives dst room for src's pixels at 8 bits (a larger block is reused) and
// the new palette. Returns the pixel count.
size_t PrepareTarget(const Qimg& src, Qimg& dst, const PalQuant& q, const char* operation,
                     const char* label) {
  const int32_t width = src.width, height = src.height;
  const size_t pixels = size_t(width) * size_t(height);
  if (!ImgValid(dst) || size_t(dst.size) < pixels) {
    ImgAlloc(dst, width, height, 8);
    ImgName(dst, operation, label);
  }
  ImgSetSize(dst, width, height, 8);
  std::memcpy(dst.palette, q.palette, sizeof dst.palette);
  return pixels;
}

// How much of a pixel's error passes on, by its size (index e + 255).
// PSNR counts every pixel alike, so passing errors on costs it what the
// smoother look gains: errors of a level or two (the palette already fits
// there) and large ones (edges, where diffusion only smears) pass on less.
struct Damping {
  int16_t table[511];
  Damping() {
    for (int e = 0; e <= 255; ++e) {
      const int v = std::max(0, std::min(e - 1, 48 - e));
      table[255 + e] = int16_t(v);
      table[255 - e] = int16_t(-v);
    }
  }
};

inline uint8_t Level(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

const Damping& Tables() {
  static const Damping tables;
  return tables;
}

// The entry of a colour whose cell value is index: a cell shared by several
// exact entries is looked up in the palette, where the exact entry is
// nearest.
inline uint8_t EntryOf(const PalQuant& q, int32_t index, const uint8_t* bgr) {
  if (index == kPalShared) return static_cast<uint8_t>(PalFind(q, bgr, 0));
  return index == -1 ? 255 : static_cast<uint8_t>(index);
}

// The cell value of a colour. A cell never counted (a colour the palette
// pass did not see, or one dithering made) gets the entry nearest its
// middle on first use: the same value whichever colour or frame comes
// first, so frames remapped on several threads agree.
inline int32_t CachedNearest(PalQuant& q, const uint8_t* bgr) {
  const int32_t index = PalCell(bgr[0], bgr[1], bgr[2]);
  std::atomic_ref<int32_t> cell(q.cells[index]);
  int32_t value = cell.load(std::memory_order_relaxed);
  if (value == -1) {
    const uint8_t middle[3] = {uint8_t(4 * (index >> 12) + 2), uint8_t(4 * ((index >> 6) & 63) + 2),
                               uint8_t(4 * (index & 63) + 2)};
    value = PalFind(q, middle, 0);
    cell.store(value, std::memory_order_relaxed);
  }
  return value;
}

}  // namespace

void PaletteBuilder::remap24(Qimg& src, Qimg& dst) {
  RequireBytes(src, 3);
  PendingDestination pending;  // emptied should the remap fail from here on
  if (&src != &dst) pending.hold(&dst);
  PalQuant& q = quant();
  const uint8_t* s = src.data;
  const size_t pixels = PrepareTarget(src, dst, q, "Remap24", "ih8");
  uint8_t* d = dst.data;
  // Forward order lets src and dst be one record.
  for (size_t i = 0; i < pixels; ++i, s += 3) d[i] = EntryOf(q, CachedNearest(q, s), s);
  pending.release();
}

namespace {

// One row of Floyd and Steinberg's diffusion (weights 7, 3, 5, 1 in
// sixteenths) in direction step: the errors collect in cur (this row) and
// next (the row below), a pixel of margin each side. With exact, the
// palette holds every colour counted, so most pixels carry no error and
// skipping them pays; elsewhere the tests cost more than they save.
template <bool exact>
void DitherRow(PalQuant& q, const uint8_t* row, uint8_t* out, int32_t width, int32_t step, int32_t* cur,
               int32_t* next) {
  const int16_t* damp = Tables().table + 255;
  for (int32_t n = 0, l = step > 0 ? 0 : width - 1; n < width; ++n, l += step) {
    const uint8_t* p = row + size_t(l) * 3;
    int32_t* e = cur + 3 * l;
    uint8_t v[3] = {p[0], p[1], p[2]};
    if (!exact || (e[0] | e[1] | e[2]) != 0)
      for (int c = 0; c < 3; ++c) v[c] = Level(p[c] + ((e[c] + 8) >> 4));
    const uint8_t index = EntryOf(q, CachedNearest(q, v), v);
    out[l] = index;
    const uint8_t* entry = q.palette[index];
    if (exact && v[0] == entry[0] && v[1] == entry[1] && v[2] == entry[2]) continue;
    int32_t* ahead = e + 3 * step;
    int32_t* below = next + 3 * l;
    for (int c = 0; c < 3; ++c) {
      const int32_t pass = damp[v[c] - entry[c]];
      ahead[c] += 7 * pass;
      below[c - 3 * step] += 3 * pass;
      below[c] += 5 * pass;
      below[c + 3 * step] += pass;
    }
  }
}

}  // namespace

// Serpentine order (backwards on odd rows) against the streaks of one
// direction. The source stays as it was; when it is also the destination,
// each destination row still lies before its source row.
void PaletteBuilder::remap24Dither(Qimg& src, Qimg& dst) {
  RequireBytes(src, 3);
  PendingDestination pending;  // emptied should the remap fail from here on
  if (&src != &dst) pending.hold(&dst);
  PalQuant& q = quant();
  const int32_t width = src.width, height = src.height;
  const uint8_t* s = src.data;
  PrepareTarget(src, dst, q, "Remap24Dither", "ih8");
  uint8_t* d = dst.data;
  const bool exact = q.exactCount <= q.maxColours;
  const size_t span = (size_t(width) + 2) * 3;
  std::vector<int32_t> sums(2 * span, 0);
  for (int32_t k = 0; k < height; ++k) {
    int32_t* cur = sums.data() + (k & 1) * span + 3;
    int32_t* next = sums.data() + ((k + 1) & 1) * span + 3;
    std::fill(next - 3, next - 3 + span, 0);
    const int32_t step = k & 1 ? -1 : 1;
    const uint8_t* row = s + size_t(k) * width * 3;
    uint8_t* out = d + size_t(k) * width;
    if (exact)
      DitherRow<true>(q, row, out, width, step, cur, next);
    else
      DitherRow<false>(q, row, out, width, step, cur, next);
  }
  pending.release();
}

void PaletteBuilder::remap8(Qimg& src, Qimg& dst) {
  RequireBytes(src, 1);
  PendingDestination pending;  // emptied should the remap fail from here on
  if (&src != &dst) pending.hold(&dst);
  PalQuant& q = quant();
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) {
    const uint8_t* bgr = src.palette[i];
    map[i] = EntryOf(q, q.cells[PalCell(bgr[0], bgr[1], bgr[2])], bgr);
  }
  const uint8_t* s = src.data;
  const size_t pixels = PrepareTarget(src, dst, q, "Remap8", "ih2");
  uint8_t* d = dst.data;
  for (size_t i = 0; i < pixels; ++i) d[i] = map[s[i]];
  pending.release();
}

void PaletteBuilder::remap(Qimg& src, Qimg& dst, bool dither) {
  if (src.bytesPerPixel == 1)
    remap8(src, dst);
  else if (src.bytesPerPixel == 3 && dither)
    remap24Dither(src, dst);
  else if (src.bytesPerPixel == 3)
    remap24(src, dst);
}

void PalReduceImage(Qimg& src, Qimg& dst, bool dither) {
  PaletteBuilder builder;
  builder.add(src);
  builder.reduce(256);
  builder.remap(src, dst, dither);
}

}  // namespace kiv
