// Animated GIF writer with our own LZW encoder. 8-bit frames keep the
// palette they come with (the conversion's one palette for the movie, so
// the file has a single global colour table); other frames get a palette
// of their own (a local colour table each). After the first frame only the
// rectangle that changed is stored, with unchanged pixels transparent.
// Delays are in GIF's 1/100 s steps, the rounding error carried from frame
// to frame, so the movie lasts frames / fps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/gif/gif_lzw_encode.h"
#include "runtime/task_team.h"
#include "formats/movie.h"
#include "image/palette.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/files.h"

namespace kiv {

// Fastest rate GIF players show: delays under 2/100 s are taken as 1/10 s.
constexpr double kGIFMaxFps = 50.0;

// One GIF being written, with the conversion's presets (loop count, a
// palette per frame, dithering) taken when it is made.
class GifWriter final : public MovieWriter {
 public:
  explicit GifWriter(const WriterPresets& presets);
  ~GifWriter() override;

  // fps outside what GIF delays can state is clamped (the report says so)
  // and stored back; 9009 for a rate that is not positive.
  void create(const std::string& fileName, double& fps, int32_t frames) override;
  void save(Qimg& image) override;
  void close() override;
  QMovieView view() const override;

 private:
  struct Rect {
    int32_t x, y, width, height;
  };
  struct Stored {
    Rect rect;
    int32_t transparent;  // -1: none
    int32_t colours;      // one more than the largest index stored
  };

  void start(const Qimg& image);
  void writeHeader(const uint8_t (*palette)[3]);
  void writeFrame(const uint8_t* indices, const uint8_t (*palette)[3], bool local);
  Rect changedRect(const uint8_t* indices, const uint8_t (*palette)[3]) const;
  Stored storeRect(const uint8_t* indices, const uint8_t (*palette)[3], bool first);
  Rect changedShown(const uint8_t* indices) const;
  Stored storeShown(const uint8_t* indices, bool first);
  void leaveShown();
  int32_t nextDelay();
  void quantise(Qimg& image);

  // Presets.
  int32_t loopCount_;  // plays, 0: forever
  bool dither_;        // for the palettes it makes

  File file_;
  int32_t width_ = 0;  // of the first frame; every frame has this size
  int32_t height_ = 0;
  int32_t frames_ = 0;  // frames the movie will have
  int32_t framesWritten_ = 0;
  double fps_ = 0;
  int64_t shownCs_ = 0;  // centiseconds the written frames last
  bool writable_ = false;
  bool started_ = false;     // header and screen written
  std::optional<PaletteBuilder> palette_;  // made for the first frame without a palette
  uint8_t globalPalette_[256][3] = {};  // blue, green, red
  Buffer<uint8_t> canvas_;   // what a viewer shows: blue, green, red per pixel
  // While every frame has the movie's palette, what a viewer shows as the
  // first index of each colour (canon_): comparing bytes is cheaper than
  // comparing colours. canvas_ is made from it when a frame brings its own.
  bool shownOnly_ = false;
  uint8_t canon_[256] = {};
  Buffer<uint8_t> shown_;
  Buffer<uint8_t> indices_;  // the stored rectangle of the frame being written
  Qimg quantised_;           // a frame without a palette, at 8 bits
  TaskTeam pool_;  // codes a frame's LZW pieces at once
  std::vector<GifLzwPiece> pieces_;
  std::vector<int32_t> codes_;
  std::vector<uint8_t> data_;  // a frame's image data
};

// The depth query of FFMovieBpp: 8 (one palette for the movie) unless a
// palette per frame was asked for.
int32_t GIFMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets);

// The row of the movie switchboard.
std::unique_ptr<MovieWriter> MakeGifWriter(const WriterPresets& presets);

}  // namespace kiv
