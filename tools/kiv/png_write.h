// PNG output of the kiv host, through libpng.
#pragma once

#include <cstdint>
#include <string>

namespace kivtool {

// Writes an 8-bit red, green, blue picture (top row first). On failure
// returns false with a message in `error`; a partly written file is removed.
bool PngWriteRgb(const std::string& path, int32_t width, int32_t height, const uint8_t* rgb,
                 std::string& error);

}  // namespace kivtool
