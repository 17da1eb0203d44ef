/*
 * Manages the pixel block, geometry and palette of an image record, and fills palettes from file
 * tables or with grey ramps. A record either owns its block or views the caller's, and
 * externalData decides which: ImgFree and ImgAlloc consult it before they touch the old pointer,
 * and ImgSetSize derives size only for views. Copying goes through ImgAlloc, while moving and
 * swapping hand the block over.
 */
#include "image/qimg.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/yuv_convert.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

// The default member initialisers run first, so the ImgFree inside the assignment sees an empty
// record.
Qimg::Qimg(Qimg&& other) noexcept { *this = std::move(other); }

Qimg& Qimg::operator=(Qimg&& other) noexcept {
  if (this == &other) return *this;
  ImgFree(*this);
  // The old block is gone by now, and taking other's pointer while leaving null keeps two
  // destructors from releasing the same block.
  data = std::exchange(other.data, nullptr);
  size = std::exchange(other.size, 0);
  width = std::exchange(other.width, 0);
  height = std::exchange(other.height, 0);
  bytesPerPixel = std::exchange(other.bytesPerPixel, 0);
  bitsPerPixel = std::exchange(other.bitsPerPixel, 0);
  std::memcpy(palette, other.palette, sizeof palette);
  externalData = std::exchange(other.externalData, 0);
  limitedRange = std::exchange(other.limitedRange, 0);
  return *this;
}

Qimg::~Qimg() { ImgFree(*this); }

Qimg ImgView(uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel) {
  Qimg view;
  view.data = data;
  // Must be set before ImgSetSize, which fills in size only for external records. A 10 x 4 view at
  // 24 bits gets size 120; with size 0, ImgHasPixels would refuse it.
  view.externalData = 1;
  ImgSetSize(view, width, height, bitsPerPixel);
  return view;
}

// The record owns its block (or views the caller's): nothing releases it behind its back.
bool ImgValid(const Qimg& img) { return img.data != nullptr; }

bool ImgHasPixels(const Qimg& img) {
  if (!ImgValid(img) || img.width <= 0 || img.height <= 0) return false;
  // The byte width must follow from the bit depth: 15 bits needs 2 bytes, and 24 bits recorded
  // with 4 is refused.
  if (img.bytesPerPixel != (img.bitsPerPixel + 7) / 8 || img.bytesPerPixel <= 0) return false;
  int64_t needed = int64_t{img.width} * img.height * img.bytesPerPixel;
  return img.size >= needed;
}

int64_t ImgPixelBytes(const Qimg& img) {
  if (img.bitsPerPixel == 12) return static_cast<int64_t>(PlanarBytes(img.width, img.height));
  return int64_t{img.width} * img.height * img.bytesPerPixel;
}

void ImgAlloc(Qimg& img, int32_t width, int32_t height, int32_t bitsPerPixel) {
  MonName name("ImgAlloc");
  Monitored([&] {
    // A view's pointer belongs to the caller, so it is dropped here and never reaches MemResize.
    if (img.externalData) {
      img.data = nullptr;
      img.externalData = 0;
    }
    int32_t bpp = static_cast<int32_t>((int64_t{bitsPerPixel} + 7) / 8);
    int64_t size = 0;
    // Negative sizes and products past 32 bits are refused like size 0.
    if (width <= 0 || height <= 0 || bpp <= 0 ||
        __builtin_mul_overflow(int64_t{width} * height, bpp, &size) || size > INT32_MAX)
      size = 0;
    // An owned block is resized in place of a free and a new allocation. 100 x 50 at 24 bits asks
    // for 15000 bytes. A refused geometry is still recorded below, but with size 0, so
    // ImgHasPixels fails.
    img.data = static_cast<uint8_t*>(MemResize(img.data, size));
    img.size = static_cast<int32_t>(size);
    img.width = width;
    img.height = height;
    img.bytesPerPixel = bpp;
    img.bitsPerPixel = bitsPerPixel;
    img.externalData = 0;
    img.limitedRange = 0;
  });
}

void ImgFree(Qimg& img) {
  // The destructor also comes here for empty and moved-from records, so MemRelease has to accept
  // null.
  if (!img.externalData) MemRelease(img.data);
  img.data = nullptr;
  img.size = img.width = img.height = img.bytesPerPixel = img.bitsPerPixel = 0;
  std::memset(img.palette, 0, sizeof img.palette);
  img.externalData = 0;
  img.limitedRange = 0;
}

