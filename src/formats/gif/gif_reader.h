// GIF reader: the first frame of a GIF as an 8-bit Qimg, and the frame
// count and rate of the whole file. Each open file is a GifReader of its
// own, holding the file's bytes and its frames' positions; every record is
// read field by field through the checked byte reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "formats/ff_info.h"
#include "image/qimg.h"
#include "runtime/buffer.h"

namespace kiv {

struct QGIFFile {
  int32_t width;  // logical screen
  int32_t height;
  int32_t bytesPerPixel;  // always 1
  int32_t bitsPerPixel;   // always 8
  int32_t frames;
  int32_t current;  // next frame to decode
  double fps;       // from the delays; 0 when they are all 0
  int32_t fileSize;
  int32_t background;       // -1 without a global colour table
  bool composite;           // a later frame does not cover the screen exactly
  uint8_t palette[256][3];  // global table, blue, green, red
};
static_assert(std::is_trivially_copyable_v<QGIFFile>);

// The graphic control extension's fields; all zero for a frame without one.
struct GifControl {
  uint8_t packed;  // bits 2-4 disposal, bit 0 transparency
  uint16_t delay;  // hundredths of a second
  uint8_t transparent;
};

// The image descriptor's fields.
struct GifDescriptor {
  uint16_t left;
  uint16_t top;
  uint16_t width;
  uint16_t height;
  uint8_t packed;  // bit 7 local table, bit 6 interlaced, bits 0-2 size
};

constexpr int32_t kGIFMaxFrames = 65536;

class GifReader {
 public:
  GifReader() = default;
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // Reads path whole, then opens its bytes. Messages name the file.
  void open(const std::string& path, bool firstOnly);
  // Opens bytes the caller keeps until close: with firstOnly only the first
  // frame is looked at, otherwise all frames are counted and timed.
  void open(std::span<const uint8_t> bytes, bool firstOnly);
  // Decodes frame info().current into img (screen size, 8 bits, palette).
  void loadNext(Qimg& img);
  // Lets the bytes and positions go; info() stays as it was.
  void close();
  const QGIFFile& info() const { return gif_; }

 private:
  void parse(std::span<const uint8_t> bytes, bool firstOnly);
  // Counts and times the frames from start, after the screen and its table.
  void scanFrames(size_t start);
  void recordPosition(int32_t frame, int64_t position);

  Buffer<uint8_t> file_;  // the file's bytes, when the reader read them
  std::span<const uint8_t> bytes_;
  std::string name_;  // the file as messages show it
  Buffer<int64_t> positions_;  // of each frame's control extension or descriptor
  QGIFFile gif_{};
};

// File information; the whole file is scanned unless quick.
void GIFInfo(const std::string& path, QFFInfo& info, bool quick);
void GIFInfo(const std::string& path, QFFInfo& info);
// The first frame as a still picture.
void GIFLoad(const std::string& path, Qimg& img);

// Moves the rows of an interlaced frame (decoded in pass order) into dst.
void GIFunInterlace_(const Qimg& src, Qimg& dst);

}  // namespace kiv
