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
#include "runtime/byte_writer.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// A delay is a 16-bit count of 1/100 s.
constexpr double kMinFps = 100.0 / 65535;
// A palette the writer makes keeps one index free for transparency.
constexpr int32_t kOwnColours = 255;

// Entries of a colour table: the smallest power of two from 2 holding
// `colours`; its size field is log2(entries) - 1.
int32_t TableBits(int32_t colours) {
  int32_t bits = 1;
  while (bits < 8 && (1 << bits) < colours) ++bits;
  return bits;
}

// GIF stores red, green, blue; the palettes here are blue, green, red.
void PutTable(ByteWriter& out, const uint8_t (*palette)[3], int32_t bits) {
  for (int32_t i = 0; i < (1 << bits); ++i) out.u8(palette[i][2]).u8(palette[i][1]).u8(palette[i][0]);
}

constexpr uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr uint8_t kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};

bool SameColour(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The first x in [from, to) whose index shows another colour than shown,
// or to. Equal bytes are equal colours: eight at a time are skipped.
int32_t FirstChange(const uint8_t* indices, const uint8_t* shown, const uint8_t* canon, int32_t from,
                    int32_t to) {
  int32_t x = from;
  for (; x + 8 <= to; x += 8)
    if (Word(indices + x) != Word(shown + x)) break;
  for (; x < to; ++x)
    if (canon[indices[x]] != shown[x]) return x;
  return to;
}

// The last such x in [from, to), or from - 1.
int32_t LastChange(const uint8_t* indices, const uint8_t* shown, const uint8_t* canon, int32_t from,
                   int32_t to) {
  int32_t x = to;
  for (; x - 8 >= from; x -= 8)
    if (Word(indices + x - 8) != Word(shown + x - 8)) break;
  for (; x > from; --x)
    if (canon[indices[x - 1]] != shown[x - 1]) return x - 1;
  return from - 1;
}

}  // namespace

GifWriter::GifWriter(const WriterPresets& presets)
    : loopCount_(presets.web.loopCount), dither_(presets.dither == 1), pool_(presets.threads) {}

GifWriter::~GifWriter() = default;

// Signature, screen, the global colour table of 8-bit frames and the loop
// extension. A movie played once has none: players then stop at the end.
void GifWriter::writeHeader(const uint8_t (*palette)[3]) {
  ByteWriter out;
  out.put(kSignature);
  out.le<uint16_t>(static_cast<uint16_t>(width_)).le<uint16_t>(static_cast<uint16_t>(height_));
  // Colour resolution 8 bits; a 256-entry global table when there is one.
  out.u8(palette ? 0xF7 : 0x70);
  out.u8(0);  // background index
  out.u8(0);  // square pixels
  if (palette) PutTable(out, palette, 8);
  if (loopCount_ != 1) {
    out.u8(0x21).u8(0xFF).u8(0x0B);
    out.put(kNetscape);
    out.u8(0x03).u8(0x01);
    // The extension counts repeats after the first play.
    out.le<uint16_t>(static_cast<uint16_t>(loopCount_ == 0 ? 0 : loopCount_ - 1));
    out.u8(0);
  }
  file_.write(out.data(), static_cast<int64_t>(out.size()));
}

// The bounding box of the pixels whose colour differs from the canvas;
// empty when none does.
GifWriter::Rect GifWriter::changedRect(const uint8_t* indices, const uint8_t (*palette)[3]) const {
  int32_t x0 = width_, y0 = height_, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < height_; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    for (int32_t x = 0; x < width_; ++x) {
      if (SameColour(palette[indices[row + x]], canvas_.data() + (row + x) * 3)) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  return x1 < 0 ? Rect{0, 0, 0, 0} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Fills indices_ with the rectangle to store: changed pixels keep their
// index, unchanged ones take an index no changed pixel uses. The canvas
// becomes what a viewer shows after the frame.
GifWriter::Stored GifWriter::storeRect(const uint8_t* indices, const uint8_t (*palette)[3],
                                       bool first) {
  Stored s{first ? Rect{0, 0, width_, height_} : changedRect(indices, palette), -1, 1};
  uint8_t* canvas = canvas_.data();
  // A frame like the one before still needs an image: one transparent pixel.
  bool unchanged = s.rect.width == 0;
  if (unchanged) s.rect = Rect{0, 0, 1, 1};
  bool used[256] = {};
  bool anyKept = false;
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
      const size_t at = static_cast<size_t>(y) * width_ + x;
      bool kept = !first && SameColour(palette[indices[at]], canvas + at * 3);
      if (kept)
        anyKept = true;
      else
        used[indices[at]] = true;
    }
  }
  if (anyKept)
    for (int32_t i = 0; i < 256 && s.transparent < 0; ++i)
      if (!used[i]) s.transparent = i;
  uint8_t* out = indices_.data();
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
      const size_t at = static_cast<size_t>(y) * width_ + x;
      const uint8_t* colour = palette[indices[at]];
      bool kept = s.transparent >= 0 && SameColour(colour, canvas + at * 3);
      uint8_t index = kept ? static_cast<uint8_t>(s.transparent) : indices[at];
      *out++ = index;
      if (index + 1 > s.colours) s.colours = index + 1;
      if (!kept) std::memcpy(canvas + at * 3, colour, 3);
    }
  }
  return s;
}

