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

// A picture of 4:2:0 Y'CbCr planes packed without padding: width x height
// luma bytes, then Cb, then Cr, each (width / 2) x (height / 2). Even sides.
struct PlanarPicture {
  const uint8_t* plane[3];
  int width, height;
  bool fullRange;  // 0..255 (JPEG) rather than 16..235 and 16..240
};

// The planes of such a picture packed at data.
PlanarPicture PlanarOf(const uint8_t* data, int width, int height, bool fullRange);
// A 4:2:0 target over the packed planes at data, for BgrToYuv.
YuvTarget PlanarTargetOf(uint8_t* data, int width, int height, bool fullRange);
// Bytes of the packed planes of an even-sided picture.
constexpr size_t PlanarBytes(int width, int height) {
  return size_t(width) * size_t(height) + 2 * (size_t(width / 2) * size_t(height / 2));
}

// Rows [rowBegin, rowEnd) of a 4:2:0, 4:2:2 or 4:4:4 target (even bounds
// when its chroma is halved vertically) at the planes' own range: bytes
// copied; a chroma row or column the target does not halve repeats the one
// it shares (nearest), and columns and rows beyond the picture repeat its
// last ones.
void PlanarToYuv(const PlanarPicture& source, const YuvTarget& target, int rowBegin, int rowEnd);
// The whole target, in bands on the team when there is one.
void PlanarToYuvOnTeam(const PlanarPicture& source, const YuvTarget& target, TaskTeam* team);

// The packed planes at data moved to the other range, in place: each
// value to the nearest level of the other range, luma and chroma each by
// their own scale.
void PlanarChangeRange(uint8_t* data, int width, int height, bool toFullRange);

// Blue, green, red rows (no padding) from the planes: the JFIF inverse
// (limited range expanded first), each chroma sample over its 2 x 2 pixels.
// Scalar: a fallback only.
void PlanarToBgr(const PlanarPicture& source, uint8_t* bgr);

// The packed layouts of the lossless encoders: red first (RGB24), or blue
// first with a fourth byte of 255 (BGR0). Whether format is one of them.
bool IsPackedTarget(AVPixelFormat format);
// The picture into a packed target of codedWidth x codedHeight pixels, its
// last column and row repeated, in bands on the team when there is one.
void BgrToPackedOnTeam(const uint8_t* top, ptrdiff_t step, int width, int height, AVPixelFormat format,
                       uint8_t* out, int outStride, int codedWidth, int codedHeight, TaskTeam* team);

}  // namespace kiv
