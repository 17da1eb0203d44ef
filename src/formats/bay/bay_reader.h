// Bayer raw sensor dumps (format id 16): 512 x 384 samples in 2 x 2
// blocks, followed by a 1024-byte trailer with a signature and the kind.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

struct QBAYFile {
  bool colour = false;  // green-red / blue-green cells; else monochrome
  bool supported = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;  // 3 colour, 1 monochrome, 0 an unknown kind
  int32_t fileSize = 0;
};

// Parses the size and trailer of source.
void BAYParse_(QBAYFile& state, const StillBytes& source);
// The picture or the description of the whole file in source.
void BAYDecode_(const StillBytes& source, Qimg& img);
void BAYDescribe_(const StillBytes& source, QFFInfo& info);
void BAYLoad(const std::string& path, Qimg& img);
void BAYInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
