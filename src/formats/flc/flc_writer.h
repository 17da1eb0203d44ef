// Autodesk FLIC movies: 320 x 200 frames make an FLI file (6-bit palette,
// byte-oriented deltas), every other size an FLC file (8-bit palette,
// word-oriented deltas, byte-oriented where words would leave a line).
// Frames are 8-bit images sharing one palette. Only chunks that ffmpeg,
// Pillow and GStreamer decode alike are written, and no ring frame.
#pragma once

#include <cstdint>
#include <string>

#include "formats/flc/flc_reader.h"
#include "formats/movie.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/files.h"

namespace kiv {

// One FLIC file being written. The extension comes from the first frame's
// size, so the file is created with it.
class FlcWriter final : public MovieWriter {
 public:
  explicit FlcWriter(const WriterPresets& = {}) {}
  void create(const std::string& fileName, double& fps, int32_t frames) override;
  // Once the file is touched, a failure ends the movie: what is written
  // stays, with the provisional header, and later frames get 9002.
  void save(Qimg& img) override;
  void close() override;
  QMovieView view() const override;

 private:
  void checkFrame(const Qimg& img) const;
  void startFile(const Qimg& img);
  void writeFrame(const Qimg& img);
  void release();

  FlicHeader header_;
  std::string base_;  // path and base name; the extension comes later
  File file_;
  Buffer<uint8_t> previous_;  // the previous frame's pixels
  int32_t framesWritten_ = 0;
  int32_t frameBytes_ = 0;
  double fps_ = 0;
  bool fli_ = false;
  bool writing_ = false;
  bool initialised_ = false;
};

}  // namespace kiv
