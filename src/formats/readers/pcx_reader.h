// ZSoft PCX reader: 8-bit pictures with a palette and 24-bit pictures in
// three planes, run-length encoded.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/readers/img_file.h"
#include "image/qimg.h"

namespace kiv {

#pragma pack(push, 1)
struct QPCXHeader {
  uint8_t manufacturer;  // 10
  uint8_t version;
  uint8_t encoding;  // 1: run-length
  uint8_t bitsPerPlane;
  uint16_t xmin;
  uint16_t ymin;
  uint16_t xmax;
  uint16_t ymax;
  uint16_t hdpi;
  uint16_t vdpi;
  uint8_t colourMap[48];
  uint8_t reserved;
  uint8_t planes;
  uint16_t bytesPerLine;  // per plane
  uint16_t paletteInfo;
  uint16_t hScreen;
  uint16_t vScreen;
  uint8_t filler[54];
};
#pragma pack(pop)
static_assert(sizeof(QPCXHeader) == 128);

// Opens and parses; returns the bytes of one plane's line as stored.
int32_t PCXOpen_(QImgFile& state, const std::string& path);
void PCXLoad_(const std::string& path, Qimg& img);
void PCXInfo(const std::string& path, QFFInfo& info);

// Decodes CmpsData into rows of width bytes per plane, planes one after
// another (the padding of each plane's line dropped). Raises 6003 when the
// data ends before the last row.
void PCXunCmps_(QImgFile& state, uint8_t* destination, int32_t planeStride);
// Turns rows of red, green and blue planes into blue, green, red pixels.
void PCX24Fix_(QImgFile& state, uint8_t* pixels);

}  // namespace kiv
