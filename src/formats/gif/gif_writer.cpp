#include "formats/gif/gif_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/gif/gif_lzw_encode.h"
#include "image/convert.h"
#include "image/image_op.h"
#include "image/palette.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// A delay is a 16-bit count of 1/100 s.
constexpr double kMinFps = 100.0 / 65535;
// A palette the writer makes keeps one index free for transparency.
constexpr int32_t kOwnColours = 255;

// The conversion's settings, taken before the movie is created.
struct Settings {
  WebPresets web;
  bool dither = false;
};

Settings& Presets() {
  static Settings settings;
  return settings;
}

void PutLe16(std::vector<uint8_t>& out, int32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Entries of a colour table: the smallest power of two from 2 holding
// `colours`; its size field is log2(entries) - 1.
int32_t TableBits(int32_t colours) {
  int32_t bits = 1;
  while (bits < 8 && (1 << bits) < colours) ++bits;
  return bits;
}

// GIF stores red, green, blue; the palettes here are blue, green, red.
void PutTable(std::vector<uint8_t>& out, const uint8_t (*palette)[3], int32_t bits) {
  for (int32_t i = 0; i < (1 << bits); ++i) {
    out.push_back(palette[i][2]);
    out.push_back(palette[i][1]);
    out.push_back(palette[i][0]);
  }
}

void Write(const GIFFile& gif, const std::vector<uint8_t>& bytes) {
  FWrite(gif.file, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Signature, screen, the global colour table of 8-bit frames and the loop
// extension. A movie played once has none: players then stop at the end.
void WriteHeader(GIFFile& gif, const uint8_t (*palette)[3]) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(out, gif.width);
  PutLe16(out, gif.height);
  // Colour resolution 8 bits; a 256-entry global table when there is one.
  out.push_back(static_cast<uint8_t>(palette ? 0xF7 : 0x70));
  out.push_back(0);  // background index
  out.push_back(0);  // square pixels
  if (palette) PutTable(out, palette, 8);
  if (gif.loopCount != 1) {
    static const char kNetscape[] = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), kNetscape, kNetscape + 11);
    out.insert(out.end(), {0x03, 0x01});
    // The extension counts repeats after the first play.
    PutLe16(out, gif.loopCount == 0 ? 0 : gif.loopCount - 1);
    out.push_back(0);
  }
  Write(gif, out);
}

struct Rect {
  int32_t x, y, width, height;
};

bool SameColour(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// The bounding box of the pixels whose colour differs from the canvas;
// empty when none does.
Rect ChangedRect(const GIFFile& gif, const uint8_t* indices, const uint8_t (*palette)[3]) {
  int32_t x0 = gif.width, y0 = gif.height, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < gif.height; ++y) {
    const size_t row = static_cast<size_t>(y) * gif.width;
    for (int32_t x = 0; x < gif.width; ++x) {
      if (SameColour(palette[indices[row + x]], gif.canvas + (row + x) * 3)) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  return x1 < 0 ? Rect{0, 0, 0, 0} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct Stored {
  Rect rect;
  int32_t transparent;  // -1: none
  int32_t colours;      // one more than the largest index stored
};

// Fills gif.indices with the rectangle to store: changed pixels keep their
// index, unchanged ones take an index no changed pixel uses. The canvas
// becomes what a viewer shows after the frame.
Stored StoreRect(GIFFile& gif, const uint8_t* indices, const uint8_t (*palette)[3], bool first) {
  Stored s{first ? Rect{0, 0, gif.width, gif.height} : ChangedRect(gif, indices, palette), -1, 1};
  // A frame like the one before still needs an image: one transparent pixel.
  bool unchanged = s.rect.width == 0;
  if (unchanged) s.rect = Rect{0, 0, 1, 1};
  bool used[256] = {};
  bool anyKept = false;
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
      const size_t at = static_cast<size_t>(y) * gif.width + x;
      bool kept = !first && SameColour(palette[indices[at]], gif.canvas + at * 3);
      if (kept)
        anyKept = true;
      else
        used[indices[at]] = true;
    }
  }
  if (anyKept)
    for (int32_t i = 0; i < 256 && s.transparent < 0; ++i)
      if (!used[i]) s.transparent = i;
  uint8_t* out = gif.indices;
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
      const size_t at = static_cast<size_t>(y) * gif.width + x;
      const uint8_t* colour = palette[indices[at]];
      bool kept = s.transparent >= 0 && SameColour(colour, gif.canvas + at * 3);
      uint8_t index = kept ? static_cast<uint8_t>(s.transparent) : indices[at];
      *out++ = index;
      if (index + 1 > s.colours) s.colours = index + 1;
      if (!kept) std::memcpy(gif.canvas + at * 3, colour, 3);
    }
  }
  return s;
}

// The delay that ends this frame where frames / fps says, in 1/100 s.
int32_t NextDelay(GIFFile& gif) {
  int64_t end = std::llround(100.0 * (gif.framesWritten + 1) / gif.fps);
  int64_t delay = end - gif.shownCs;
  gif.shownCs = end;
  return static_cast<int32_t>(delay > 65535 ? 65535 : delay);
}

