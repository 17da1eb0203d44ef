// SGI image files (format id 13): verbatim and run-length encoded, one byte
// per channel, 1 to 4 channels.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

// The fields of the first 108 bytes of the file (big-endian on disk).
struct QSGIHeader {
  uint16_t magic = 0;  // 474
  uint8_t storage = 0;  // 0 verbatim, 1 RLE
  uint8_t bytesPerChannel = 0;
  uint16_t dimension = 0;
  uint16_t xsize = 0;
  uint16_t ysize = 0;
  uint16_t zsize = 0;  // channels
  uint32_t pixMin = 0;
  uint32_t pixMax = 0;
  uint32_t colorMap = 0;  // only its being zero counts
};
constexpr int32_t kSGIHeaderBytes = 108;

struct QSGIFile {
  int32_t fileSize = 0;
  bool supported = false;
  QSGIHeader header;
};

// Parses the header at the start of source.
void SGIParse_(QSGIFile& state, const StillBytes& source);
// The picture or the description of the whole file in source.
void SGIDecode_(const StillBytes& source, Qimg& img);
void SGIDescribe_(const StillBytes& source, QFFInfo& info);
void SGILoad(const std::string& path, Qimg& img);
void SGIInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
