#include "formats/readers/bmp_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "formats/readers/codec_reader.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// The file header and the 40-byte information header, little-endian.
#pragma pack(push, 1)
struct BmpHeaders {
  char type[2];  // "BM"
  uint32_t fileSize;
  uint16_t reserved1;
  uint16_t reserved2;
  int32_t dataOffset;
  int32_t headerSize;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitsPerPixel;
  int32_t compression;
  uint32_t imageSize;
  int32_t xPixelsPerMeter;
  int32_t yPixelsPerMeter;
  uint32_t coloursUsed;
  uint32_t coloursImportant;
};
#pragma pack(pop)
static_assert(sizeof(BmpHeaders) == 54);
static_assert(offsetof(BmpHeaders, dataOffset) == 10);
static_assert(offsetof(BmpHeaders, headerSize) == 14);
static_assert(offsetof(BmpHeaders, width) == 18);
static_assert(offsetof(BmpHeaders, height) == 22);
static_assert(offsetof(BmpHeaders, bitsPerPixel) == 28);
static_assert(offsetof(BmpHeaders, compression) == 30);

constexpr int32_t kPaletteOffset = 54;
constexpr int32_t kPaletteMax = 1024;
constexpr int32_t kCompressionNone = 0;
constexpr int32_t kCompressionRLE8 = 1;
// Run-length data fills at most this many pixels per byte in any picture
// drawn with runs and line ends; larger claims are refused before the
// picture is allocated.
constexpr int64_t kRlePixelsPerByte = 1024;

// 16-bit files are read as 5-5-5 whatever the compression says; other
// compressions of 8- and 24-bit pixels (JPEG, PNG, 4-bit runs) would be
// read as garbage.
bool Decodable(const BmpHeaders& h) {
  switch (h.bitsPerPixel) {
    case 8: return h.compression == kCompressionNone || h.compression == kCompressionRLE8;
    case 16: return true;
    case 24: return h.compression == kCompressionNone;
    default: return false;
  }
}

int32_t RowGap(const QImgFile& state) { return (4 - state.rowBytes % 4) % 4; }

// A file that ends before its last row cannot be read; say so before the
// picture is allocated.
void CheckSizes_(const QImgFile& state) {
  if (state.width <= 0 || state.height <= 0) return;  // the allocation refuses them
  if (state.rle) {
    ImgDataCheck(int64_t{state.width} * state.height, int64_t{state.fileSize} - state.dataOffset,
                 kRlePixelsPerByte);
    return;
  }
  int64_t end = int64_t{state.dataOffset} +
                (int64_t{state.rowBytes} + RowGap(state)) * (state.height - 1) + state.rowBytes;
  if (state.dataOffset < 0 || end > state.fileSize) Raise(kErrImgInvalid);
}

void ReadPalette_(const QImgFile& state, Qimg& img) {
  uint8_t table[kPaletteMax] = {};
  FSeek(state.file, state.paletteOffset);
  FRead(state.file, table, state.paletteSize);
  PalImport(0, 4, 256, img.palette, table);
}

}  // namespace

void DIBDecodeRLE8_(const uint8_t* source, int32_t sourceSize, uint8_t* destination,
                    int32_t rowWidth, int32_t destinationSize) {
  MonName name("DIBDecodeRLE8_");
  const int64_t rows = rowWidth > 0 ? destinationSize / rowWidth : 0;
  // Pixels past the end of a row are dropped until the next line end:
  // encoders such as ImageMagick's code the row padding too.
  int64_t x = 0, y = 0;
  auto put = [&](uint8_t value) {
    if (x < rowWidth) destination[(rows - 1 - y) * rowWidth + x++] = value;
  };
  int64_t at = 0;
  while (at + 2 <= sourceSize && y < rows) {
    uint8_t first = source[at], second = source[at + 1];
    at += 2;
    if (first > 0) {
      for (int i = 0; i < first; ++i) put(second);
      continue;
    }
    switch (second) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta
        if (at + 2 > sourceSize) Raise(kErrImgDecompress);
        x += source[at];
        y += source[at + 1];
        at += 2;
        if (x > rowWidth || y > rows || (y == rows && x > 0)) Raise(kErrImgDecompress);
        break;
      }
      default:  // absolute run, padded to a word
        if (at + second > sourceSize) Raise(kErrImgDecompress);
        for (int i = 0; i < second; ++i) put(source[at + i]);
        at += second + (second & 1);
    }
  }
}

void DIBOpen_(QImgFile& state, const std::string& fileName) {
  MonName name("DIBOpen_");
  Monitored([&] {
    state = QImgFile{};
    FOpen(state.file, fileName, kModeRead);
    BmpHeaders h;
    FRead(state.file, &h, sizeof h);
    if (h.type[0] != 'B' || h.type[1] != 'M') Raise(kErrImgInvalid);
    state.decodable = h.headerSize == 40 && Decodable(h);
    ImgFileSetGeometry(state, h.width, h.height, h.bitsPerPixel);
    state.fileSize = FSize(state.file);
    if (h.bitsPerPixel == 16) state.bitsPerPixel = 15;
    state.rle = state.bytesPerPixel == 1 && h.compression == kCompressionRLE8;
    state.bottomUp = true;
    state.paletteOffset = kPaletteOffset;
    state.paletteSize = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{h.dataOffset} - kPaletteOffset, 0, kPaletteMax));
    state.dataOffset = h.dataOffset;
  });
}

void DIBLoad_(const std::string& fileName, Qimg& img) {
  MonName name("DIBLoad_");
  Monitored([&] {
    QImgFile state;
    DIBOpen_(state, fileName);
    if (!state.decodable) Raise(kErrImgNotSupported);
    CheckSizes_(state);
    ImgAlloc(img, state.width, state.height, state.bitsPerPixel);
    if (state.bytesPerPixel == 1) ReadPalette_(state, img);
    ImgSetSize(img, state.width, state.height, state.bitsPerPixel);
    if (state.rle) {
      GetCmpsData_(state);
      // Line ends and deltas leave pixels unwritten: they stay colour 0.
      std::memset(img.data, 0, static_cast<size_t>(img.size));
      DIBDecodeRLE8_(state.CmpsData, state.cmpsSize, img.data, state.width, img.size);
      MemFree(state.CmpsData);
    } else {
      Dsk2Mem_(state, img.data, RowGap(state));
    }
    FClose(state.file);
  });
}

void BMPInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("BMPInfo");
  Monitored([&] {
    QImgFile state;
    DIBOpen_(state, fileName);
    ImgFileInfo_(state, info);
    info.video.present = state.width > 0 && state.height > 0;
    FClose(state.file);
  });
}

}  // namespace kiv
