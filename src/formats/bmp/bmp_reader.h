// Windows and OS/2 bitmaps: every information header in use (OS/2 1.x with
// 12 bytes, OS/2 2.x with 16 to 64, Windows with 40, 52, 56, 108 and 124),
// bottom-up and top-down rows, 1-, 2-, 4- and 8-bit indices with their
// colour table, 4- and 8-bit run-length data, and 16-, 24- and 32-bit
// pixels, plain or described by colour masks (alpha is dropped). Embedded
// JPEG or PNG data, OS/2 Huffman and 24-bit run-length data and 64-bit
// pixels open for their size but do not load (6012, naming the variant).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// What the headers of a bitmap say. state holds the geometry at the depth
// the picture loads at (8 for indices, 15 or 16 for 5-5-5 and 5-6-5 words,
// 24, or 32 for blue-green-red-x words) and the file's offsets.
struct QBMPFile {
  QImgFile state;
  int32_t storedBits = 0;          // bits per pixel in the file
  uint32_t compression = 0;        // 0 plain, 1 RLE8, 2 RLE4, 3 and 6 colour masks
  uint32_t masks[3] = {};          // red, green, blue; zero when the pixels are plain
  int64_t rowStride = 0;           // bytes per stored row, padded to 4
  int32_t paletteCount = 0;        // colour-table entries present
  const char* refusal = nullptr;   // the variant not read, or nullptr
};

// Parses the headers at the start of source.
void DIBParse_(QBMPFile& bmp, const StillBytes& source);
// The picture or the description of the whole file in source.
void DIBDecode_(const StillBytes& source, Qimg& img);
void DIBDescribe_(const StillBytes& source, QFFInfo& info);
void DIBLoad_(const std::string& fileName, Qimg& img);
void BMPInfo(const std::string& fileName, QFFInfo& info);

// Decodes BMP run-length data of bits (8 or 4) per index into destination,
// whose rows are rowWidth pixels; the file's first row goes to the last
// destination row unless topDown. Writes never leave the destination.
// Raises 6003 for a code that needs bytes the data does not hold or moves
// past the picture, and 6011 when the data ends before the picture does
// without an end-of-bitmap code.
void DIBDecodeRLE_(std::span<const uint8_t> source, uint8_t* destination, int32_t rowWidth,
                   int32_t destinationSize, int bits, bool topDown);

}  // namespace kiv
