// The records of an AVI file (little-endian on disk): the main header,
// stream headers, the AVI 1.0 index and the OpenDML indexes. In memory they
// are plain records; ReadRecord and WriteRecord move them field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/vfw_records.h"
#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"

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
// Bytes of each record as stored.
constexpr int64_t kRiffChunkHeaderBytes = 8;
constexpr int64_t kRiffListHeaderBytes = 12;
constexpr int64_t kAviMainHeaderBytes = 56;
constexpr int64_t kAviStreamHeaderBytes = 56;
constexpr int64_t kAviOldIndexEntryBytes = 16;
constexpr int64_t kAviIndexHeaderBytes = 24;
constexpr int64_t kAviSuperIndexEntryBytes = 16;
constexpr int64_t kAviStdIndexEntryBytes = 8;
constexpr int64_t kAviExtHeaderBytes = 248;

inline void WriteRecord(ByteWriter& w, const RiffChunkHeader& r) { w.le(r.ckid).le(r.cksize); }
inline void WriteRecord(ByteWriter& w, const RiffListHeader& r) {
  w.le(r.ckid).le(r.cksize).le(r.form);
}
inline void WriteRecord(ByteWriter& w, const AviMainHeader& r) {
  w.le(r.dwMicroSecPerFrame).le(r.dwMaxBytesPerSec).le(r.dwPaddingGranularity).le(r.dwFlags);
  w.le(r.dwTotalFrames).le(r.dwInitialFrames).le(r.dwStreams).le(r.dwSuggestedBufferSize);
  w.le(r.dwWidth).le(r.dwHeight);
  for (uint32_t v : r.dwReserved) w.le(v);
}
inline void WriteRecord(ByteWriter& w, const AviStreamHeader& r) {
  w.le(r.fccType).le(r.fccHandler).le(r.dwFlags).le(r.wPriority).le(r.wLanguage);
  w.le(r.dwInitialFrames).le(r.dwScale).le(r.dwRate).le(r.dwStart).le(r.dwLength);
  w.le(r.dwSuggestedBufferSize).le(r.dwQuality).le(r.dwSampleSize);
  for (int16_t v : r.rcFrame) w.le(v);
}
inline void WriteRecord(ByteWriter& w, const AviOldIndexEntry& r) {
  w.le(r.dwChunkId).le(r.dwFlags).le(r.dwOffset).le(r.dwSize);
}
inline void WriteRecord(ByteWriter& w, const AviIndexHeader& r) {
  w.le(r.wLongsPerEntry).u8(r.bIndexSubType).u8(r.bIndexType).le(r.nEntriesInUse).le(r.dwChunkId);
  for (uint32_t v : r.dwReserved) w.le(v);
}
inline void WriteRecord(ByteWriter& w, const AviSuperIndexEntry& r) {
  w.le(r.qwOffset).le(r.dwSize).le(r.dwDuration);
}
inline void WriteRecord(ByteWriter& w, const AviStdIndexEntry& r) { w.le(r.dwOffset).le(r.dwSize); }
inline void WriteRecord(ByteWriter& w, const AviExtHeader& r) {
  w.le(r.dwGrandFrames);
  for (uint32_t v : r.dwFuture) w.le(v);
}

inline void ReadRecord(ByteReader& r, RiffChunkHeader& o) {
  o.ckid = r.le<uint32_t>();
  o.cksize = r.le<uint32_t>();
}
inline void ReadRecord(ByteReader& r, RiffListHeader& o) {
  o.ckid = r.le<uint32_t>();
  o.cksize = r.le<uint32_t>();
  o.form = r.le<uint32_t>();
}
// A short stream header reads as far as it goes; the rest stays zero.
inline void ReadRecord(ByteReader& r, AviStreamHeader& o) {
  o = AviStreamHeader{};
  auto u32 = [&](uint32_t& v) {
    if (r.left() >= 4) v = r.le<uint32_t>();
  };
  auto u16 = [&](auto& v) {
    if (r.left() >= 2) v = r.le<std::remove_reference_t<decltype(v)>>();
  };
  u32(o.fccType), u32(o.fccHandler), u32(o.dwFlags), u16(o.wPriority), u16(o.wLanguage);
  u32(o.dwInitialFrames), u32(o.dwScale), u32(o.dwRate), u32(o.dwStart), u32(o.dwLength);
  u32(o.dwSuggestedBufferSize), u32(o.dwQuality), u32(o.dwSampleSize);
  for (int16_t& v : o.rcFrame) u16(v);
}
inline void ReadRecord(ByteReader& r, AviOldIndexEntry& o) {
  o.dwChunkId = r.le<uint32_t>();
  o.dwFlags = r.le<uint32_t>();
  o.dwOffset = r.le<uint32_t>();
  o.dwSize = r.le<uint32_t>();
}
inline void ReadRecord(ByteReader& r, AviIndexHeader& o) {
  o.wLongsPerEntry = r.le<uint16_t>();
  o.bIndexSubType = r.u8();
  o.bIndexType = r.u8();
  o.nEntriesInUse = r.le<uint32_t>();
  o.dwChunkId = r.le<uint32_t>();
  for (uint32_t& v : o.dwReserved) v = r.le<uint32_t>();
}
inline void ReadRecord(ByteReader& r, AviSuperIndexEntry& o) {
  o.qwOffset = r.le<uint64_t>();
  o.dwSize = r.le<uint32_t>();
  o.dwDuration = r.le<uint32_t>();
}
inline void ReadRecord(ByteReader& r, AviStdIndexEntry& o) {
  o.dwOffset = r.le<uint32_t>();
  o.dwSize = r.le<uint32_t>();
}

}  // namespace kiv
