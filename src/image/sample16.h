// The one rule every reader uses to bring 16-bit samples to 8 bits:
// rounding to the nearest of the 256 levels, v * 255 / 65535, as netpbm's
// pamdepth and libpng's png_set_scale_16 do. Taking the high byte instead
// would darken every sample by up to one level.
#pragma once

#include <cstdint>

namespace kiv {

constexpr uint8_t Sample16To8(uint32_t v) {
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

static_assert(Sample16To8(0) == 0 && Sample16To8(65535) == 255);
static_assert(Sample16To8(128) == 0 && Sample16To8(129) == 1);  // 128.5 / 257 is the midpoint

}  // namespace kiv
