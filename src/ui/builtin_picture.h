// Pictures stored inside the library, and the built-in test card the
// settings dialog shows when the masks select no frame.
//
// Blob layout (little-endian int32 each): width, height, bytes per pixel,
// compressed flag; then 768 palette bytes (blue, green, red per entry) when
// bytes per pixel is 1; then the pixels, raw (width * height * bytes per
// pixel bytes) or, when the flag is non-zero, one BEST strip stream whose
// length in bytes the flag holds.
#pragma once

#include <cstdint>
#include <span>

#include "image/qimg.h"

namespace kiv {

constexpr int32_t kBlobHeaderSize = 16;
constexpr int32_t kBlobPaletteSize = 768;

// Builds img from a blob; a blob that does not hold what its header says
// raises 6004 (a bad compressed stream 9003).
void ImgFromFn(std::span<const uint8_t> blob, Qimg& img);

// The built-in 8-bit 200 x 150 test card and its caption.
std::span<const uint8_t> BuiltinPicture();
extern const char* const kBuiltinPictureCaption;

}  // namespace kiv