// changedRect while the viewer's picture is kept as indices.
GifWriter::Rect GifWriter::changedShown(const uint8_t* indices) const {
  int32_t x0 = width_, y0 = height_, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < height_; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    const uint8_t* in = indices + row;
    const uint8_t* shown = shown_.data() + row;
    const int32_t first = FirstChange(in, shown, canon_, 0, width_);
    if (first == width_) continue;
    if (first < x0) x0 = first;
    // Only changes right of the rectangle so far can widen it.
    const int32_t last = LastChange(in, shown, canon_, std::max(first, x1 + 1), width_);
    if (last > x1) x1 = last;
    if (y < y0) y0 = y;
    y1 = y;
  }
  return x1 < 0 ? Rect{0, 0, 0, 0} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// storeRect while the viewer's picture is kept as indices.
GifWriter::Stored GifWriter::storeShown(const uint8_t* indices, bool first) {
  Stored s{first ? Rect{0, 0, width_, height_} : changedShown(indices), -1, 1};
  if (s.rect.width == 0) s.rect = Rect{0, 0, 1, 1};
  // Slot 256 takes the kept pixels: plain stores, no chain through memory.
  uint8_t used[257] = {};
  uint8_t* shown = shown_.data();
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    const uint8_t* in = indices + row;
    const uint8_t* view = shown + row;
    if (first) {
      for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) used[in[x]] = 1;
      continue;
    }
    const int32_t end = s.rect.x + s.rect.width;
    for (int32_t x = s.rect.x; x < end; ++x) {
      if (x + 8 <= end && Word(in + x) == Word(view + x)) {
        used[256] = 1;
        x += 7;
        continue;
      }
      const uint8_t index = in[x];
      used[canon_[index] == view[x] ? 256 : index] = 1;
    }
  }
  const bool anyKept = used[256] != 0;
  if (anyKept)
    for (int32_t i = 0; i < 256 && s.transparent < 0; ++i)
      if (!used[i]) s.transparent = i;
  uint8_t* out = indices_.data();
  int32_t largest = 0;
  for (int32_t y = s.rect.y; y < s.rect.y + s.rect.height; ++y) {
    const size_t row = static_cast<size_t>(y) * width_;
    const uint8_t* in = indices + row;
    uint8_t* view = shown + row;
    if (s.transparent < 0) {
      for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
        const uint8_t index = in[x];
        *out++ = index;
        largest = std::max<int32_t>(largest, index);
        view[x] = canon_[index];
      }
      continue;
    }
    const uint8_t clear = static_cast<uint8_t>(s.transparent);
    for (int32_t x = s.rect.x; x < s.rect.x + s.rect.width; ++x) {
      // Eight unchanged pixels: eight transparent ones.
      if (x + 8 <= s.rect.x + s.rect.width && Word(in + x) == Word(view + x)) {
        std::memset(out, clear, 8);
        out += 8;
        largest = std::max<int32_t>(largest, clear);
        x += 7;
        continue;
      }
      const uint8_t index = in[x];
      const uint8_t colour = canon_[index];
      const uint8_t stored = colour == view[x] ? clear : index;
      *out++ = stored;
      largest = std::max<int32_t>(largest, stored);
      view[x] = colour;
    }
  }
  s.colours = largest + 1;
  return s;
}

// From here on the viewer's picture is kept as colours.
void GifWriter::leaveShown() {
  const int64_t pixels = int64_t{width_} * height_;
  canvas_.resize(pixels * 3);
  canvas_.label("GIFSave", "canvas");
  if (shownOnly_)
    for (int64_t i = 0; i < pixels; ++i) std::memcpy(canvas_.data() + 3 * i, globalPalette_[shown_[i]], 3);
  shownOnly_ = false;
  shown_.reset();
}

// The delay that ends this frame where frames / fps says, in 1/100 s.
int32_t GifWriter::nextDelay() {
  int64_t end = std::llround(100.0 * (framesWritten_ + 1) / fps_);
  int64_t delay = end - shownCs_;
  shownCs_ = end;
  return static_cast<int32_t>(delay > 65535 ? 65535 : delay);
}

