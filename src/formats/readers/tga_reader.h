// Truevision TGA reader: colour-mapped and true-colour pictures, plain or
// run-length encoded.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/readers/img_file.h"
#include "image/qimg.h"

namespace kiv {

#pragma pack(push, 1)
struct QTGAHeader {
  uint8_t idLength;
  uint8_t colourMapType;
  uint8_t imageType;  // 1 mapped, 2 true colour, 9 and 10 the same run-length
  uint16_t mapFirst;
  uint16_t mapLength;
  uint8_t mapEntryBits;
  uint16_t xOrigin;
  uint16_t yOrigin;
  uint16_t width;
  uint16_t height;
  uint8_t pixelBits;
  uint8_t descriptor;  // bit value 32: top row first
};
#pragma pack(pop)
static_assert(sizeof(QTGAHeader) == 18);

void TGAOpen_(QImgFile& state, const std::string& path);
void TGALoad_(const std::string& path, Qimg& img);
void TGAInfo(const std::string& path, QFFInfo& info);

// Decodes run-length packets of pixelBytes-byte pixels as one stream;
// returns the bytes written (at most dstSize).
int64_t TGAunRLE_(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t dstSize,
                  int32_t pixelBytes);

}  // namespace kiv
