// Bayer raw sensor dumps (format id 16): 512 x 384 samples in 2 x 2
// blocks, followed by a 1024-byte trailer with a signature and the kind.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

namespace kiv {

struct QBAYFile {
  int32_t file;
  bool colour;  // green-red / blue-green cells; else monochrome
  bool supported;
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;  // 3 colour, 1 monochrome, 0 an unknown kind
  int32_t fileSize;
};

void BAYOpen_(QBAYFile& state, const std::string& path);
void BAYLoad(const std::string& path, Qimg& img);
void BAYInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
