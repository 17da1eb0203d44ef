// Audio conversion: format-tag names, PCM suggestion and block conversion
// over the libavcodec audio decoders and libswresample. Every format a
// decoder exists for converts to PCM of 8, 16, 24 or 32 bits at any rate
// and channel count.
//
// A source format carries its cbSize extra bytes (WaveFormat).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wave_format.h"

namespace kiv {

enum : uint32_t {
  kAcmFormatTagDetailsFormatTag = 0x1,        // look a tag up by its code
  kAcmFormatSuggestFormatTag = 0x00010000,    // the suggestion keeps the preset tag
  kAcmStreamHeaderPrepared = 0x00020000,
};

// Results: 0 or a non-zero error.
enum : int32_t {
  kAcmOk = 0,
  kAcmErrNotPossible = 512,
  kAcmErrBadFormat = 513,
  kAcmErrBadHeader = 514,
  kAcmErrNoMemory = 515,
  kAcmErrDecode = 516,
};

struct ACMFORMATTAGDETAILS {
  uint32_t cbStruct;
  uint32_t dwFormatTagIndex;
  uint32_t dwFormatTag;
  uint32_t cbFormatSize;
  uint32_t fdwSupport;
  uint32_t cFormatTags;
  char szFormatTag[48];
};

struct ACMSTREAMHEADER {
  uint32_t cbStruct;  // sizeof(ACMSTREAMHEADER)
  uint32_t fdwStatus;
  const uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
};
static_assert(sizeof(ACMFORMATTAGDETAILS) == 72);
static_assert(offsetof(ACMFORMATTAGDETAILS, szFormatTag) == 24);
static_assert(sizeof(ACMSTREAMHEADER) == 40);
static_assert(offsetof(ACMSTREAMHEADER, pbSrc) == 8);
static_assert(offsetof(ACMSTREAMHEADER, pbDst) == 24);
static_assert(offsetof(ACMSTREAMHEADER, cbDstLengthUsed) == 36);

// Fills szFormatTag (and cbFormatSize) for details.dwFormatTag; non-zero
// when no decoder knows the tag.
int32_t AcmFormatTagDetails(ACMFORMATTAGDETAILS* details, uint32_t flags);
// The PCM format nearest to source: same rate and channels, the source's
// bits for PCM, else 16 bits. size is the room in suggested (16: its cbSize
// is left alone, or 18).
int32_t AcmFormatSuggest(const WaveFormat& source, WAVEFORMATEX* suggested, uint32_t size,
                         uint32_t flags);

// An open conversion (never in real time). It holds decoder state outside
// the tracked memory: close it on every path.
struct AcmStream;
int32_t AcmStreamOpen(AcmStream** stream, const WaveFormat& source,
                      const WAVEFORMATEX* destination);
int32_t AcmStreamPrepareHeader(AcmStream* stream, ACMSTREAMHEADER* header);
// Converts all of pbSrc; output that does not fit into pbDst is dropped.
int32_t AcmStreamConvert(AcmStream* stream, ACMSTREAMHEADER* header);
int32_t AcmStreamUnprepareHeader(AcmStream* stream, ACMSTREAMHEADER* header);
int32_t AcmStreamClose(AcmStream* stream);

}  // namespace kiv
