// MP4, MOV, Matroska, WebM, animated WebP and APNG through libavformat's
// muxers and libavcodec's encoders: H.264 (libx264) by default, VP9 for
// WebM, H.265 and AV1 on request; libwebp and apng for the pictures.
//
// Video is 4:2:0 unless 4:4:4 is asked for, with odd sizes padded by
// repeating the last column and row, the rate as an exact fraction, and the
// colours stated (BT.709 above 576 lines, BT.601 up to them, limited
// range). MP4 and MOV put their index first, so players start at once.
//
// Each movie is a writer object of its own that owns its muxer and
// encoders; any number may be written at once, also on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/movie.h"
#include "image/qimg.h"

namespace kiv {

constexpr int kLavfPathSize = 4096;

class LavfWriter final : public MovieWriter {
 public:
  // type: the format id, kFmtMP4 .. kFmtAPNG; threads: the encoder's (>= 1).
  LavfWriter(int32_t type, const WebPresets& presets, int32_t threads = 1);
  ~LavfWriter() override;

  // 9009 for a rate that is not positive; 9006 naming the file and the
  // system's reason when it cannot be created.
  void create(const std::string& path, double& fps, int32_t frames) override;
  // The first frame opens the encoder: 9005 when no encoder of the codec is
  // installed. 9004 for a frame of another size or a failing encoder, 9002
  // for a failing write, each naming the file and libav's reason. A failure
  // ends the movie: later frames fail with 9002.
  void save(Qimg& image) override;
  void close() override;
  QMovieView view() const override;
  // AAC (Opus for WebM), encoded as the frames come.
  void sound(const SoundTrack& track) override;

  struct Encoder;

 private:
  const int32_t type_;
  const WebPresets presets_;
  const int32_t threads_;
  int32_t width_ = 0;  // of the first frame; every frame has this size
  int32_t height_ = 0;
  int32_t frames_ = 0;  // frames the movie will have
  int32_t framesWritten_ = 0;
  double fps_ = 0;
  bool writable_ = false;
  bool started_ = false;  // the encoder is open and the header written
  std::unique_ptr<Encoder> encoder_;
};

// The row of the movie switchboard for one container.
template <int32_t Type>
std::unique_ptr<MovieWriter> MakeLavfWriter(const WriterPresets& presets) {
  return std::make_unique<LavfWriter>(Type, presets.web, presets.threads);
}

// "H.264: libx264" for each codec these movies can use whose encoder this
// libavcodec has.
std::vector<std::string> LavfInstalledEncoders();

}  // namespace kiv
