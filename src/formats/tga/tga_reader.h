// Truevision TGA reader: colour-mapped, true-colour (15, 16, 24 and 32
// bits) and grey (8 bits, or 16 with alpha, dropped) pictures, plain or
// run-length encoded, from any of the four origins.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// What the 18-byte header says. state holds the stored geometry and the
// depth the picture loads at (grey with alpha loads at 8 bits).
struct QTGAFile {
  QImgFile state;
  int32_t imageType = 0;  // 1 mapped, 2 true colour, 3 grey; 9, 10, 11 the same run-length
  int32_t pixelBits = 0;
  bool rightToLeft = false;
  bool hasMap = false;
  std::string refusal;  // the variant not read, or empty
};

// Parses the header at the start of source.
void TGAParse_(QTGAFile& tga, const StillBytes& source);
// The picture or the description of the whole file in source.
void TGADecode_(const StillBytes& source, Qimg& img);
void TGADescribe_(const StillBytes& source, QFFInfo& info);
void TGALoad_(const std::string& path, Qimg& img);
void TGAInfo(const std::string& path, QFFInfo& info);

// Decodes run-length packets of pixelBytes-byte pixels as one stream;
// returns the bytes written (at most dstSize).
int64_t TGAunRLE_(std::span<const uint8_t> src, uint8_t* dst, int64_t dstSize,
                  int32_t pixelBytes);

}  // namespace kiv
