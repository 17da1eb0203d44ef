// SGI image files (format id 13): verbatim and run-length encoded, one byte
// per channel, 1 to 4 channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

namespace kiv {

// The first 108 bytes of the file; multi-byte fields are big-endian on disk
// and turned by SGIOpen_.
struct QSGIHeader {
  uint16_t magic;  // 474
  uint8_t storage;  // 0 verbatim, 1 RLE
  uint8_t bytesPerChannel;
  uint16_t dimension;
  uint16_t xsize;
  uint16_t ysize;
  uint16_t zsize;  // channels
  uint32_t pixMin;
  uint32_t pixMax;
  uint32_t reserved;
  char imageName[80];
  uint32_t colorMap;  // tested as stored
};
static_assert(sizeof(QSGIHeader) == 108);
static_assert(offsetof(QSGIHeader, pixMin) == 12);
static_assert(offsetof(QSGIHeader, imageName) == 24);
static_assert(offsetof(QSGIHeader, colorMap) == 104);

struct QSGIFile {
  int32_t file;
  int32_t fileSize;
  bool supported;
  QSGIHeader header;
};

void SGIOpen_(QSGIFile& state, const std::string& path);
void SGILoad(const std::string& path, Qimg& img);
void SGIInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
