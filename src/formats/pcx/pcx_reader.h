// ZSoft PCX reader: run-length encoded or uncompressed data; 8-bit indices
// with the palette at the end of the file, 1-bit planes (one to four: two
// to sixteen colours) and 2- or 4-bit indices with the header's palette,
// and three or four 8-bit planes of red, green, blue (and alpha, dropped).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// What the 128-byte header says. state holds the geometry at the depth the
// picture loads at (8 for indices, 24 for colour planes).
struct QPCXFile {
  QImgFile state;
  int32_t bitsPerPlane = 0;
  int32_t planes = 0;
  int32_t planeStride = 0;  // bytes of one plane's line as stored
  std::array<uint8_t, 48> headerPalette{};  // 16 red, green, blue entries
  std::string refusal;  // the variant not read, or empty
};

// Parses the header at the start of source.
void PCXParse_(QPCXFile& pcx, const StillBytes& source);
// The picture or the description of the whole file in source.
void PCXDecode_(const StillBytes& source, Qimg& img);
void PCXDescribe_(const StillBytes& source, QFFInfo& info);
void PCXLoad_(const std::string& path, Qimg& img);
void PCXInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
