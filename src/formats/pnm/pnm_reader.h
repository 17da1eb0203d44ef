// PNM files (format id 15): bitmaps, grey and colour maps, as text (P1,
// P2, P3) or binary (P4, P5, P6), with samples of any maximum value
// reduced to 8 bits; bitmaps load as 8-bit indices, 1 black.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/stills/img_file.h"
#include "image/qimg.h"

namespace kiv {

struct QPNMFile {
  bool ascii = false;  // the samples are decimal text
  bool supported = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;  // 1 grey or bitmap, 3 colour, 0 a kind not read
  bool bitmap = false;        // P1 or P4: one bit a pixel, no maximum value
  int32_t fileSize = 0;
  int32_t maxValue = 0;  // above 255: two bytes per binary sample
};

// Parses the header at the start of source; false when source is a head
// of the file that the header runs past (state is then incomplete).
bool PNMParse_(QPNMFile& state, const StillBytes& source);
// The picture or the description of the whole file in source.
void PNMDecode_(const StillBytes& source, Qimg& img);
void PNMDescribe_(const StillBytes& source, QFFInfo& info);
void PNMLoad(const std::string& path, Qimg& img);
void PNMInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
