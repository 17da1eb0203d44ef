// The state of an open AVI file and its streams, shared by the writer, the
// reader and the compressed streams. A file is one tracked block (no
// pointers into it are kept elsewhere, so it never moves); its streams are
// slots inside it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/avi_riff.h"
#include "platform/avifile.h"
#include "platform/icm.h"
#include "runtime/files.h"
#include "runtime/monitor.h"

namespace kiv {

constexpr int kAviMaxStreams = 16;
constexpr int kAviMaxExtents = 256;
// Streams a written file holds: video, and sound after it.
constexpr int kAviMaxWritten = 2;
// Formats beyond this are not those of a real stream.
constexpr int32_t kAviMaxFormat = 1 << 20;

enum class SlotKind : int32_t { kFree, kWritten, kRead, kCompressed };

struct AviIndexEntry {
  int64_t offset;  // file position of the chunk's data
  uint32_t size;
  uint32_t flags;  // kAviIfKeyFrame
  int32_t stream;  // writer: the stream's number
};
static_assert(sizeof(AviIndexEntry) == 24);

struct AviFile;

struct AviStream {
  SlotKind kind;
  int32_t refs;
  AviFile* file;
  int32_t number;  // the stream's number in chunk ids ("00dc" is stream 0)
  AVISTREAMINFO info;
  uint8_t* format;  // tracked, owned by this field
  int32_t formatSize;

  // Read streams: where the samples lie.
  AviIndexEntry* entries;  // tracked, owned by this field
  int32_t count;
  int32_t capacity;
  int64_t totalBytes;
  uint32_t sampleSize;  // bytes per sample; 0: a chunk per sample
  int64_t superIndexPos;  // data of the stream's "indx" chunk, 0 when none
  uint32_t superIndexSize;

  // Written streams.
  int32_t written;
  uint32_t maxChunk;

  // Compressed streams.
  AviStream* source;
  HIC hic;
  bool uncompressed;
  int32_t frameBytes;  // size of one input frame once the format is set
  int32_t keyFrameEvery;
  int32_t quality;
  int32_t bytesPerSecond;
  bool hasState;
  IcmState state;
};

// A movi list's data range (after its form type).
struct AviMoviRange {
  int64_t start;
  int64_t end;
};

struct AviFile {
  int32_t file;  // tracked file id
  bool writing;
  int64_t fileSize;
  AviStream streams[kAviMaxStreams];

  // Writer: one index of the written chunks, and the RIFF extents.
  AviIndexEntry* index;  // tracked, owned by this field
  int32_t indexCount;
  int32_t indexCapacity;
  bool headerWritten;
  int64_t riffStart;  // the RIFF chunk being written
  int64_t moviStart;  // its movi list
  int64_t end;        // where the next chunk goes
  int32_t extentFirst;  // first index entry of the current extent
  int32_t extents;      // extents closed
  int32_t superCount[kAviMaxWritten];  // super index entries, by stream number
  int32_t firstRiffFrames;
  AviSuperIndexEntry superIndex[kAviMaxWritten][kAviMaxExtents];  // by stream number
  int32_t delayedFailure;  // of the frames a compressor handed over at its end

  // Reader.
  AviMoviRange movi[kAviMaxExtents];
  int32_t moviCount;
  int64_t idx1Pos;
  int64_t idx1Size;
};
static_assert(std::is_trivially_copyable_v<AviFile>);

inline AviStream* FreeSlot(AviFile& f) {
  for (AviStream& s : f.streams)
    if (s.kind == SlotKind::kFree) return &s;
  return nullptr;
}

inline void ClearSlot(AviStream& s) { std::memset(&s, 0, sizeof s); }

// Runs body (returning a result) in an absorbing frame: a raised error
// becomes a result, and whatever the body acquired is released.
// Where the last failed file operation is kept for AVILastFileFailure.
std::string& AviLastFailure();

template <class Body>
int32_t AviGuard(Body&& body) {
  int32_t result = kAviOk;
  MonitoredAbsorb([&] { result = body(); });
  int32_t code = ErrCode();
  // A failed open's detail is the reason alone; the name is the last file's.
  if (code == kErrFileOpen || code == kErrFileCreate)
    AviLastFailure() = LastFName() + ": " + ErrDetail();
  if (code == kErrFileRead || code == kErrFileWrite || code == kErrFileSeek)
    AviLastFailure() = ErrDetail();
  switch (code) {
    case 0: return result;
    case kErrMemAlloc: return kAviErrMemory;
    case kErrFileOpen:
    case kErrFileCreate: return kAviErrFileOpen;
    case kErrFileRead: return kAviErrFileRead;
    case kErrFileWrite:
    case kErrFileSeek: return kAviErrFileWrite;
    default: return kAviErrBadFormat;
  }
}

// Writer (avifile_write.cpp).
int32_t AviOpenWriter(AviFile& f, std::string_view path);
int32_t AviWriteChunk(AviStream& s, const void* data, int32_t bytes, uint32_t flags);
int32_t AviFinishWriter(AviFile& f);

// Reader (avifile_read.cpp).
int32_t AviOpenReader(AviFile& f, std::string_view path);
int32_t AviReadSamples(AviStream& s, int32_t start, int32_t samples, void* buffer, int32_t bytes,
                       int32_t* bytesRead, int32_t* samplesRead);

}  // namespace kiv
