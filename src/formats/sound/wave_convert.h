// Wave formats: completing a PCM format, comparing formats, and converting
// a block of sound bytes from one format to another.
#pragma once

#include <cstdint>

#include "platform/wave_format.h"

namespace kiv {

// The sound part of the AVI reader state.
struct QSndLoad {
  WAVEFORMATEX* InFormat;  // the source's own format with its extra bytes (tracked)
  int32_t InFormatSize;    // bytes in InFormat
  WAVEFORMATEX format;     // the PCM format the source decodes to
  int32_t length;          // WAV: blocks of InFormat; AVI: PCM sample frames
};

// False (and nothing changed) when bits, rate or channels is 0; else sets
// the block align and the bytes per second from them.
bool WaveFormatComplete(WAVEFORMATEX& format);
// Compares every field but cbSize.
bool WaveFormatDiffers(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

// Source formats carry their cbSize extra bytes.
//
// One conversion step; raises 7002 when the converter refuses.
void WaveConvert_(const uint8_t* source, uint8_t* destination, int32_t sourceLength,
                  const WAVEFORMATEX& destinationFormat, const WaveFormat& sourceFormat,
                  int32_t& usedLength, int32_t destinationCapacity);
// Converts between any two formats, through the PCM format suggested for
// the source when that differs from both (the destination must then state
// its byte rate). Empty input or no room ends
// quietly with usedLength 0; 7003 when no PCM format fits the source or an
// equal-format copy does not fit.
void WaveConvert(const uint8_t* source, uint8_t* destination, int32_t sourceLength,
                 const WAVEFORMATEX& destinationFormat, const WaveFormat& sourceFormat,
                 int32_t& usedLength, int32_t destinationCapacity);

}  // namespace kiv
