// RIFF chunk access over the tracked files: open, enter the next chunk,
// leave a chunk, read and seek. Chunk identifiers are FourCCs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/files.h"

namespace kiv {

struct MMCKINFO {
  uint32_t ckid;
  uint32_t cksize;
  uint32_t fccType;       // form type of "RIFF" and "LIST" chunks
  uint32_t dwDataOffset;  // file position of the chunk's data
  uint32_t dwFlags;
};

enum : uint32_t {
  kMmioErrCannotSeek = 263,
  kMmioErrChunkNotFound = 265,
};

// The id of an open File, which owns it; kNotSet when nothing is open.
using HMMIO = int32_t;

// Opens name for reading into file; kNotSet (and the file error pending in
// ErrCode) when it cannot be opened. Raises nothing.
HMMIO MmioOpen(File& file, std::string_view name);
// Bytes read (fewer at the end of the file).
int64_t MmioRead(HMMIO h, void* buffer, int64_t count);
// Moves to an absolute position; -1 for a negative one.
int64_t MmioSeek(HMMIO h, int64_t position);
int64_t MmioPos(HMMIO h);
int64_t MmioSize(HMMIO h);
// Enters the chunk at the current position, which must lie inside parent
// (when given): fills ck and leaves the file at the chunk's data (after the
// form type of "RIFF" and "LIST" chunks). kMmioErrChunkNotFound at the end
// of the parent or of the file.
uint32_t MmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent);
// Moves past the chunk and its pad byte.
uint32_t MmioAscend(HMMIO h, const MMCKINFO* ck);

}  // namespace kiv
