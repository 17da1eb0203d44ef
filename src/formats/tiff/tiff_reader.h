// TIFF reader over libtiff. Three ways in, chosen from the first directory:
// 8-bit grey, palette and RGB strips without compression, LZW or PackBits
// keep their scanline path; other grey, palette, RGB and CMYK pictures
// (1 to 16-bit or 32-bit float samples, any compression libtiff decodes,
// strips or tiles, one plane or several) are decoded sample by sample; the
// rest (YCbCr without JPEG, CIELab, LogLuv, ...) go through libtiff's RGBA
// interface. The Orientation field is applied; later pages are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"
#include "platform/image_codec.h"

struct tiff;

namespace kiv {

// How a picture is decoded.
enum class TiffPath : uint8_t { kNone, kScanline, kSamples, kRgba };

// One TIFF being read: it owns libtiff's handle, closed when it ends, and
// the record of what libtiff says about it.
struct QTIFFile {
  QTIFFile() = default;
  ~QTIFFile();
  QTIFFile(const QTIFFile&) = delete;
  QTIFFile& operator=(const QTIFFile&) = delete;

  tiff* handle = nullptr;
  uint32_t height = 0;
  uint32_t width = 0;
  int32_t scanlineSize = 0;  // bytes
  uint16_t bitsPerSample = 0;
  uint16_t bytesPerPixel = 0;  // scanline size div width
  uint16_t compression = 0;
  uint16_t photometric = 0;
  bool supported = false;
  uint16_t samplesPerPixel = 0;
  uint16_t planarConfig = 0;
  bool tiled = false;
  uint16_t sampleFormat = 0;
  uint16_t orientation = 0;
  uint16_t inkSet = 0;
  TiffPath path = TiffPath::kNone;
  bool lostColourMap = false;  // stored as palette, but libtiff could not read the map
  std::string refusal;  // the feature that keeps the picture out, when path is kNone
  // libtiff records here during any call on the handle, also one made
  // through a const record.
  mutable ExternMessages messages;
};

// Opens the TIFF into a fresh record and reads the fields the reader needs.
void TIFOpen_(QTIFFile& tif, const std::string& path);

// Describes the picture as stored: the orientation's width and height,
// bits per pixel of the file's samples.
void TIFInfo(const std::string& path, QFFInfo& info);
// Grey and palette pictures load as 8 bits; RGB as 24 bits, or 32 when the
// scanline path reads a fourth sample (blue, green, red, fourth); CMYK as
// 24; the RGBA interface gives 32. A variant not read raises 6012 naming it;
// data that ends early 6011; damaged data 6009.
void TIFLoad(const std::string& path, Qimg& img);

// 16 when one of the first count entries of the colour map is 256 or more
// (a standard 16-bit map), else 8 (an 8-bit map written as 16-bit values).
int checkpal_(int count, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

}  // namespace kiv
