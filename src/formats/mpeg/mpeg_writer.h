// MPEG-1 and MPEG-2 writer over the MPEG encoder (mpeg_encoder.h).
// ".m2v" gives MPEG-2, every other name MPEG-1.
//
// The encoder asks for pictures by number; the writer answers from its own
// ring of the three most recent frames.
#pragma once

#include <cstdint>
#include <string>

#include "formats/movie.h"
#include "formats/mpeg/mpeg_encoder.h"
#include "image/qimg.h"

namespace kiv {

// The data rate of a movie when the presets set none, in KB/s.
constexpr int32_t kMpegDefaultDataRate = 600;

// What a movie was created with.
struct MpegMovie {
  int32_t width = 0;  // set when the encoder is created (first frame)
  int32_t height = 0;
  int32_t bytesPerPixel = 0;  // 3 once the encoder is created
  int32_t bitsPerPixel = 0;   // 24 once the encoder is created
  int32_t frames = 0;         // frames the movie will have
  int32_t frameIndex = 0;     // frames saved so far: the number of the next one
  int32_t rateCode = 0;       // MPEG frame-rate code 0..8
  int32_t version = 0;        // 1: MPEG-1, 2: MPEG-2
  bool writable = false;      // frames > 0 at create
  bool created = false;       // the encoder exists
  bool planar = false;        // the frames are 12-bit planes (the first one was)
  std::string path;
  double pictureRate = 0;       // pictures per second the movie shows
  double framesPerPicture = 0;  // coded frames of rateCode per picture, >= 1
  const SoundTrack* sound = nullptr;  // the soundtrack, or null
};

// Nominal frames per second of an MPEG frame-rate code (0 stands for 0.0);
// 0.0 for codes outside 0..8.
double MPGNominalRate(int32_t code);

class MpegWriter final : public MovieWriter {
 public:
  // The data rate comes from presets.mpgDataRate (KB/s; 0 encodes at
  // constant quality).
  explicit MpegWriter(const WriterPresets& presets = {});
  // fps is rewritten with the rate the pictures will come at: unchanged
  // when repeating pictures at a rate code keeps it (exactly, or on
  // average), 60 for faster rates.
  void create(const std::string& path, double& fps, int32_t frames) override;
  void save(Qimg& image) override;
  bool takesPlanes() const override { return true; }
  void close() override;
  QMovieView view() const override;
  // MP2 beside the video of a program stream.
  void sound(const SoundTrack& track) override;

  // The data rate in force, in KB/s.
  int32_t dataRate() const;
  const MpegMovie& movie() const { return mpg_; }
  // The pixels of the ring slot holding frameNumber, as the encoder gets
  // them; 9004 when the ring does not hold it.
  const uint8_t* picture(int32_t frameNumber);
  MPEGEncCounts encoderCounts() const { return encoder_.counts(); }

 private:
  static constexpr int kRingSlots = 3;
  struct RingSlot {
    Qimg image;
    int32_t frame = -1;  // -1: empty
  };
  struct Failure {
    int32_t code = 0;
    std::string detail;
  };

  void encoderFailed(const std::string& message) const;
  void createEncoder(const Qimg& frame);
  void putFrame();
  void ringPut(Qimg& frame, int32_t number);
  void emptyRing();
  Failure flush();

  double bitRate_;  // bits per second
  int32_t threads_;  // the encoder's threads
  MpegMovie mpg_;
  // The most recent frames, from which the encoder fetches pictures.
  RingSlot ring_[kRingSlots];
  int32_t fill_ = 0;
  int32_t current_ = 0;  // the slot the encoder fetched last
  bool fetched_ = false;  // the encoder fetched a picture since this was cleared
  MpegEncoder encoder_;
};

}  // namespace kiv