void GifWriter::writeFrame(const uint8_t* indices, const uint8_t (*palette)[3], bool local) {
  bool first = !started_;
  if (first) {
    writeHeader(local ? nullptr : palette);
    std::memcpy(globalPalette_, palette, sizeof globalPalette_);
    started_ = true;
    if (local) {
      leaveShown();
    } else {
      for (int32_t i = 0; i < 256; ++i) {
        int32_t j = 0;
        while (!SameColour(palette[j], palette[i])) ++j;
        canon_[i] = static_cast<uint8_t>(j);
      }
      shown_.resize(int64_t{width_} * height_);
      shown_.label("GIFSave", "shown");
      shownOnly_ = true;
    }
  }
  // An 8-bit frame whose palette is not the movie's brings its own table.
  if (!local) local = std::memcmp(palette, globalPalette_, sizeof globalPalette_) != 0;
  if (local && shownOnly_) leaveShown();
  Stored s = shownOnly_ ? storeShown(indices, first) : storeRect(indices, palette, first);
  ByteWriter out;
  out.u8(0x21).u8(0xF9).u8(0x04);
  // Disposal 1: the next frame is drawn over this one.
  out.u8(static_cast<uint8_t>(1 << 2 | (s.transparent >= 0 ? 1 : 0)));
  out.le<uint16_t>(static_cast<uint16_t>(nextDelay()));
  out.u8(static_cast<uint8_t>(s.transparent >= 0 ? s.transparent : 0));
  out.u8(0);
  out.u8(0x2C);
  out.le<uint16_t>(static_cast<uint16_t>(s.rect.x)).le<uint16_t>(static_cast<uint16_t>(s.rect.y));
  out.le<uint16_t>(static_cast<uint16_t>(s.rect.width));
  out.le<uint16_t>(static_cast<uint16_t>(s.rect.height));
  int32_t bits = TableBits(s.colours);
  out.u8(static_cast<uint8_t>(local ? 0x80 | (bits - 1) : 0));
  if (local) PutTable(out, palette, bits);
  const size_t count = static_cast<size_t>(s.rect.width) * s.rect.height;
  const size_t n = GifLzwPieces(count);
  if (pieces_.size() < n) pieces_.resize(n);
  const int32_t codeSize = GifMinCodeSize(s.colours);
  pool_.run(
      static_cast<int32_t>(n),
      [&](int32_t i) {
        GifLzwEncodePiece(indices_.data(), count, static_cast<size_t>(i), codeSize,
                          pieces_[static_cast<size_t>(i)]);
      },
      codes_);
  for (int32_t code : codes_)
    if (code != 0) Raise(code);
  data_.clear();
  GifLzwJoin(pieces_.data(), n, codeSize, data_);
  file_.write(out.data(), static_cast<int64_t>(out.size()));
  file_.write(data_.data(), static_cast<int64_t>(data_.size()));
}

// A frame of another depth gets a palette of its own. The palette builder's
// calls are all here.
void GifWriter::quantise(Qimg& image) {
  Qimg work;
  Qimg* source = &image;
  // Dithering changes the pixels it reads: not the caller's.
  if (image.bitsPerPixel != 24 || dither_) {
    ImgConvBpp(image, work, 24);
    source = &work;
  }
  if (palette_)
    palette_->begin();
  else
    palette_.emplace();
  palette_->add(*source);
  palette_->reduce(kOwnColours);
  palette_->remap(*source, quantised_, dither_);
}

void GifWriter::start(const Qimg& image) {
  width_ = image.width;
  height_ = image.height;
  const int64_t pixels = int64_t{image.width} * image.height;
  indices_.resize(pixels);
  indices_.label("GIFSave", "indices");
}

void GifWriter::create(const std::string& path, double& fps, int32_t frames) {
  MonName name("GIFCreate", path);
  Monitored([&] {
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
    fps_ = fps;
    if (frames <= 0) return;
    file_.open(path, kModeWrite | kModeCreate);
    frames_ = frames;
    writable_ = true;
  });
}

void GifWriter::save(Qimg& image) {
  MonName name("GIFSave");
  Monitored([&] {
    if (!writable_) Stop();
    ImgRequirePixels_(image);
    if (!started_)
      start(image);
    else if (image.width != width_ || image.height != height_)
      Raise(kErrMovieCompress);  // a GIF's frames share its screen size
    if (image.bitsPerPixel == 8) {
      writeFrame(image.data, image.palette, false);
    } else {
      quantise(image);
      writeFrame(quantised_.data, quantised_.palette, true);
    }
    framesWritten_ += 1;
  });
}

void GifWriter::close() {
  MonName name("GIFClose");
  Monitored([&] {
    if (started_) {
      static const uint8_t kTrailer = 0x3B;
      file_.write(&kTrailer, 1);
    }
    file_.close();
    canvas_.reset();
    shown_.reset();
    shownOnly_ = false;
    indices_.reset();
    ImgFree(quantised_);
    pieces_ = {};
    data_ = {};
    palette_.reset();
    // A closed writer shows nothing, as one never created.
    width_ = height_ = frames_ = framesWritten_ = 0;
    fps_ = 0;
    shownCs_ = 0;
    writable_ = started_ = false;
  });
}

QMovieView GifWriter::view() const {
  return {width_, height_, 1, 8, frames_, fps_, framesWritten_, writable_};
}

int32_t GIFMovieBpp(int32_t, int32_t, int32_t, const WriterPresets& presets) {
  return presets.web.framePalette ? 24 : 8;
}

std::unique_ptr<MovieWriter> MakeGifWriter(const WriterPresets& presets) {
  return std::make_unique<GifWriter>(presets);
}

}  // namespace kiv
