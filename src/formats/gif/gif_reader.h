// GIF reader: the first frame of a GIF as an 8-bit Qimg, and the frame
// count and rate of the whole file. One GIF is open at a time: the file,
// the frame positions and the scan cache are process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/ff_info.h"
#include "image/qimg.h"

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

#pragma pack(push, 1)
struct QGIFHeader {
  char signature[3];  // "GIF"
  char version[3];    // "87a" or "89a"
  uint16_t width;
  uint16_t height;
  uint8_t packed;  // bit 7 global table, bits 0-2 table size
  uint8_t background;
  uint8_t aspect;
};
// Graphic control extension; a frame without one has all bytes zero.
struct QGIFControl {
  uint8_t introducer;  // 21 hex
  uint8_t label;       // F9 hex
  uint8_t blockSize;   // 4
  uint8_t packed;      // bits 2-4 disposal, bit 0 transparency
  uint16_t delay;      // hundredths of a second
  uint8_t transparent;
  uint8_t terminator;
};
struct QGIFDescriptor {
  uint8_t separator;  // 2C hex
  uint16_t left;
  uint16_t top;
  uint16_t width;
  uint16_t height;
  uint8_t packed;  // bit 7 local table, bit 6 interlaced, bits 0-2 size
};
#pragma pack(pop)
static_assert(sizeof(QGIFHeader) == 13);
static_assert(sizeof(QGIFControl) == 8);
static_assert(sizeof(QGIFDescriptor) == 10);

constexpr int32_t kGIFMaxFrames = 65536;

// Finds the next frame's control extension and descriptor from the current
// file position; the file is left just after the descriptor. position is
// the offset of the control extension, or of the descriptor when there is
// none. False when no further frame follows.
bool GIFGetImgHdr_(QGIFControl& gce, QGIFDescriptor& descriptor, int32_t& position,
                   int32_t frameNumber);

// Opens path and fills gif; with firstOnly only the first frame is looked
// at, otherwise all frames are counted (or taken from the scan cache). The
// file stays open until GIFClose.
void GIFOpen(QGIFFile& gif, const std::string& path, bool firstOnly);
// Decodes frame `current` into img (screen size, 8 bits, palette).
void GIFLoadNext(QGIFFile& gif, Qimg& img);
void GIFClose(QGIFFile& gif);

// File information; the whole file is scanned unless quick.
void GIFInfo(const std::string& path, QFFInfo& info, bool quick);
void GIFInfo(const std::string& path, QFFInfo& info);
// The first frame as a still picture.
void GIFLoad(const std::string& path, Qimg& img);

// Moves the rows of an interlaced frame (decoded in pass order) into dst.
void GIFunInterlace_(const Qimg& src, Qimg& dst);

// Frees the frame positions and forgets the scan cache (library unload).
void GIFUnload();

}  // namespace kiv
