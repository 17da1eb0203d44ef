// The one description of sound formats: the Windows WAVEFORMATEX record,
// stored as 18 bytes, little-endian, in WAV, AVI and HAV files. In memory it
// is a plain record; the stored bytes are read and written field by field.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"

namespace kiv {

struct WAVEFORMATEX {
  uint16_t wFormatTag;  // 1 = PCM
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;  // bytes per sample frame
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // extra bytes after the record
};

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

// A stored sound format with the extra bytes its cbSize announced (the
// codec's own setup: ADPCM coefficients, an extensible format's GUID).
struct WaveFormat : WAVEFORMATEX {
  WaveFormat() : WAVEFORMATEX{} {}
  explicit WaveFormat(const WAVEFORMATEX& f) : WAVEFORMATEX(f) { cbSize = 0; }
  std::vector<uint8_t> extra;  // cbSize bytes
};

// A stored format of any length: shorter than 18 bytes (the 16-byte PCM
// record) reads as one without extra bytes, and cbSize is cut to the bytes
// that follow the record.
inline WaveFormat ParseWaveFormat(std::span<const uint8_t> stored, int32_t errorCode) {
  std::array<uint8_t, kWaveFormatBytes> head{};
  std::copy_n(stored.begin(), std::min(stored.size(), head.size()), head.begin());
  ByteReader r(head, errorCode);
  WaveFormat f;
  static_cast<WAVEFORMATEX&>(f) = ReadWaveFormat(r);
  const size_t after = stored.size() > kWaveFormatBytes ? stored.size() - kWaveFormatBytes : 0;
  f.cbSize = static_cast<uint16_t>(std::min<size_t>(f.cbSize, after));
  if (f.cbSize > 0) {
    std::span<const uint8_t> extra = stored.subspan(kWaveFormatBytes, f.cbSize);
    f.extra.assign(extra.begin(), extra.end());
  }
  return f;
}

// The record and its extra bytes as stored.
inline void WriteWaveFormat(ByteWriter& w, const WaveFormat& f) {
  WAVEFORMATEX head = f;
  head.cbSize = static_cast<uint16_t>(f.extra.size());
  WriteWaveFormat(w, head);
  w.put(f.extra);
}

}  // namespace kiv
