// Sun raster files (format id 14): types 0 to 5 at 8, 24 and 32 bits per
// pixel, plain or byte-encoded (RLE).
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

namespace kiv {

// The 32-byte header; every field is a big-endian int32 on disk, turned by
// SUNOpen_.
struct QSUNHeader {
  uint32_t magic;  // 59A66A95 hex
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t length;
  uint32_t type;  // 1 standard, 2 byte-encoded, 3 RGB order
  uint32_t mapType;  // 1 equal RGB planes
  uint32_t mapLength;  // bytes
};
static_assert(sizeof(QSUNHeader) == 32);

struct QSUNFile {
  int32_t file;
  int32_t fileSize;
  bool supported;
  QSUNHeader header;
};

void SUNOpen_(QSUNFile& state, const std::string& path);
void SUNLoad(const std::string& path, Qimg& img);
void SUNInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
