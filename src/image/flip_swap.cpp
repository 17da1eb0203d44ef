/*
 * Turns an image upside down, or exchanges the first and third byte of each colour. Both functions
 * let ImgInit decide whether source and destination are the same memory, take a swapping or a
 * copying path accordingly, and finish with ImgDone.
 */
#include <algorithm>
#include <cstring>

#include "image/convert.h"
#include "image/image_op.h"
#include "runtime/monitor.h"

namespace kiv {

void ImgFlipV(Qimg& src, Qimg& dst) {
  MonName name("ImgFlipV");
  Monitored([&] {
    ImgOpInfo info;
    ImgInfo(info, kOpFlipV);
    ImgOpCtx ctx;
    ImgInit(info, ctx, &src, &dst);
    const size_t rowBytes = size_t(ctx.srcRowBytes);
    const int32_t height = ctx.src->height;
    uint8_t* s = ctx.src->data;
    uint8_t* d = ctx.dst->data;
    if (ctx.src == ctx.dst) {
      // Rows are swapped from the outside in. With height 5 the pairs are 0 and 4, then 1 and 3,
      // and the middle row stays.
      for (int32_t r = 0; r < height - 1 - r; ++r)
        std::swap_ranges(s + r * rowBytes, s + (r + 1) * rowBytes, s + (height - 1 - r) * rowBytes);
    } else {
      for (int32_t r = 0; r < height; ++r)
        std::memcpy(d + (height - 1 - r) * rowBytes, s + r * rowBytes, rowBytes);
    }
    ImgDone(ctx);
  });
}

void ImgXchgRB(Qimg& src, Qimg& dst) {
  MonName name("ImgXchgRB");
  Monitored([&] {
    ImgOpInfo info;
    ImgInfo(info, kOpXchgRB);
    ImgOpCtx ctx;
    ImgInit(info, ctx, &src, &dst);
    // Items are 24-bit pixels or, for 8-bit images, palette entries.
    const uint8_t* s = ctx.srcPtr;
    uint8_t* d = ctx.dstPtr;
    const size_t count = size_t(ctx.srcCount);
    // Plain copying would overwrite a byte before it was read here, so shared memory needs a swap.
    if (s == d) {
      for (size_t i = 0; i < count; ++i) std::swap(d[3 * i], d[3 * i + 2]);
    } else {
      for (size_t i = 0; i < count; ++i) {
        d[3 * i] = s[3 * i + 2];
        d[3 * i + 1] = s[3 * i + 1];
        d[3 * i + 2] = s[3 * i];
      }
    }
    ImgDone(ctx);
  });
}

}  // namespace kiv
