// Description of WAV files: the RIFF "WAVE" form with a "fmt " chunk (a
// WAVEFORMATEX) and a "data" chunk.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "formats/sound/wave_convert.h"
#include "platform/mmio.h"

namespace kiv {

// What FindChunkAndKeepExtras_ matches.
enum : uint32_t {
  kMmioFindChunk = 0x10,  // the identifier given in the chunk
  kMmioFindRiff = 0x20,   // "RIFF" with the form type given
  kMmioFindList = 0x40,   // "LIST" with the form type given
};

// An open WAV file; emptied when closed.
struct WAVFile {
  File file;
  HMMIO handle = 0;     // file's id; 0 when nothing is open
  MMCKINFO data{};      // the "data" chunk
  WaveFormat in;        // the "fmt " chunk with its extra bytes
  int32_t inSize = 0;   // bytes in the "fmt " chunk
  WAVEFORMATEX format{};  // the PCM the file decodes to
  int32_t length = 0;   // the data size in blocks of `in`
};

// Raises 10001 when the file is missing or is no usable WAV file, 10003
// when a chunk before "fmt " or "data" cannot be read whole.
void WAVOpen(WAVFile& state, const std::string& fileName);
// A state without a handle ends quietly.
void WAVClose(WAVFile& state);
// The audio part and the file size.
void WAVInfo(const std::string& fileName, QFFInfo& info);
// Walks the chunks of parent from the current position, skipping (reading)
// the ones that do not match, and enters the first that does: 0, with the
// file at its data. Otherwise the descend error; without a flag nothing
// matches and the end of the parent counts as 0.
int32_t FindChunkAndKeepExtras_(HMMIO handle, MMCKINFO& chunk, const MMCKINFO* parent, uint32_t flags);
// Reads the entered chunk whole and steps over its pad byte.
void ReadIntoExtra_(HMMIO handle, const MMCKINFO& chunk);
// Closes the state and raises 10001.
[[noreturn]] void WAVAbort_(WAVFile& state);

}  // namespace kiv
