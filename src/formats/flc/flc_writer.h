// Autodesk FLIC movies: 320 x 200 frames make an FLI file (6-bit palette,
// byte-oriented deltas), every other size an FLC file (8-bit palette,
// word-oriented deltas, byte-oriented where words would leave a line).
// Frames are 8-bit images sharing one palette. Only chunks that ffmpeg,
// Pillow and GStreamer decode alike are written, and no ring frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/ff_info.h"
#include "formats/movie.h"
#include "image/qimg.h"

namespace kiv {

// The 128-byte file header, little-endian as on disk.
#pragma pack(push, 1)
struct FlicHeader {
  uint32_t size;     // length of the finished file
  uint16_t type;     // kFliType or kFlcType
  uint16_t frames;   // not counting a ring frame (we write none)
  uint16_t width;
  uint16_t height;
  uint16_t depth;
  uint16_t flags;
  uint32_t speed;    // FLI: 1/70 s, FLC: milliseconds
  uint8_t reserved1[18];
  uint16_t aspectX;
  uint16_t aspectY;
  uint8_t reserved2[38];
  uint32_t oframe1;  // offset of the first frame
  uint32_t oframe2;  // offset of the second frame
  uint8_t reserved3[40];
};
#pragma pack(pop)
static_assert(sizeof(FlicHeader) == 128);
static_assert(offsetof(FlicHeader, speed) == 16);
static_assert(offsetof(FlicHeader, aspectX) == 38);
static_assert(offsetof(FlicHeader, oframe1) == 80);
static_assert(offsetof(FlicHeader, oframe2) == 84);

constexpr uint16_t kFliType = 0xAF11;
constexpr uint16_t kFlcType = 0xAF12;
constexpr int kFlcNameSize = 4096;

// State of one FLIC file. MviCreate allocates it as a raw zeroed block.
struct FLCFile {
  FlicHeader header;
  int32_t bytesPerPixel;  // 1 when opened for information, else 0
  int32_t bitsPerPixel;   // 8 when opened for information, else 0
  char name[kFlcNameSize];  // path and base name; the extension comes later
  int32_t file;
  int32_t framesWritten;
  int32_t frameBytes;
  int32_t fileSize;
  uint8_t* previmg;  // the previous frame's pixels
  uint8_t fli;
  uint8_t writing;
  uint8_t initialised;
  double fps;
};
static_assert(std::is_trivially_copyable_v<FLCFile>);

void FLCCreate(FLCFile& f, const std::string& fileName, double fps);
void FLCSave(FLCFile& f, const Qimg& img);
void FLCClose(FLCFile& f);
void FLCOpen(FLCFile& f, const std::string& fileName);
void FLCInfo(const std::string& fileName, QFFInfo& info);
QMovieView FLCView(const FLCFile& f);

}  // namespace kiv
