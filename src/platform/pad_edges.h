// Pictures brought up to a coder's block size or to even sides: the last
// column and row repeated, so the coded edge looks like the picture's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kiv {

// Rows of width x height pixels of pixelBytes each, the top one at top and
// each stride bytes after the one above (negative for a bottom-up DIB),
// into out as top-down rows of paddedWidth x paddedHeight without gaps.
inline void PadEdges(const uint8_t* top, ptrdiff_t stride, int32_t width, int32_t height,
                     size_t pixelBytes, int32_t paddedWidth, int32_t paddedHeight, uint8_t* out) {
  const size_t bytes = static_cast<size_t>(width) * pixelBytes;
  const size_t paddedBytes = static_cast<size_t>(paddedWidth) * pixelBytes;
  for (int32_t y = 0; y < paddedHeight; ++y) {
    const uint8_t* src = top + static_cast<ptrdiff_t>(std::min(y, height - 1)) * stride;
    uint8_t* dst = out + paddedBytes * static_cast<size_t>(y);
    std::memcpy(dst, src, bytes);
    for (size_t x = bytes; x < paddedBytes; x += pixelBytes)
      std::memcpy(dst + x, src + bytes - pixelBytes, pixelBytes);
  }
}

}  // namespace kiv