void WriteFrame(GIFFile& gif, const uint8_t* indices, const uint8_t (*palette)[3], bool local) {
  bool first = !gif.started;
  if (first) {
    WriteHeader(gif, local ? nullptr : palette);
    std::memcpy(gif.globalPalette, palette, sizeof gif.globalPalette);
    gif.started = true;
  }
  // An 8-bit frame whose palette is not the movie's brings its own table.
  if (!local) local = std::memcmp(palette, gif.globalPalette, sizeof gif.globalPalette) != 0;
  Stored s = StoreRect(gif, indices, palette, first);
  std::vector<uint8_t> out = {0x21, 0xF9, 0x04};
  // Disposal 1: the next frame is drawn over this one.
  out.push_back(static_cast<uint8_t>(1 << 2 | (s.transparent >= 0 ? 1 : 0)));
  PutLe16(out, NextDelay(gif));
  out.push_back(static_cast<uint8_t>(s.transparent >= 0 ? s.transparent : 0));
  out.push_back(0);
  out.push_back(0x2C);
  PutLe16(out, s.rect.x);
  PutLe16(out, s.rect.y);
  PutLe16(out, s.rect.width);
  PutLe16(out, s.rect.height);
  int32_t bits = TableBits(s.colours);
  out.push_back(static_cast<uint8_t>(local ? 0x80 | (bits - 1) : 0));
  if (local) PutTable(out, palette, bits);
  const size_t count = static_cast<size_t>(s.rect.width) * s.rect.height;
  out.reserve(out.size() + count + count / 2);
  GifLzwEncode(gif.indices, count, GifMinCodeSize(s.colours), out);
  Write(gif, out);
}

// A frame of another depth gets a palette of its own.
void Quantise(GIFFile& gif, Qimg& image) {
  Qimg work{};
  Qimg* source = &image;
  // Dithering changes the pixels it reads: not the caller's.
  if (image.bitsPerPixel != 24 || gif.dither) {
    ImgConvBpp(image, work, 24);
    source = &work;
  }
  if (gif.palette)
    gif.palette->begin();
  else
    gif.palette.emplace();
  gif.palette->add(*source);
  gif.palette->reduce(kOwnColours);
  gif.palette->remap(*source, gif.quantised, gif.dither);
  if (source == &work) ImgFree(work);
}

void Start(GIFFile& gif, const Qimg& image) {
  gif.width = image.width;
  gif.height = image.height;
  const int64_t pixels = int64_t{image.width} * image.height;
  MemAlloc(gif.canvas, pixels * 3);
  MemName(gif.canvas, "GIFSave", "canvas");
  MemAlloc(gif.indices, pixels);
  MemName(gif.indices, "GIFSave", "indices");
}

}  // namespace

void GIFCreate(GIFFile& gif, const std::string& path, double& fps, int32_t frames) {
  MonName name("GIFCreate", path);
  Monitored([&] {
    gif = GIFFile{};
    if (!(fps > 0) || !std::isfinite(fps)) Raise(kErrFrameRate);
    if (fps > kGIFMaxFps || fps < kMinFps) {
      double wanted = fps;
      fps = fps > kGIFMaxFps ? kGIFMaxFps : kMinFps;
      char text[200];
      std::snprintf(text, sizeof text,
                    "GIF frame rate %g changed to %g frames/s: GIF delays are steps of 1/100 s, "
                    "and players show delays under 2/100 s as 1/10 s",
                    wanted, fps);
      ReportWarning(text);
    }
    gif.fps = fps;
    if (frames <= 0) return;
    FOpen(gif.file, path, kModeWrite | kModeCreate);
    gif.frames = frames;
    gif.loopCount = Presets().web.loopCount;
    gif.dither = Presets().dither;
    gif.writable = true;
  });
}

void GIFSave(GIFFile& gif, Qimg& image) {
  MonName name("GIFSave");
  Monitored([&] {
    if (!gif.writable) Stop();
    ImgRequirePixels_(image);
    if (!gif.started)
      Start(gif, image);
    else if (image.width != gif.width || image.height != gif.height)
      Raise(kErrMovieCompress);  // a GIF's frames share its screen size
    if (image.bitsPerPixel == 8) {
      WriteFrame(gif, image.data, image.palette, false);
    } else {
      Quantise(gif, image);
      WriteFrame(gif, gif.quantised.data, gif.quantised.palette, true);
    }
    gif.framesWritten += 1;
  });
}

void GIFClose(GIFFile& gif) {
  MonName name("GIFClose");
  Monitored([&] {
    if (gif.started) {
      static const uint8_t kTrailer = 0x3B;
      FWrite(gif.file, &kTrailer, 1);
    }
    FClose(gif.file);
    MemFree(gif.canvas);
    MemFree(gif.indices);
    ImgFree(gif.quantised);
    gif = GIFFile{};
  });
}

int32_t GIFMovieBpp(int32_t, int32_t, int32_t, const WriterPresets& presets) {
  return presets.web.framePalette ? 24 : 8;
}

void GIFMovieCreate(void* state, const std::string& path, double& fps, int32_t frames) {
  GIFCreate(*static_cast<GIFFile*>(state), path, fps, frames);
}

void GIFMovieSave(void* state, Qimg& image) { GIFSave(*static_cast<GIFFile*>(state), image); }

void GIFMovieClose(void* state) { GIFClose(*static_cast<GIFFile*>(state)); }

QMovieView GIFMovieView(const void* state) {
  const GIFFile& gif = *static_cast<const GIFFile*>(state);
  return {gif.width, gif.height, 1, 8, gif.frames, gif.fps, gif.framesWritten, gif.writable};
}

void GIFMoviePreset(const WriterPresets& presets) {
  Presets() = Settings{presets.web, presets.dither == 1};
}

}  // namespace kiv
