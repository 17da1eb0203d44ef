// The state of an open AVI file and its streams, shared by the writer, the
// reader and the compressed streams. A file is one object owned through its
// handle (its streams are slots inside it, so it never moves); everything it
// holds is freed when AVIFileRelease deletes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/avi_riff.h"
#include "platform/avifile.h"
#include "platform/icm.h"
#include "runtime/buffer.h"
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
  SlotKind kind = SlotKind::kFree;
  int32_t refs = 0;
  AviFile* file = nullptr;
  int32_t number = 0;  // the stream's number in chunk ids ("00dc" is stream 0)
  AVISTREAMINFO info{};
  Buffer<uint8_t> format;  // formatSize bytes (a reader may keep room after them)
  int32_t formatSize = 0;

  // Read streams: where the samples lie.
  Buffer<AviIndexEntry> entries;
  int32_t count = 0;
  int32_t capacity = 0;
  int64_t totalBytes = 0;
  uint32_t sampleSize = 0;    // bytes per sample; 0: a chunk per sample
  int64_t superIndexPos = 0;  // data of the stream's "indx" chunk, 0 when none
  uint32_t superIndexSize = 0;

  // Written streams.
  int32_t written = 0;
  uint32_t maxChunk = 0;

  // Compressed streams.
  AviStream* source = nullptr;
  HIC hic{};
  bool uncompressed = false;
  int32_t frameBytes = 0;  // size of one input frame once the format is set
  int32_t keyFrameEvery = 0;
  int32_t quality = 0;
  int32_t bytesPerSecond = 0;
  bool hasState = false;
  IcmState state{};
  IcmEncoder encoder;
};

// A movi list's data range (after its form type).
struct AviMoviRange {
  int64_t start;
  int64_t end;
};

struct AviFile {
  File file;
  bool writing = false;
  int64_t fileSize = 0;
  AviStream streams[kAviMaxStreams];
  // The file and the system's reason of the last file operation that failed.
  std::string failure;

  // Writer: one index of the written chunks, and the RIFF extents.
  Buffer<AviIndexEntry> index;
  int32_t indexCount = 0;
  int32_t indexCapacity = 0;
  bool headerWritten = false;
  int64_t extentLimit = 0;                  // where a RIFF extent is closed
  int64_t riffStart = 0;                    // the RIFF chunk being written
  int64_t moviStart = 0;                    // its movi list
  int64_t end = 0;                          // where the next chunk goes
  int32_t extentFirst = 0;                  // first index entry of the current extent
  int32_t extents = 0;                      // extents closed
  int32_t superCount[kAviMaxWritten] = {};  // super index entries, by stream number
  int32_t firstRiffFrames = 0;
  AviSuperIndexEntry superIndex[kAviMaxWritten][kAviMaxExtents] = {};  // by stream number
  int32_t delayedFailure = kAviOk;  // of the frames a compressor handed over at its end

  // Reader.
  AviMoviRange movi[kAviMaxExtents] = {};
  int32_t moviCount = 0;
  int64_t idx1Pos = 0;
  int64_t idx1Size = 0;
};

inline AviStream* FreeSlot(AviFile& f) {
  for (AviStream& s : f.streams)
    if (s.kind == SlotKind::kFree) return &s;
  return nullptr;
}

inline void ClearSlot(AviStream& s) { s = AviStream{}; }

// Runs body (returning a result) in an absorbing frame: a raised error
// becomes a result; a failed file operation's text goes to failure.
template <class Body>
int32_t AviGuard(std::string& failure, Body&& body) {
  int32_t result = kAviOk;
  MonitoredAbsorb([&] { result = body(); });
  int32_t code = ErrCode();
  // A failed open's detail is the reason alone; the name is the last file's.
  if (code == kErrFileOpen || code == kErrFileCreate) failure = LastFName() + ": " + ErrDetail();
  if (code == kErrFileRead || code == kErrFileWrite || code == kErrFileSeek) failure = ErrDetail();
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
