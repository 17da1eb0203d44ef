// The quick way through a PNG's image data: the chunks from the first IDAT
// to IEND inflated in one call by libdeflate (about twice zlib's speed),
// the rows un-filtered and laid out as Qimg rows. It takes only the plain
// case (no interlace, 8- or 16-bit samples, every CRC right, the data
// exactly as long as the picture); anything else it declines, and the
// caller reads the file through libpng, which says what is wrong.
// libpng and libspng both inflate with zlib: on a 1920 x 1080 RGB picture
// each took about 35 ms where this way takes 24.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

struct PngLayout {
  uint32_t width;
  uint32_t height;
  int32_t depth;       // bits per sample: 8 or 16
  int32_t colourType;  // 0 grey, 2 colour, 3 palette, 4 grey+alpha, 6 colour+alpha
};

// Bytes per pixel of the output: 3 for colour (alpha dropped), else 1.
int32_t PngOutputBytes(const PngLayout& layout);

// True when the quick way may take such a picture.
bool PngRowsTakes(const PngLayout& layout, bool interlaced);

// chunks: size bytes of the file from the first IDAT chunk's length field
// to its end; they are used as scratch. out: width * height * PngOutputBytes bytes, rows top
// to bottom, colour as blue, green, red, 16-bit samples by Sample16To8.
// False (out partly written) when the quick way declines.
bool PngRowsDecode(uint8_t* chunks, size_t size, const PngLayout& layout, uint8_t* out);

}  // namespace kiv
