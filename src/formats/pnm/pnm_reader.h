// PNM files (format id 15): bitmaps, grey and colour maps, as text (P1,
// P2, P3) or binary (P4, P5, P6), with samples of any maximum value
// reduced to 8 bits; bitmaps load as 8-bit indices, 1 black.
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
  int32_t bytesPerPixel;  // 1 grey or bitmap, 3 colour, 0 a kind not read
  bool bitmap;            // P1 or P4: one bit a pixel, no maximum value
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
