// GIF's variable-length LZW, encoding side: a frame's palette indices to
// the image data of the file (code size byte, sub-blocks, terminator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {

// The smallest LZW minimum code size (2..8) whose codes hold every index
// below `colours`.
int32_t GifMinCodeSize(int32_t colours);

// Appends the image data of count indices, each below 1 << minCodeSize, to
// out. Codes grow and the table is cleared as giflib's encoder does, so
// every decoder reads the result.
void GifLzwEncode(const uint8_t* indices, size_t count, int32_t minCodeSize,
                  std::vector<uint8_t>& out);

}  // namespace kiv
