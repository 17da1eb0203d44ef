/*
 * Walks RIFF chunks by file position alone: a descend reads the header where the file stands, and
 * the MMCKINFO it fills is what a later ascend, or a descend into a child, works out its bounds
 * from.
 */
#include "platform/mmio.h"

#include <cstring>

#include "platform/vfw_records.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {

HMMIO MmioOpen(File& file, std::string_view name) {
  return CodeOf([&] { file.open(name, kModeRead); }) == 0 ? file.id() : kNotSet;
}

int64_t MmioRead(HMMIO h, void* buffer, int64_t count) {
  int64_t got = 0;
  FReadSome(h, buffer, count, got);
  return got;
}

int64_t MmioSeek(HMMIO h, int64_t position) {
  if (position < 0) return -1;
  FSeek(h, position);
  return position;
}

int64_t MmioPos(HMMIO h) { return FPos64(h); }
int64_t MmioSize(HMMIO h) { return FSize64(h); }

uint32_t MmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent) {
  int64_t pos = FPos64(h);
  // dwDataOffset lies before the form type, which cksize counts, so this is the parent's end for
  // RIFF and LIST too; 64 bits keep the sum from wrapping.
  int64_t end = parent ? int64_t{parent->dwDataOffset} + parent->cksize : FSize64(h);
  if (pos < 0 || pos + 8 > end || pos + 8 > UINT32_MAX) return kMmioErrChunkNotFound;
  uint8_t head[12];
  if (MmioRead(h, head, 8) != 8) return kMmioErrChunkNotFound;
  ByteReader r(head, kErrFileRead);
  *ck = MMCKINFO{};
  ck->ckid = r.le<uint32_t>();
  ck->cksize = r.le<uint32_t>();
  ck->dwDataOffset = static_cast<uint32_t>(pos + 8);
  if (ck->ckid == FourCC("RIFF") || ck->ckid == FourCC("LIST")) {
    if (pos + 12 > end || MmioRead(h, head + 8, 4) != 4) return kMmioErrChunkNotFound;
    ck->fccType = r.le<uint32_t>();
  }
  return 0;
}

uint32_t MmioAscend(HMMIO h, const MMCKINFO* ck) {
  // Odd sizes carry a pad byte: data at 20 with size 5 ends at 25, so the next header is at 26.
  int64_t next = int64_t{ck->dwDataOffset} + ck->cksize + (ck->cksize & 1);
  return MmioSeek(h, next) < 0 ? uint32_t{kMmioErrCannotSeek} : 0u;
}

}  // namespace kiv
