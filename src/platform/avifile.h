// AVI files and their streams: a RIFF AVI writer and reader of our own
// (AVI 1.0 with the OpenDML extensions for files past 1 GiB), and
// compressed streams that feed an installed compressor (icm.h).
//
// A file is an object owned through its handle: AVIFileRelease frees it and
// everything it holds, so several files may be open on several threads at
// once. None of these operations raises: each answers kAviOk or a negative
// result.
//
// Writing: AVIFileOpen with kAviOpenCreate, one AVIFileCreateStream, then
// usually AVIMakeCompressedStream over it, AVIStreamSetFormat (once, before
// the first frame) and AVIStreamWrite per frame; AVIStreamRelease each
// stream and AVIFileRelease the file, which writes the index and the final
// headers. Until then the headers claim no frame, so a file left behind by
// a failure never claims frames it does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vfw_records.h"

namespace kiv {

constexpr uint32_t kStreamTypeVideo = FourCC("vids");
constexpr uint32_t kStreamTypeAudio = FourCC("auds");

enum : uint32_t {
  kAviOpenRead = 0,
  kAviOpenWrite = 0x0001,
  kAviOpenCreate = 0x1000,
};

// dwFlags of AVICOMPRESSOPTIONS.
enum : uint32_t {
  kAviCompressDataRate = 0x2,
  kAviCompressKeyFrames = 0x4,
  kAviCompressValid = 0x8,
};

// Flags of a written sample.
constexpr uint32_t kAviIfKeyFrame = 0x10;

enum : int32_t {
  kAviOk = 0,
  kAviErrUnsupported = -1,  // not possible on this stream or file
  kAviErrBadFormat = -2,    // a format or a file that is not usable AVI
  kAviErrMemory = -3,
  kAviErrFileOpen = -4,
  kAviErrFileRead = -5,
  kAviErrFileWrite = -6,
  kAviErrCompressor = -7,
  kAviErrBufferTooSmall = -8,
  kAviErrNoData = -9,
};

struct AVIRECT {
  int32_t left, top, right, bottom;
};

// Stream header as the layer reports and takes it (wide-character form).
struct AVISTREAMINFO {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwCaps;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwScale;
  uint32_t dwRate;  // dwRate / dwScale = samples per second
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwInitialFrames;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;  // 0..10000, 0xFFFFFFFF for the default
  uint32_t dwSampleSize;
  AVIRECT rcFrame;
  uint32_t dwEditCount;
  uint32_t dwFormatChangeCount;
  char16_t szName[64];
};

// How a compressed stream compresses.
struct AVICOMPRESSOPTIONS {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwKeyFrameEvery;
  uint32_t dwQuality;  // 0..10000, 0xFFFFFFFF for the default
  uint32_t dwBytesPerSecond;
  uint32_t dwFlags;
  void* lpFormat;
  uint32_t cbFormat;
  void* lpParms;  // the compressor's state (IcmState)
  uint32_t cbParms;
  uint32_t dwInterleaveEvery;
};
struct AviFile;
struct AviStream;

// file is the variable that owns the file; it is null after a failure, whose
// file text (as AVILastFileFailure gives it) goes to failure when given.
int32_t AVIFileOpen(AviFile*& file, std::string_view path, uint32_t mode,
                    std::string* failure = nullptr);
// Completes a written file on disk, then frees it and its streams (a failed
// file operation's text goes to failure when given). Stream handles of the
// file are no longer valid afterwards.
int32_t AVIFileRelease(AviFile*& file, std::string* failure = nullptr);
// Frees the file and its streams without writing anything more.
void AVIFileAbandon(AviFile* file);
// The writer holds one video stream, and one sound stream created after it.
int32_t AVIFileCreateStream(AviFile* file, AviStream*& stream, const AVISTREAMINFO& info);
// The n-th stream (from 0) of that type.
int32_t AVIFileGetStream(AviFile* file, AviStream*& stream, uint32_t fccType, int32_t n);
// A stream that compresses the frames written to it into source, with the
// compressor of options.fccHandler (or none for the uncompressed codes).
int32_t AVIMakeCompressedStream(AviStream*& compressed, AviStream* source,
                                const AVICOMPRESSOPTIONS& options);
// Drops the handle. A compressed stream hands its delayed frames on first;
// a written stream that received no sample leaves the file.
void AVIStreamRelease(AviStream*& stream);

int32_t AVIStreamSetFormat(AviStream* stream, int32_t position, const void* format, int32_t size);
// With format null, size receives the format's size; otherwise up to *size
// bytes are copied.
int32_t AVIStreamReadFormat(AviStream* stream, int32_t position, void* format, int32_t* size);
int32_t AVIStreamInfo(AviStream* stream, AVISTREAMINFO* info, int32_t size);
// Length in samples (frames of a video stream), or a negative result.
int32_t AVIStreamLength(AviStream* stream);
int32_t AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t bytes, uint32_t flags, int32_t* samplesWritten,
                       int32_t* bytesWritten);
// Reads samples from start (one chunk for streams without a sample size).
// With buffer null, only the byte and sample counts are reported.
int32_t AVIStreamRead(AviStream* stream, int32_t start, int32_t samples, void* buffer,
                      int32_t bytes, int32_t* bytesRead, int32_t* samplesRead);

// The file and the system's reason of the last file operation on file that
// failed ("m.avi: No space left on device"). Every kAviErrFileRead and
// kAviErrFileWrite result comes with one; empty before any.
std::string AVILastFileFailure(const AviFile* file);

// The size at which files opened from now on close a RIFF extent and start
// the next: 1 GiB unless a test sets a smaller one. A test knob, read once
// per file when it is opened.
void AVIFileSetExtentLimit(int64_t bytes);

}  // namespace kiv
