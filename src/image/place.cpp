/*
 * Draws one image into another at a signed position, as full rows or, for a sprite, leaving out
 * the pixels equal to a key. Both entry points run AutoPut_, which clips first, then sets up the
 * context with ImgInitEx, lets PutRows write through it and ends with ImgDone. Drawing an image
 * into itself, or wholly outside dst, returns before the context exists.
 */
#include <algorithm>
#include <cstring>

#include "image/convert.h"
#include "image/image_op.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// The part of src that lands inside dst, in both images' coordinates.
// Negative positions clip like overhangs at the right and bottom.
struct Clip {
  int32_t srcX, srcY, dstX, dstY, width, height;
};

Clip ClipPlacement(const Qimg& src, const Qimg& dst, int32_t x, int32_t y) {
  Clip c{};
  // Negating in 64 bits keeps x = -2^31 from overflowing. With x = -5 and src.width 20, srcX is 5,
  // dstX is 0 and at most 15 columns remain.
  c.srcX = x < 0 ? static_cast<int32_t>(std::min<int64_t>(-int64_t{x}, src.width)) : 0;
  c.srcY = y < 0 ? static_cast<int32_t>(std::min<int64_t>(-int64_t{y}, src.height)) : 0;
  c.dstX = std::max(x, 0);
  c.dstY = std::max(y, 0);
  // Past the right edge the difference goes negative and becomes 0, which AutoPut_ takes as
  // nothing to draw.
  c.width = std::max(0, std::min(src.width - c.srcX, dst.width - c.dstX));
  c.height = std::max(0, std::min(src.height - c.srcY, dst.height - c.dstY));
  return c;
}

// The key in the pixel's own width; bytes are read little-endian, so a
// 24-bit pixel reads blue | green << 8 | red << 16.
uint32_t PixelKey(uint32_t key, int bytesPerPixel) {
  // PixelValue sets no bits above the pixel's width, so a key that kept them would match nothing;
  // at one byte 0x1234 becomes 0x34.
  switch (bytesPerPixel) {
    case 1: return key & 0xFFu;
    case 2: return key & 0xFFFFu;
    case 3: return key & 0xFFFFFFu;
    default: return key;
  }
}

uint32_t PixelValue(const uint8_t* p, int bytesPerPixel) {
  uint32_t v = 0;
  for (int i = 0; i < bytesPerPixel; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

void PutRows(const ImgOpCtx& ctx, const Clip& c, bool sprite, uint32_t key) {
  const Qimg& s = *ctx.src;
  Qimg& d = *ctx.dst;
  // One byte width steps through both images, so src and dst in ctx must agree on it by now.
  const int bpp = d.bytesPerPixel;
  const uint32_t k = PixelKey(key, bpp);
  for (int32_t r = 0; r < c.height; ++r) {
    const uint8_t* from = s.data + (size_t(c.srcY + r) * s.width + c.srcX) * bpp;
    uint8_t* to = d.data + (size_t(c.dstY + r) * d.width + c.dstX) * bpp;
    if (!sprite) {
      std::memcpy(to, from, size_t(c.width) * bpp);
      continue;
    }
    for (int32_t i = 0; i < c.width; ++i, from += bpp, to += bpp)
      if (PixelValue(from, bpp) != k) std::memcpy(to, from, bpp);
  }
}

void AutoPut_(int32_t op, Qimg& src, Qimg& dst, int32_t x, int32_t y, uint32_t key) {
  MonName name("AutoPut_<-ImgInsert<-ImgSprite");
  Monitored([&] {
    if (&src == &dst) return;
    Clip clip = ClipPlacement(src, dst, x, y);
    if (clip.width == 0 || clip.height == 0) return;
    ImgOpInfo info;
    ImgInfo(info, op);
    ImgOpCtx ctx;
    ImgInitEx(info, ctx, &src, &dst, dst.width, dst.height);
    PutRows(ctx, clip, op == kOpSprite, key);
    ImgDone(ctx);
  });
}

}  // namespace

void ImgInsert(Qimg& src, Qimg& dst, int32_t x, int32_t y) { AutoPut_(kOpInsert, src, dst, x, y, 0); }

void ImgSprite(Qimg& src, Qimg& dst, int32_t x, int32_t y, uint32_t key) {
  AutoPut_(kOpSprite, src, dst, x, y, key);
}

}  // namespace kiv
