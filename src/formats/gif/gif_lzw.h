// The LZW decoder of the GIF reader.
#pragma once

#include <cstdint>
#include <span>

namespace kiv {

// Decodes one frame's image data (minimum code size, then sub-blocks; the
// stream ends at the first empty sub-block or with the data) into at most
// out.size() bytes of out and returns the number of bytes written. A
// malformed stream raises 6003.
int32_t GIFLZWDecode(std::span<const uint8_t> data, std::span<uint8_t> out);

}  // namespace kiv
