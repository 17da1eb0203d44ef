// The records of an AVI file as they lie on disk (little-endian): the main
// header, stream headers, the AVI 1.0 index and the OpenDML indexes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vfw_records.h"

namespace kiv {

constexpr uint32_t kCkRiff = FourCC("RIFF");
constexpr uint32_t kCkList = FourCC("LIST");
constexpr uint32_t kFormAvi = FourCC("AVI ");
constexpr uint32_t kFormAvix = FourCC("AVIX");
constexpr uint32_t kListHdrl = FourCC("hdrl");
constexpr uint32_t kListStrl = FourCC("strl");
constexpr uint32_t kListMovi = FourCC("movi");
constexpr uint32_t kListOdml = FourCC("odml");
constexpr uint32_t kCkAvih = FourCC("avih");
constexpr uint32_t kCkStrh = FourCC("strh");
constexpr uint32_t kCkStrf = FourCC("strf");
constexpr uint32_t kCkIndx = FourCC("indx");
constexpr uint32_t kCkIdx1 = FourCC("idx1");
constexpr uint32_t kCkDmlh = FourCC("dmlh");

// avih flags.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;

// bIndexType of the OpenDML indexes.
constexpr uint8_t kAviIndexOfIndexes = 0;
constexpr uint8_t kAviIndexOfChunks = 1;
// dwSize bit of a standard index entry: the chunk is not a key frame.
constexpr uint32_t kAviStdIndexDelta = 0x80000000u;

#pragma pack(push, 1)
struct RiffChunkHeader {
  uint32_t ckid;
  uint32_t cksize;
};

struct RiffListHeader {
  uint32_t ckid;  // "RIFF" or "LIST"
  uint32_t cksize;
  uint32_t form;
};

struct AviMainHeader {
  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;  // frames in the first RIFF
  uint32_t dwInitialFrames;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved[4];
};

struct AviStreamHeader {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  int16_t rcFrame[4];  // left, top, right, bottom
};

struct AviOldIndexEntry {
  uint32_t dwChunkId;
  uint32_t dwFlags;
  uint32_t dwOffset;  // of the chunk header, from the "movi" form type
  uint32_t dwSize;
};

// The header shared by the OpenDML super index and standard index, after
// the chunk header.
struct AviIndexHeader {
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint32_t dwReserved[3];  // standard index: qwBaseOffset, then one reserved
};

struct AviSuperIndexEntry {
  uint64_t qwOffset;  // of the standard index chunk
  uint32_t dwSize;    // of that chunk, with its header
  uint32_t dwDuration;
};

struct AviStdIndexEntry {
  uint32_t dwOffset;  // of the chunk data, from qwBaseOffset
  uint32_t dwSize;
};

struct AviExtHeader {
  uint32_t dwGrandFrames;
  uint32_t dwFuture[61];
};
#pragma pack(pop)
static_assert(sizeof(RiffChunkHeader) == 8);
static_assert(sizeof(RiffListHeader) == 12);
static_assert(sizeof(AviMainHeader) == 56);
static_assert(offsetof(AviMainHeader, dwTotalFrames) == 16);
static_assert(offsetof(AviMainHeader, dwWidth) == 32);
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(offsetof(AviStreamHeader, dwInitialFrames) == 16);
static_assert(offsetof(AviStreamHeader, dwLength) == 32);
static_assert(offsetof(AviStreamHeader, dwSampleSize) == 44);
static_assert(offsetof(AviStreamHeader, rcFrame) == 48);
static_assert(sizeof(AviOldIndexEntry) == 16);
static_assert(sizeof(AviIndexHeader) == 24);
static_assert(offsetof(AviIndexHeader, dwChunkId) == 8);
static_assert(sizeof(AviSuperIndexEntry) == 16);
static_assert(sizeof(AviStdIndexEntry) == 8);
static_assert(sizeof(AviExtHeader) == 248);

}  // namespace kiv
