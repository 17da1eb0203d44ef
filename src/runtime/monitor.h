// Error codes, messages and the call-context monitor.
//
// A monitored routine runs its body inside a monitor frame:
//
//     void GIFOpen(...) {
//       MonName name("GIFOpen");
//       Monitored([&] { ...body... });
//     }
//
// An error raised with ErrRaise travels down to the nearest absorbing frame
// as an exception, so that the owners on the way (Buffer, File, Qimg)
// release what they hold; the exports' outermost frames absorb, so nothing
// reaches the host. Frames are per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// The monitor's one exception class. The code travels in the frames.
struct EMon {
  std::string message;
};

// Error codes with fixed messages (see ErrText).
enum : int32_t {
  kErrNone = 0,
  kErrExternal = 1,
  kErrExternal2 = 2,
  kErrUndefined = 3,
  kErrImageOp = 1001,  // wrong depth or impossible size; no message of its own
  kErrMemory = 2000,
  kErrMemAlloc = 2001,
  kErrMemManager = 2002,
  kErrFile = 5000,
  kErrFileOpen = 5001,
  kErrFileCreate = 5002,
  kErrFileRead = 5003,
  kErrFileWrite = 5004,
  kErrFileSeek = 5005,
  kErrFileDelete = 5006,
  kErrFileAppend = 5007,
  kErrFileNotRegular = 5008,  // a folder, FIFO or device where a file is wanted
  kErrFileReplace = 5009,     // the finished movie could not take the target's place
  kErrImage = 6000,
  kErrImgNotSupported = 6001,
  kErrImgInvalid = 6002,
  kErrImgDecompress = 6003,
  kErrImgHeader = 6004,
  kErrImgCompress = 6005,
  kErrImgFunction = 6006,
  kErrImgCmpsInit = 6007,
  kErrImgOpen = 6008,
  kErrImgCorrupted = 6009,
  kErrImgTooLarge = 6010,   // over the picture limit (runtime/picture_limit.h)
  kErrImgTruncated = 6011,  // the data ends before the picture does
  kErrImgVariant = 6012,    // a variant of a known format that is not read; detail names it
  kErrSound = 7000,
  kErrAudioConv = 7001,
  kErrAudioConvAcm = 7002,
  kErrAudioConvWave = 7003,
  kErrAvi = 8000,
  kErrAviRead = 8001,
  kErrAviWrite = 8002,
  kErrAviReadAudio = 8003,
  kErrAviWriteAudio = 8004,
  kErrAviOpen = 8005,
  kErrAviCreate = 8006,
  kErrAviCodec = 8007,
  kErrMovie = 9000,
  kErrMovieInvalid = 9001,
  kErrMovieWrite = 9002,
  kErrMovieDecompress = 9003,
  kErrMovieCompress = 9004,
  kErrMovieNotSupported = 9005,
  kErrMovieOpen = 9006,
  kErrGifNoFrame = 9007,  // no message of its own
  kErrMovieTooManyFrames = 9008,
  kErrFrameRate = 9009,
  kErrWav = 10000,
  kErrWavOpen = 10001,
  kErrWavCreate = 10002,
  kErrWavRead = 10003,
  kErrWavWrite = 10004,
  kErrFormats = 11000,
  kErrFFInit = 11001,
  kErrFFNotSupported = 11002,
  kErrOutputType = 11003,  // detail lists the supported extensions
  kErrBusy = 12000,        // another conversion is running
  kErrInputUnreadable = 12001,
};

// Warning codes.
enum : int32_t {
  kWrnExternal = 1,
  kWrnMemFree = 2001,
  kWrnFileClose = 5001,
  kWrnFileNotExist = 5002,
  kWrnAviAudio = 8001,
};

// Frames.
void MonEnter();
void MonEnterAbsorb();
void MonCatch();  // only ever called from inside a catch (...) handler
void MonLeave();
void MonStop();
void MonPushName(std::string_view name);
void MonPopName();
int MonDepth();

// Errors and warnings.
void ErrRaise(int32_t code);
void ErrClear();
int32_t ErrCode();
std::string ErrText(int32_t code);
std::string ErrLastText();
void ErrExternal(std::string_view text);
void WrnSet(int32_t code);
void WrnClear();
int32_t WrnCode();
std::string WrnText(int32_t code);
void WrnExternal(std::string_view text);

// Diagnostic trace (a build setting; off unless KIV_TRACE is defined).
bool TraceOn();
void TraceLine(std::string_view text);
void TraceWrite(std::string_view line);

// The detail of the last error: a file name, the operating system's reason
// or the feature a reader lacks. ErrLastText ends with it.
std::string ErrDetail();

// Raises code and never returns: when ErrRaise cannot throw (no frame is
// active, or an error is being recorded) an EMon is thrown all the same, so
// code after a failed check never runs on bad data.
[[noreturn]] void Raise(int32_t code);
// Raise with a detail that completes the code's message:
// "Image format not supported: TIFF: 64-bit samples."
[[noreturn]] void RaiseWith(int32_t code, std::string_view detail);
// ErrRaise with a detail: returns like ErrRaise when no frame can take it.
void ErrRaiseWith(int32_t code, std::string_view detail);
// Raise with the operating system's text for errno as the detail.
[[noreturn]] void RaiseErrno(int32_t code, int errnoValue);
// Quiet stop that never returns (see MonStop).
[[noreturn]] void Stop();

// Runs body as a monitored routine in a propagating frame.
template <class Body>
void Monitored(Body&& body) {
  MonEnter();
  try {
    body();
  } catch (...) {
    MonCatch();
  }
  MonLeave();
}

// Runs body in an absorbing frame: errors stop here and stay in ErrCode().
template <class Body>
void MonitoredAbsorb(Body&& body) {
  MonEnterAbsorb();
  try {
    body();
  } catch (...) {
    MonCatch();
  }
  MonLeave();
}

// Runs body in an absorbing frame and gives its code: 0 when it ended well.
// The code (and its detail) also stay in ErrCode() and ErrDetail().
template <class Body>
int32_t CodeOf(Body&& body) {
  MonitoredAbsorb(body);
  return ErrCode();
}

// Pushes a context name for the lifetime of the object (only while the
// trace is on). MonName n("ImgLoad", path) pushes "ImgLoad(" + path + ")".
class MonName {
 public:
  explicit MonName(const char* name);
  MonName(const char* name, std::string_view argument);
  ~MonName();
  MonName(const MonName&) = delete;
  MonName& operator=(const MonName&) = delete;

 private:
  bool pushed_;
};

}  // namespace kiv
