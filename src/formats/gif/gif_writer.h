// Animated GIF writer with our own LZW encoder. 8-bit frames keep the
// palette they come with (the conversion's one palette for the movie, so
// the file has a single global colour table); other frames get a palette
// of their own (a local colour table each). After the first frame only the
// rectangle that changed is stored, with unchanged pixels transparent.
// Delays are in GIF's 1/100 s steps, the rounding error carried from frame
// to frame, so the movie lasts frames / fps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "formats/movie.h"
#include "image/palette.h"
#include "image/qimg.h"

namespace kiv {

// One GIF being written; zero-filled by GIFCreate and GIFClose.
struct GIFFile {
  int32_t file;  // tracked file id
  int32_t width;  // of the first frame; every frame has this size
  int32_t height;
  int32_t frames;  // frames the movie will have
  int32_t framesWritten;
  double fps;
  int64_t shownCs;    // centiseconds the written frames last
  int32_t loopCount;  // plays, 0: forever
  bool writable;
  bool started;      // header and screen written
  bool dither;       // for the palettes it makes
  uint8_t globalPalette[256][3];  // blue, green, red
  uint8_t* canvas;   // what a viewer shows: blue, green, red per pixel
  uint8_t* indices;  // the stored rectangle of the frame being written
  Qimg quantised;    // a frame without a palette, at 8 bits
  std::optional<PaletteBuilder> palette;  // made for the first such frame
};

// Fastest rate GIF players show: delays under 2/100 s are taken as 1/10 s.
constexpr double kGIFMaxFps = 50.0;

// fps outside what GIF delays can state is clamped (the report says so)
// and stored back; 9009 for a rate that is not positive.
void GIFCreate(GIFFile& gif, const std::string& path, double& fps, int32_t frames);
void GIFSave(GIFFile& gif, Qimg& image);
void GIFClose(GIFFile& gif);

// The depth query of FFMovieBpp: 8 (one palette for the movie) unless a
// palette per frame was asked for.
int32_t GIFMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets);

// The row of the movie switchboard.
void GIFMovieCreate(void* state, const std::string& path, double& fps, int32_t frames);
void GIFMovieSave(void* state, Qimg& image);
void GIFMovieClose(void* state);
QMovieView GIFMovieView(const void* state);
void GIFMoviePreset(const WriterPresets& presets);

}  // namespace kiv
