// Reading the frames of a HAV movie back: open a file, decode frame n
// (walking from its key frame through the difference frames, applying
// palette chunks and undoing BEST-P prediction), close.
//
// Everything read from the file is checked: a record or table that does
// not fit the file is 9001, an unknown codec 9005, a malformed strip stream
// 9003, a short read 5003.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/hav/hav_writer.h"
#include "image/qimg.h"

namespace kiv {

// Owned by the caller; its buffers are tracked blocks it owns, so it must
// not be moved while open.
struct HAVReader {
  HAVFile hf;
  int64_t fileBytes;  // the file's size (hf.fileSize stops at 2 GiB)
  uint8_t* coded;     // the coded pixels of frame `decoded` (predicted for BEST-P)
  uint8_t* record;    // the frame record being read
  int32_t recordCapacity;
  int32_t decoded;          // -1: none
  uint8_t palette[256][3];  // in effect at frame `decoded`, Qimg order
};
static_assert(std::is_trivially_copyable_v<HAVReader>);

void HAVReadOpen(HAVReader& reader, const std::string& fileName);
// Frame n (0 <= n < frame count, else 9000) as an 8-, 16- or 24-bit image.
void HAVReadFrame(HAVReader& reader, int32_t n, Qimg& img);
// The whole sound, the blocks' PCM bytes in chain order (8-bit or 16-bit
// as hf.soundFormat says); empty when the sound flags are 0. A chain that
// leaves the file, goes back, or disagrees with the header's sound length
// is 9001.
std::vector<uint8_t> HAVReadSound(HAVReader& reader);
void HAVReadClose(HAVReader& reader);

}  // namespace kiv
