// PNM files (format id 15): grey and colour maps, as decimal text (P2, P3)
// or binary (P5, P6), with 8- or 16-bit samples reduced to 8 bits.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

namespace kiv {

struct QPNMFile {
  int32_t file;
  bool ascii;  // the samples are decimal text
  bool supported;
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;  // 1 grey, 3 colour, 0 a kind not read (bitmaps)
  int32_t fileSize;
  int32_t maxValue;  // above 255: two bytes per binary sample
};

// Refills the process-wide text reader's buffer from file; error 6009
// ("Image data corrupted.") when no byte is left and required is set.
// Returns whether bytes were read.
bool PNMReadBuf_(int32_t file, bool required);

void PNMOpen_(QPNMFile& state, const std::string& path);
void PNMLoad(const std::string& path, Qimg& img);
void PNMInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
