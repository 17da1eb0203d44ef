// The MPEG encoder library: MPEG-1 and MPEG-2 video over libavcodec.
//
// A file named ".m1v" or ".m2v" receives an elementary video stream; any
// other name an MPEG program stream. The encoder never receives pictures as
// arguments: each PutMPEGFrame fetches the next picture in display order
// through the image callback and copies it out before the call returns, so
// the caller may reuse that picture's memory afterwards.
//
// One encoder is live at a time, process-wide: CreateMPEG discards one that
// was never closed, and MPEGEncUnload frees it when the library goes away.
//
// Failures are reported through the error callback, after the encoder has
// closed its file and freed its state; later calls then do nothing until the
// next CreateMPEG. Both callbacks may leave by exception: the encoder calls
// them only from its own frames, never from inside libav*, and is in a
// consistent state whenever it does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

struct SoundTrack;

// The parameter record handed to CreateMPEG, 28 bytes without gaps.
#pragma pack(push, 4)
struct MPGParams {
  int32_t frames;    // frames the movie will have (unused: every picture
                     // handed over is encoded)
  int32_t mpeg1;     // 1: MPEG-1, 0: MPEG-2
  int32_t width;     // of the pictures handed over
  int32_t height;
  int32_t rateCode;  // MPEG frame_rate_code 1..8; 0 is coded as 1
  double bitRate;    // bits per second; <= 0 encodes at constant quality
};
#pragma pack(pop)
static_assert(sizeof(MPGParams) == 28);
static_assert(offsetof(MPGParams, frames) == 0);
static_assert(offsetof(MPGParams, mpeg1) == 4);
static_assert(offsetof(MPGParams, width) == 8);
static_assert(offsetof(MPGParams, height) == 12);
static_assert(offsetof(MPGParams, rateCode) == 16);
static_assert(offsetof(MPGParams, bitRate) == 20);

// message: zero-terminated text of the failure.
using EncErrorFunc = void (*)(const char* message);
// Sets *pixels to the picture numbered frameNumber (from 0): width x height
// pixels of blue, green, red bytes, rows top to bottom, no row padding. A
// null answer fails the encoder.
using GetImgPtrFunc = void (*)(int32_t frameNumber, uint8_t** pixels);

void EncErrorFuncSet(EncErrorFunc callback);
// The soundtrack of the next program stream created (null: none),
// as MP2 in chunks that follow the pictures shown at pictureRate. The
// track must outlive the encoder. Its encoder raises, after releasing the
// encoder, rather than calling the error callback.
void MPEGSoundSet(const SoundTrack* track, double pictureRate);
void GetImgPtrFuncSet(GetImgPtrFunc callback);
// Non-zero on success. 0 when the file cannot be created (without a call to
// the error callback) or the encoder cannot start (after one).
int32_t CreateMPEG(const char* path, const MPGParams* params);
// The same for pictures shown longer than one frame of the rate code:
// picture p covers the coded frames from round(p * framesPerPicture) up to
// the next picture's first (framesPerPicture >= 1; a whole number repeats
// every picture alike). This is how rates the codes lack keep their length.
int32_t CreateMPEGRepeating(const char* path, const MPGParams* params, double framesPerPicture);
// The side a picture side is coded at: odd sides gain their last column or
// row once more, sides above 4094 are scaled to 4094.
int32_t MPEGCodedSide(int32_t side);
// The lowest bit rate the encoder holds constant for pictures of that size:
// the coarsest picture fits the stream's half-second buffer. A lower rate
// is a ceiling the pictures may exceed (a constant one would fail
// libavcodec's own assertions).
double MPEGMinBitRate(int32_t width, int32_t height);
// Encodes the next picture.
void PutMPEGFrame();
// Encodes what is still buffered, ends the video stream with its sequence
// end code (and a program stream with its end code), completes and closes
// the file. Without a live encoder (a second call, or after a failure) it
// does nothing.
void CloseMPEGEnc();

// The system's errno when the last failure (or a CreateMPEG answering 0
// without a call to the error callback) was a file that could not be
// created or written; 0 otherwise.
int MPEGEncFileErrno();

// Frees a live encoder, closing its file as it is. Runs at library unload.
void MPEGEncUnload();

// How often each entry point was called since the process started, so that
// tests can watch a writer's use of the library.
struct MPEGEncCounts {
  int32_t creates;
  int32_t puts;
  int32_t closes;
};
MPEGEncCounts MPEGEncCallCounts();

}  // namespace kiv
