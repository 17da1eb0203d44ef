// Windows bitmaps: uncompressed 8-bit (palette), 16-bit (read as 5-5-5)
// and 24-bit pictures with the 40-byte information header, and 8-bit
// run-length encoded ones. Other variants open for their size but do not
// load.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/readers/img_file.h"
#include "image/qimg.h"

namespace kiv {

// Opens and parses the file; it stays open in state.file.
void DIBOpen_(QImgFile& state, const std::string& fileName);
void DIBLoad_(const std::string& fileName, Qimg& img);
void BMPInfo(const std::string& fileName, QFFInfo& info);

// Decodes BMP 8-bit run-length data into destination, whose rows are
// rowWidth pixels; the file's first row goes to the last destination row.
// Writes never leave the destination. Raises 6003 for data that ends
// inside a code or moves past the picture.
void DIBDecodeRLE8_(const uint8_t* source, int32_t sourceSize, uint8_t* destination,
                    int32_t rowWidth, int32_t destinationSize);

}  // namespace kiv
