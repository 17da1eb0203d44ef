// The one description of sound formats: the Windows WAVEFORMATEX record,
// 18 bytes, little-endian, as stored in WAV, AVI and HAV files.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace kiv
