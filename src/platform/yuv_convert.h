// Blue-green-red rows into the planar Y'CbCr pictures the libavcodec
// encoders take (BT.601). Ours rather than libswscale's: its 4:2:2 path has
// no SIMD (8-11 ms a 1080p frame against about 1 ms here), and a band of rows
// can be converted on any thread, since nothing is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kiv {

class TaskTeam;

struct YuvTarget {
  uint8_t* plane[3];
  int stride[3];
  int width, height;  // of the luma plane, at least the source's
  int chromaShiftX, chromaShiftY;  // 1: chroma at half the width or height
  bool fullRange;  // 0..255 (JPEG) rather than 16..235 and 16..240
};

// The target of a frame in one of the formats below; false for any other.
bool YuvTargetOf(AVPixelFormat format, uint8_t* const plane[], const int stride[], int width, int height,
                 YuvTarget& target);

// Rows [rowBegin, rowEnd) of the target (even bounds when the chroma is
// halved vertically) from a width x height picture whose top row is `top`
// and whose rows are `step` bytes apart (negative: bottom-up). Columns and
// rows beyond the picture repeat its last ones.
void BgrToYuv(const uint8_t* top, ptrdiff_t step, int width, int height, const YuvTarget& target,
              int rowBegin, int rowEnd);

// The team of a conversion that may use `threads` threads; none for one.
std::unique_ptr<TaskTeam> YuvTeam(int32_t threads);

// The whole target, in bands of even rows on the team when there is one
// (the bytes are those of one pass).
void BgrToYuvOnTeam(const uint8_t* top, ptrdiff_t step, int width, int height, const YuvTarget& target,
                    TaskTeam* team);

// The packed layouts of the lossless encoders: red first (RGB24), or blue
// first with a fourth byte of 255 (BGR0). Whether format is one of them.
bool IsPackedTarget(AVPixelFormat format);
// The picture into a packed target of codedWidth x codedHeight pixels, its
// last column and row repeated, in bands on the team when there is one.
void BgrToPackedOnTeam(const uint8_t* top, ptrdiff_t step, int width, int height, AVPixelFormat format,
                       uint8_t* out, int outStride, int codedWidth, int codedHeight, TaskTeam* team);

}  // namespace kiv
