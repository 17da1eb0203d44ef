// TIFF reader over libtiff: 8-bit samples, uncompressed, LZW or PackBits.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

struct tiff;

namespace kiv {

struct QTIFFile {
  tiff* handle;
  uint32_t height;
  uint32_t width;
  int32_t scanlineSize;  // bytes
  uint16_t bitsPerSample;
  uint16_t bytesPerPixel;  // scanline size div width
  uint16_t compression;
  uint16_t photometric;
  bool supported;
  uint16_t samplesPerPixel;
  uint16_t planarConfig;
  bool tiled;
};

// Opens the TIFF and reads the fields the reader needs. On failure the
// caller still closes the record.
void TIFOpen_(QTIFFile& tif, const std::string& path);
void TIFClose_(QTIFFile& tif);

void TIFInfo(const std::string& path, QFFInfo& info);
// Grey and palette pictures load as 8 bits, RGB as 24 and RGB with a fourth
// sample as 32 bits, all in blue, green, red order.
void TIFLoad(const std::string& path, Qimg& img);

// 16 when one of the first count entries of the colour map is 256 or more
// (a standard 16-bit map), else 8 (an 8-bit map written as 16-bit values).
int checkpal_(int count, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

}  // namespace kiv
