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

// How much of a pixel's error passes on, by its size (index e + 255): all
// but one level up to 24, then less and less, nothing from 48 on. PSNR
// counts every pixel alike, so diffusion costs it what the smoother look
// gains: the last level (where the palette already fits) and large errors
// (edges, where diffusion only smears) are kept back.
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

// A cell shared by several entries is looked up in the palette, where the
// exact entry is nearest; the block of a shared cell keeps each answer.
// Threads that race to fill a place store the same value.
uint8_t PaletteBuilder::entryOf(int32_t cellValue, const uint8_t* bgr) {
  if (cellValue >= 0) return static_cast<uint8_t>(cellValue);
  if (cellValue == -1) return 255;
  if (cellValue == kPalShared) return static_cast<uint8_t>(PalFind(quant(), bgr, 0));
  const int64_t block = kPalShared - 1 - cellValue;
  std::atomic_ref<uint16_t> slot(shadeCache_[block * 64 + PalShade(bgr[0], bgr[1], bgr[2])]);
  uint16_t entry = slot.load(std::memory_order_relaxed);
  if (entry == 0xFFFF) {
    entry = static_cast<uint16_t>(PalFind(quant(), bgr, 0));
    slot.store(entry, std::memory_order_relaxed);
  }
  return static_cast<uint8_t>(entry);
}

void PaletteBuilder::remap24(Qimg& src, Qimg& dst) {
  RequireBytes(src, 3);
  PendingDestination pending;  // emptied should the remap fail from here on
  if (&src != &dst) pending.hold(&dst);
  PalQuant& q = quant();
  const uint8_t* s = src.data;
  const size_t pixels = PrepareTarget(src, dst, q, "Remap24", "ih8");
  uint8_t* d = dst.data;
  // Forward order lets src and dst be one record.
  for (size_t i = 0; i < pixels; ++i, s += 3) d[i] = entryOf(CachedNearest(q, s), s);
  pending.release();
}

namespace {

// One pixel of Floyd and Steinberg's diffusion (weights 7, 3, 5, 1 in
// sixteenths): its row's sums at e, the next row's at below. With exact,
// the palette holds every colour counted, so most pixels carry no error
// and skipping them pays; elsewhere the tests cost more than they save.
template <bool exact>
inline void DitherPixel(PaletteBuilder& b, const uint8_t* p, uint8_t* out, int32_t* e, int32_t* below) {
  PalQuant& q = b.quant();
  const int16_t* damp = Tables().table + 255;
  uint8_t v[3] = {p[0], p[1], p[2]};
  if (!exact || (e[0] | e[1] | e[2]) != 0)
    for (int c = 0; c < 3; ++c) v[c] = Level(p[c] + ((e[c] + 8) >> 4));
  const uint8_t index = b.entryOf(CachedNearest(q, v), v);
  *out = index;
  const uint8_t* entry = q.palette[index];
  if (exact && v[0] == entry[0] && v[1] == entry[1] && v[2] == entry[2]) return;
  for (int c = 0; c < 3; ++c) {
    const int32_t pass = damp[v[c] - entry[c]];
    e[3 + c] += 7 * pass;
    below[c - 3] += 3 * pass;
    below[c] += 5 * pass;
    below[c + 3] += pass;
  }
}

// Two rows at once, the second two pixels behind the first (by then all
// its sums from above are in): two independent chains of dependent steps
// keep the processor busier than one. Sums of row 0 at s0, row 1 at s1,
// row 2 at s2; without row1, row 0 alone.
template <bool exact>
void DitherRows(PaletteBuilder& q, const uint8_t* row0, const uint8_t* row1, uint8_t* out0, uint8_t* out1,
                int32_t width, int32_t* s0, int32_t* s1, int32_t* s2) {
  if (!row1) {
    for (int32_t l = 0; l < width; ++l) DitherPixel<exact>(q, row0 + 3 * l, out0 + l, s0 + 3 * l, s1 + 3 * l);
    return;
  }
  for (int32_t l = 0; l < width + 2; ++l) {
    if (l < width) DitherPixel<exact>(q, row0 + 3 * l, out0 + l, s0 + 3 * l, s1 + 3 * l);
    const int32_t m = l - 2;
    if (m >= 0) DitherPixel<exact>(q, row1 + 3 * m, out1 + m, s1 + 3 * m, s2 + 3 * m);
  }
}

}  // namespace

// Left to right on every row (serpentine order gained no PSNR). The source
// stays as it was; when it is also the destination, the second row of a
// pair is kept aside until both rows' sources have been read.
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
  const size_t span = (size_t(width) + 2) * 3;  // a pixel of margin each side
  std::vector<int32_t> sums(3 * span, 0);
  std::vector<uint8_t> aside(static_cast<size_t>(width));
  int32_t* rows[3] = {sums.data() + 3, sums.data() + span + 3, sums.data() + 2 * span + 3};
  for (int32_t k = 0; k < height; k += 2) {
    const bool pair = k + 1 < height;
    const uint8_t* row0 = s + size_t(k) * width * 3;
    const uint8_t* row1 = pair ? row0 + size_t(width) * 3 : nullptr;
    uint8_t* out0 = d + size_t(k) * width;
    if (exact)
      DitherRows<true>(*this, row0, row1, out0, aside.data(), width, rows[0], rows[1], rows[2]);
    else
      DitherRows<false>(*this, row0, row1, out0, aside.data(), width, rows[0], rows[1], rows[2]);
    if (pair) std::memcpy(out0 + width, aside.data(), size_t(width));
    // Row 2's sums go on to the next pair as its first row's.
    std::swap(rows[0], rows[2]);
    std::fill(rows[1] - 3, rows[1] - 3 + span, 0);
    std::fill(rows[2] - 3, rows[2] - 3 + span, 0);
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
    map[i] = entryOf(q.cells[PalCell(bgr[0], bgr[1], bgr[2])], bgr);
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
