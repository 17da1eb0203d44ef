// Decoders of the HAV strip streams, the inverse of HAVCBest and HAVCFast.
//
// The destination holds at least rows * width * bytesPerPixel bytes; for a
// difference stream it must already hold the previous frame, whose bytes
// the frame copies leave in place. Every length and back reference is
// checked against the stream and the destination: a malformed stream
// raises 9003 ("Cannot decompress movie image data.").
#pragma once

#include <cstdint>
#include <span>

namespace kiv {

void HAVDecode(std::span<const uint8_t> stream, std::span<uint8_t> destination, int32_t width,
               int32_t bytesPerPixel, int32_t rows);
void HAVDecodeFast(std::span<const uint8_t> stream, std::span<uint8_t> destination, int32_t width,
                   int32_t bytesPerPixel, int32_t rows);

// Undoes HAVPredict: each byte plus the same byte of the previous output
// pixel, modulo 256; may work in place.
void HAVUnpredict(int32_t pixels, uint8_t* destination, const uint8_t* source);

}  // namespace kiv
