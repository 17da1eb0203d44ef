// Sun raster files (format id 14): types 0 to 5 at 8, 24 and 32 bits per
// pixel, plain or byte-encoded (RLE).
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// The 32-byte header: eight big-endian 32-bit fields.
struct QSUNHeader {
  uint32_t magic = 0;  // 59A66A95 hex
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t length = 0;
  uint32_t type = 0;       // 1 standard, 2 byte-encoded, 3 RGB order
  uint32_t mapType = 0;    // 1 equal RGB planes
  uint32_t mapLength = 0;  // bytes
};

struct QSUNFile {
  int32_t fileSize = 0;
  bool supported = false;
  QSUNHeader header;
};

// Parses the header at the start of source.
void SUNParse_(QSUNFile& state, const StillBytes& source);
// The picture or the description of the whole file in source.
void SUNDecode_(const StillBytes& source, Qimg& img);
void SUNDescribe_(const StillBytes& source, QFFInfo& info);
void SUNLoad(const std::string& path, Qimg& img);
void SUNInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
