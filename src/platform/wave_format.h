// The one description of sound formats: the Windows WAVEFORMATEX record,
// 18 bytes, little-endian, as stored in WAV, AVI and HAV files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"

namespace kiv {

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;  // 1 = PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;  // bytes per sample frame
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // extra bytes after the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

constexpr uint16_t kWaveFormatPcm = 1;
// Bytes of the record as stored, before its cbSize extra bytes.
constexpr size_t kWaveFormatBytes = 18;

// The stored record, field by field (little-endian).
inline WAVEFORMATEX ReadWaveFormat(ByteReader& r) {
  WAVEFORMATEX f{};
  f.wFormatTag = r.le<uint16_t>();
  f.nChannels = r.le<uint16_t>();
  f.nSamplesPerSec = r.le<uint32_t>();
  f.nAvgBytesPerSec = r.le<uint32_t>();
  f.nBlockAlign = r.le<uint16_t>();
  f.wBitsPerSample = r.le<uint16_t>();
  f.cbSize = r.le<uint16_t>();
  return f;
}

inline void WriteWaveFormat(ByteWriter& w, const WAVEFORMATEX& f) {
  w.le(f.wFormatTag).le(f.nChannels).le(f.nSamplesPerSec).le(f.nAvgBytesPerSec);
  w.le(f.nBlockAlign).le(f.wBitsPerSample).le(f.cbSize);
}

}  // namespace kiv