void ImgSetSize(Qimg& img, int32_t width, int32_t height, int32_t bitsPerPixel) {
  img.width = width;
  img.height = height;
  img.bytesPerPixel = (bitsPerPixel + 7) / 8;
  img.bitsPerPixel = bitsPerPixel;
  // For an owned block size keeps describing the allocation, which this call does not change; the
  // caller must make sure that the new geometry fits it.
  if (img.externalData) img.size = width * height * img.bytesPerPixel;
}

void ImgCopyGeometry(const Qimg& src, Qimg& dst) {
  if (&src == &dst) return;
  dst.width = src.width;
  dst.height = src.height;
  dst.bytesPerPixel = src.bytesPerPixel;
  dst.bitsPerPixel = src.bitsPerPixel;
  dst.limitedRange = src.limitedRange;
}

void ImgCopyPalette(const Qimg& src, Qimg& dst) {
  MonName name("ImgCopyPalette");
  Monitored([&] {
    // Other depths do not use the palette, so dst then keeps the entries it had.
    if (&src != &dst && src.bitsPerPixel == 8)
      std::memcpy(dst.palette, src.palette, sizeof dst.palette);
  });
}

void ImgCopyData(const Qimg& src, Qimg& dst) {
  MonName name("ImgCopyData");
  Monitored([&] {
    if (&src == &dst) return;
    // A record without pixels would be read from nowhere.
    if (!ImgHasPixels(src)) Raise(kErrImgFunction);
    // ImgHasPixels has shown that the geometry fits src's 32-bit size, so ImgAlloc does not refuse
    // it. It also clears limitedRange, which is why the flag is copied afterwards.
    ImgAlloc(dst, src.width, src.height, src.bitsPerPixel);
    dst.limitedRange = src.limitedRange;
    std::memcpy(dst.data, src.data, static_cast<size_t>(ImgPixelBytes(src)));
  });
}

void ImgCopy(const Qimg& src, Qimg& dst) {
  MonName name("ImgCopy");
  if (&src == &dst) return;
  ImgCopyGeometry(src, dst);
  ImgCopyData(src, dst);
  ImgCopyPalette(src, dst);
}

void ImgXchg(Qimg& a, Qimg& b) {
  MonName name("ImgXchg");
  // Runs through the move operations: the blocks change owner without their pixels being copied,
  // and only the palettes are copied byte by byte.
  std::swap(a, b);
}

void ImgName(Qimg& img, std::string_view operation, std::string_view what) {
  std::string label = "(Qimg) ";
  label += what;
  MemLabel(img.data, operation, label);
}

void PalImport(int rgbOrder, int entrySize, int count, uint8_t (*palette)[3],
               const uint8_t* source) {
  // The palette has 256 entries. A count of 0 or less writes nothing, and entries from count on
  // keep their old values.
  if (count > 256) count = 256;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = source + i * entrySize;
    uint8_t c0, c1, c2;
    if (entrySize == 2) {
      // Little-endian word: red in bits 14-10, green 9-5, blue 4-0.
      unsigned w = e[0] | (e[1] << 8);
      // Five bits times 8 reach 248 at most, so the word 0x7C00 gives red 248, green 0 and blue 0.
      uint8_t r = static_cast<uint8_t>(((w >> 10) & 31) * 8);
      uint8_t g = static_cast<uint8_t>(((w >> 5) & 31) * 8);
      uint8_t b = static_cast<uint8_t>((w & 31) * 8);
      if (rgbOrder == 1)
        c0 = b, c1 = g, c2 = r;
      else
        c0 = r, c1 = g, c2 = b;
    } else if (rgbOrder == 1) {
      c0 = e[2], c1 = e[1], c2 = e[0];
    } else {
      c0 = e[0], c1 = e[1], c2 = e[2];
    }
    palette[i][0] = c0;
    palette[i][1] = c1;
    palette[i][2] = c2;
  }
}

void PalGrey(uint8_t (*palette)[3]) {
  for (int i = 0; i < 256; ++i)
    palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(i);
}

void PalGreyInv(uint8_t (*palette)[3]) {
  for (int i = 0; i < 256; ++i)
    palette[i][0] = palette[i][1] = palette[i][2] = static_cast<uint8_t>(255 - i);
}

}  // namespace kiv
