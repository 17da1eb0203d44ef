// Truevision TGA reader: colour-mapped, true-colour (15, 16, 24 and 32
// bits) and grey (8 bits, or 16 with alpha, dropped) pictures, plain or
// run-length encoded, from any of the four origins.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// What the 18-byte header says. state holds the stored geometry and the
// depth the picture loads at (grey with alpha loads at 8 bits).
struct QTGAFile {
  QImgFile state;
  int32_t imageType;  // 1 mapped, 2 true colour, 3 grey; 9, 10, 11 the same run-length
  int32_t pixelBits;
  bool rightToLeft;
  bool hasMap;
  std::string refusal;  // the variant not read, or empty
};

void TGAOpen_(QTGAFile& tga, const std::string& path);
void TGALoad_(const std::string& path, Qimg& img);
void TGAInfo(const std::string& path, QFFInfo& info);

// Decodes run-length packets of pixelBytes-byte pixels as one stream;
// returns the bytes written (at most dstSize).
int64_t TGAunRLE_(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t dstSize,
                  int32_t pixelBytes);

}  // namespace kiv
