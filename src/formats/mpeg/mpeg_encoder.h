// The MPEG encoder: MPEG-1 and MPEG-2 video over libavcodec.
//
// A file named ".m1v" or ".m2v" receives an elementary video stream; any
// other name an MPEG program stream. The encoder never receives pictures as
// arguments: each put() fetches the next picture in display order from its
// picture source and copies it out before the call returns, so the caller
// may reuse that picture's memory afterwards.
//
// Each encoder object is one stream; objects never share state, so
// movies can be encoded on several threads at once. The object ending
// frees what it holds and closes its file as it is.
//
// Failures are reported through the error sink, after the encoder has
// closed its file and freed its state; later calls then do nothing until the
// next create. Sink and source may leave by exception: the encoder calls
// them only from its own frames, never from inside libav*, and is in a
// consistent state whenever it does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv {

struct SoundTrack;

// What create needs to know of the stream.
struct MPGParams {
  int32_t frames = 0;    // frames the movie will have (unused: every
                         // picture handed over is encoded)
  int32_t mpeg1 = 0;     // 1: MPEG-1, 0: MPEG-2
  int32_t width = 0;     // of the pictures handed over
  int32_t height = 0;
  int32_t rateCode = 0;  // MPEG frame_rate_code 1..8; 0 is coded as 1
  double bitRate = 0;    // bits per second; <= 0 encodes at constant quality
  // Pictures shown longer than one frame of the rate code: picture p covers
  // the coded frames from round(p * framesPerPicture) up to the next
  // picture's first (>= 1; a whole number repeats every picture alike).
  // This is how rates the codes lack keep their length.
  double framesPerPicture = 1.0;
  // The soundtrack of a program stream (null: none), as MP2 in chunks that
  // follow the pictures shown at pictureRate. The track must outlive the
  // stream. Its encoder raises, after releasing the stream, rather than
  // calling the error sink.
  const SoundTrack* sound = nullptr;
  double pictureRate = 0;
  // Slice threads of the video encoder; each count gives one stream of its
  // own, always the same.
  int32_t threads = 1;
  // The pictures are 4:2:0 planes at limited range (the 12-bit form of
  // image/qimg.h), of sides the stream codes as they are, not blue, green,
  // red rows.
  bool planar = false;
};

// How often each entry point of one encoder was called, so that tests can
// watch a writer's use of it.
struct MPEGEncCounts {
  int32_t creates;
  int32_t puts;
  int32_t closes;
};

// The side a picture side is coded at: odd sides gain their last column or
// row once more, sides above 4094 are scaled to 4094.
int32_t MPEGCodedSide(int32_t side);
// The lowest bit rate the encoder holds constant for pictures of that size:
// the coarsest picture fits the stream's half-second buffer. A lower rate
// is a ceiling the pictures may exceed (a constant one would fail
// libavcodec's own assertions).
double MPEGMinBitRate(int32_t width, int32_t height);

class MpegEncoder {
 public:
  // message: the text of the failure.
  using ErrorSink = std::function<void(const std::string& message)>;
  // The pixels of the picture numbered frameNumber (from 0): width x height
  // pixels of blue, green, red bytes, rows top to bottom, no row padding
  // (or planes, see MPGParams::planar). A null answer fails the encoder.
  using PictureSource = std::function<const uint8_t*(int32_t frameNumber)>;

  MpegEncoder(ErrorSink onError, PictureSource pictures);
  ~MpegEncoder();
  MpegEncoder(const MpegEncoder&) = delete;
  MpegEncoder& operator=(const MpegEncoder&) = delete;

  // True on success; a stream still open is discarded first. False when
  // the file cannot be created (without a call to the error sink) or the
  // encoder cannot start (after one).
  bool create(const std::string& path, const MPGParams& params);
  // Encodes the next picture.
  void put();
  // Encodes what is still buffered, ends the video stream with its
  // sequence end code (and a program stream with its end code), completes
  // and closes the file. Without a live stream (a second call, or after a
  // failure) it does nothing.
  void close();

  // The system's errno when the last failure (or a create answering false
  // without a call to the error sink) was a file that could not be created
  // or written; 0 otherwise.
  int fileErrno() const;
  MPEGEncCounts counts() const;

  struct Stream;

 private:
  std::unique_ptr<Stream> stream_;
};

}  // namespace kiv
