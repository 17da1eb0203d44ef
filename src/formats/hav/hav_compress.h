// The two lossless strip compressors of HAV movies and the horizontal
// prediction of BEST-P.
//
// A strip is rows * width * bytesPerPixel bytes (bytes per pixel 1, 2 or 3).
// Both compressors code it as literals, pixel runs, copies from the row
// above and copies from the previous frame; BEST adds copies from nearby
// places of the last twelve rows and repeats of such copies. They return
// the stream length in bytes, or 0 as soon as the stream passes 95 % of the
// strip (the caller then stores the strip raw). The output buffer must hold
// the strip's size plus a few tokens; the HAV writer gives size + 8192.
#pragma once

#include <cstdint>

namespace kiv {

// Longest lengths of the token fields.
constexpr int32_t kHAVMaxCount = 767;
constexpr int32_t kHAVMaxFrameCopy = 49089;  // 64 * (767 - 2) + 63 + 66
constexpr int32_t kHAVMaxNearCopy = 766;

// The frame copies need `previous` and `difference`; without a previous
// frame the flag is ignored.
int32_t HAVCFast(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool difference,
                 int32_t bytesPerPixel, int32_t rows, int32_t width);
int32_t HAVCBest(const uint8_t* source, uint8_t* output, const uint8_t* previous, bool difference,
                 int32_t bytesPerPixel, int32_t rows, int32_t width);

// For 3-byte pixels: each output byte is the source byte minus the same
// byte of the previous pixel (0, 0, 0 before the first), modulo 256. The
// two must not overlap.
void HAVPredict(int32_t pixels, uint8_t* destination, const uint8_t* source);

}  // namespace kiv
