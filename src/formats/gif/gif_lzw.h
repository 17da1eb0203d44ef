// The LZW decoder of the GIF reader.
#pragma once

#include <cstdint>

namespace kiv {

// Joins the data sub-blocks that follow the minimum-code-size byte at
// data[0] into one stream starting at data[1], in place; the stream ends at
// the first empty sub-block or at size. Returns the stream's length.
int32_t GIFJoinSubBlocks_(uint8_t* data, int32_t size);

// Decodes one frame's image data (minimum code size, then sub-blocks; the
// buffer is joined in place) into at most outSize bytes of out and returns
// the number of bytes written. A malformed stream raises 6003.
int32_t GIFLZWDecode(uint8_t* data, int32_t size, uint8_t* out, int32_t outSize);

}  // namespace kiv
