// Encoding a soundtrack for the movies libavformat muxes: AAC, Opus or MP2
// through libavcodec, the samples converted by libswresample to the rate,
// channels and sample format the encoder takes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formats/sound/sound_source.h"

extern "C" {
struct AVCodecContext;
struct AVPacket;
}

namespace kiv {

class SoundEncoder {
 public:
  // Receives each packet, its times in the encoder's time base (1/rate).
  using Sink = std::function<void(AVPacket* packet)>;

  // encoder: libavcodec's name of it ("aac", "libopus", "mp2"). 9005
  // naming it when it is not installed, 9004 with libav's
  // reason when it does not open or fails; both messages name the movie
  // (its name as shown). The track must outlive the encoder. A
  // rate the encoder lacks becomes the nearest it has (reported).
  SoundEncoder(const std::string& movie, const SoundTrack& track, const char* encoder,
               int64_t bitRate, bool globalHeader);
  ~SoundEncoder();
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  AVCodecContext* context() const;
  // Encodes the track's sample frames up to `end`, then (at the end) the
  // rest the encoder holds.
  void EncodeTo(int64_t end, const Sink& sink);
  void Finish(const Sink& sink);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kiv
