/*
 * Applies a 3x3 kernel to 24-bit pixels for softening, sharpening and edge enhancement. The three
 * public functions differ only in operation number and kernel; AutoFilter_ sets up the images,
 * builds a table of products and filters row by row. ImgInit supplies a source and a destination
 * that are separate records, and ImgDone must follow to deliver the result.
 */
#include <string>

#include "image/adjust.h"
#include "image/image_op.h"
#include "runtime/buffer.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// Weights above-left, above, above-right, left, centre, right, below-left,
// below, below-right; each kernel's weights add up to 1 << shift.
struct Kernel {
  int16_t weights[9];
  int shift;
  int offset;
};

constexpr Kernel kSoftenKernel{{1, 1, 1, 1, 8, 1, 1, 1, 1}, 4, 0};
constexpr Kernel kSharpenKernel{{0, -1, 0, -1, 8, -1, 0, -1, 0}, 2, 0};
constexpr Kernel kEdgeKernel{{-1, -2, -1, -2, 16, -2, -1, -2, -1}, 2, 0};

using MulTable = int16_t[9][256];

inline uint8_t FilterByte(const MulTable& m, const Kernel& k, const uint8_t* a, const uint8_t* c,
                          const uint8_t* b, size_t l, size_t x, size_t r) {
  // Since the weights add up to 1 << shift, a flat area keeps its value. Sharpening a byte of 100
  // among neighbours of 90 gives (800 - 360) >> 2 = 110; a byte of 200 among 100s gives 300, which
  // the clamp cuts to 255.
  int sum = m[0][a[l]] + m[1][a[x]] + m[2][a[r]] + m[3][c[l]] + m[4][c[x]] + m[5][c[r]] + m[6][b[l]] +
            m[7][b[x]] + m[8][b[r]];
  int v = (sum >> k.shift) + k.offset;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row of bytes; neighbours of a byte are the same channel of the
// neighbouring pixels, the edge pixels standing in for missing ones.
void FilterRow(const MulTable& m, const Kernel& k, const uint8_t* above, const uint8_t* row,
               const uint8_t* below, uint8_t* out, size_t rowBytes) {
  for (size_t x = 0; x < rowBytes; ++x) {
    // With rowBytes 6, byte 1 has no left pixel and uses itself, and byte 4 does the same on the
    // right.
    const size_t l = x >= 3 ? x - 3 : x;
    const size_t r = x + 3 < rowBytes ? x + 3 : x;
    out[x] = FilterByte(m, k, above, row, below, l, x, r);
  }
}

void AutoFilter_(int32_t op, Qimg& src, Qimg& dst, const Kernel& kernel) {
  const std::string context = "AutoFilter_<-#" + std::to_string(op);
  MonName name(context.c_str());
  Monitored([&] {
    ImgOpInfo info;
    ImgInfo(info, op);
    ImgOpCtx ctx;
    ImgInit(info, ctx, &src, &dst);
    Buffer<MulTable> table(1);
    table.label("AutoFilter_", "multbl");
    MulTable& m = table[0];
    // The largest product is 16 * 255 = 4080, so int16_t holds them all.
    for (int w = 0; w < 9; ++w)
      for (int v = 0; v < 256; ++v) m[w][v] = static_cast<int16_t>(kernel.weights[w] * v);
    const size_t rowBytes = size_t(ctx.srcRowBytes);
    const int32_t height = ctx.src->height;
    const uint8_t* s = ctx.src->data;
    for (int32_t y = 0; y < height; ++y) {
      // Rows above and below are read after earlier output rows were written, which works only
      // because these operations are not marked in-place in kOps.
      const uint8_t* row = s + size_t(y) * rowBytes;
      const uint8_t* above = y > 0 ? row - rowBytes : row;
      const uint8_t* below = y + 1 < height ? row + rowBytes : row;
      FilterRow(m, kernel, above, row, below, ctx.dst->data + size_t(y) * rowBytes, rowBytes);
    }
    ImgDone(ctx);
  });
}

}  // namespace

void Soften(Qimg& src, Qimg& dst) { AutoFilter_(kOpSoften, src, dst, kSoftenKernel); }
void Sharpen(Qimg& src, Qimg& dst) { AutoFilter_(kOpSharpen, src, dst, kSharpenKernel); }
void EdgeEnhance(Qimg& src, Qimg& dst) { AutoFilter_(kOpEdgeEnhance, src, dst, kEdgeKernel); }

}  // namespace kiv
