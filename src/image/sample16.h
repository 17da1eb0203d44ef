// The one rule every reader uses to bring 16-bit samples to 8 bits:
// rounding to the nearest of the 256 levels, v * 255 / 65535, as netpbm's
// pamdepth and libpng's png_set_scale_16 do. Taking the high byte instead
// would darken every sample by up to one level.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

constexpr uint8_t Sample16To8(uint32_t v) {
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

static_assert(Sample16To8(0) == 0 && Sample16To8(65535) == 255);
static_assert(Sample16To8(128) == 0 && Sample16To8(129) == 1);  // 128.5 / 257 is the midpoint

// count big-endian 16-bit samples at in to 8 bits by Sample16To8:
// round((v + 128) / 257) is ((v * 0xFF01 >> 16) + 128) >> 8 for every v
// (the tests check all 65536), eight samples at a time in 16-bit lanes.
inline void NarrowSamples(const uint8_t* in, uint8_t* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i scale = _mm_set1_epi16(static_cast<short>(0xFF01)), half = _mm_set1_epi16(128);
  for (; i + 8 <= count; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    __m128i v = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v, scale), half), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(q, q));
  }
#endif
  for (; i < count; ++i) out[i] = Sample16To8(uint32_t{in[2 * i]} << 8 | in[2 * i + 1]);
}

}  // namespace kiv
