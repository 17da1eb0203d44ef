#include <atomic>
#include <cstring>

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

// Error diffusion weights a/16 for a = 7, 3, 5, 1: small errors pass on in
// full, larger ones at a half or a quarter, errors of 58 and more not at all.
struct Diffusion {
  int8_t table[4][511];  // index e + 255
  Diffusion() {
    const int weights[4] = {7, 3, 5, 1};
    for (int t = 0; t < 4; ++t) {
      auto q = [&](int i) { return static_cast<int>(RoundEven(weights[t] * i / 16.0)); };
      for (int e = 0; e <= 255; ++e) {
        int v = e < 20 ? q(e) : e < 39 ? q(e - 19) / 2 : e < 58 ? q(e - 38) / 4 : 0;
        table[t][255 + e] = static_cast<int8_t>(v);
        table[t][255 - e] = static_cast<int8_t>(-v);
      }
    }
  }
};

enum { kT7, kT3, kT5, kT1 };

const Diffusion& Tables() {
  static const Diffusion tables;
  return tables;
}

inline void Diffuse(uint8_t* p, const int8_t* table, const int error[3]) {
  for (int c = 0; c < 3; ++c) {
    int v = p[c] + table[255 + error[c]];
    p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// The entry of a colour whose cell value is index: a cell shared by several
// exact entries is looked up in the palette, where the exact entry is
// nearest.
inline uint8_t EntryOf(const PalQuant& q, int32_t index, const uint8_t* bgr) {
  if (index == kPalShared) return static_cast<uint8_t>(PalNearest(bgr[2], bgr[1], bgr[0], q.palette));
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
    const int32_t red = 4 * (index & 63) + 2, green = 4 * ((index >> 6) & 63) + 2, blue = 4 * (index >> 12) + 2;
    value = PalNearest(red, green, blue, q.palette);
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

void PaletteBuilder::remap24Dither(Qimg& src, Qimg& dst) {
  RequireBytes(src, 3);
  PendingDestination pending;  // emptied should the remap fail from here on
  if (&src != &dst) pending.hold(&dst);
  PalQuant& q = quant();
  const int32_t width = src.width, height = src.height;
  uint8_t* s = src.data;
  PrepareTarget(src, dst, q, "Remap24Dither", "ih8");
  uint8_t* d = dst.data;
  const Diffusion& t = Tables();
  const size_t row = size_t(width) * 3;
  for (int32_t k = 0; k < height; ++k) {
    for (int32_t l = 0; l < width; ++l) {
      uint8_t* p = s + size_t(k) * row + size_t(l) * 3;
      const uint8_t index = EntryOf(q, CachedNearest(q, p), p);
      d[size_t(k) * width + l] = index;
      if (l == 0 && k % 2 == 0) continue;
      const int error[3] = {p[0] - q.palette[index][0], p[1] - q.palette[index][1],
                            p[2] - q.palette[index][2]};
      if (l < width - 1) Diffuse(p + 3, t.table[kT7], error);
      if (k < height - 1) {
        uint8_t* below = p + row;
        if (l > 0) Diffuse(below - 3, t.table[kT3], error);
        Diffuse(below, t.table[kT5], error);
        if (l < width - 1) Diffuse(below + 3, t.table[kT1], error);
      }
    }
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
