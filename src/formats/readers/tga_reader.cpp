#include "formats/readers/tga_reader.h"

#include <bit>
#include <cstring>

#include "image/convert.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

static_assert(std::endian::native == std::endian::little, "TGA headers are read as stored");

namespace {

// A run packet of 1 + p bytes gives at most 128 pixels of p bytes.
constexpr int64_t kMaxRunRatio = 128;

bool ColourMapped(const QTGAHeader& h) { return h.imageType == 1 || h.imageType == 9; }

bool UsableMap(const QTGAHeader& h) {
  int entryBytes = (h.mapEntryBits + 7) / 8;
  return h.colourMapType != 0 && entryBytes >= 2 && entryBytes <= 4;
}

bool Decodable(const QTGAHeader& h) {
  switch (h.pixelBits) {
    case 8:
      return !ColourMapped(h) || UsableMap(h);
    case 15:
    case 16:
    case 24:
    case 32:
      // Indices wider than a byte do not fit an 8-bit picture.
      return !ColourMapped(h);
    default:
      return false;
  }
}

// Colour-map entries from paletteFirst on, up to entry 255; the rest black.
// A map is only read when the file has one (its bytes lie before the
// pixels) of entries the palette can take.
void ReadColourMap(const QImgFile& state, Qimg& img) {
  std::memset(img.palette, 0, sizeof img.palette);
  bool present =
      state.paletteSize > 0 && state.dataOffset == state.paletteOffset + state.paletteSize;
  if (!present || state.paletteEntrySize < 2 || state.paletteEntrySize > 4 ||
      state.paletteFirst >= 256)
    return;
  int32_t length = state.paletteSize / state.paletteEntrySize;
  int32_t count = length < 256 - state.paletteFirst ? length : 256 - state.paletteFirst;
  uint8_t entries[256 * 4];
  FSeek(state.file, state.paletteOffset);
  FRead(state.file, entries, static_cast<int64_t>(count) * state.paletteEntrySize);
  PalImport(state.paletteEntrySize == 2 ? 1 : 0, state.paletteEntrySize, count,
            img.palette + state.paletteFirst, entries);
}

}  // namespace

void TGAOpen_(QImgFile& state, const std::string& path) {
  MonName name("TGAOpen_");
  Monitored([&] {
    QTGAHeader h;
    state = QImgFile{};
    FOpen(state.file, path, kModeRead);
    FRead(state.file, &h, sizeof h);
    if (h.imageType != 1 && h.imageType != 2 && h.imageType != 9 && h.imageType != 10)
      Raise(kErrImgInvalid);
    ImgFileSetGeometry(state, h.width, h.height, h.pixelBits);
    if (h.pixelBits == 16) state.bitsPerPixel = 15;  // 5-5-5 with an attribute bit
    state.decodable = Decodable(h);
    state.fileSize = FSize(state.file);
    state.rle = h.imageType == 9 || h.imageType == 10;
    state.bottomUp = (h.descriptor & 32) == 0;
    state.paletteEntrySize = (h.mapEntryBits + 7) / 8;
    state.paletteFirst = h.mapFirst;
    state.paletteSize = h.mapLength * state.paletteEntrySize;
    state.paletteOffset = static_cast<int32_t>(sizeof h) + h.idLength;
    state.dataOffset = state.paletteOffset + (h.colourMapType != 0 ? state.paletteSize : 0);
  });
}

int64_t TGAunRLE_(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t dstSize,
                  int32_t pixelBytes) {
  int64_t s = 0, d = 0;
  while (s < srcSize && d < dstSize) {
    int32_t h = src[s++];
    if (h >= 128) {
      if (srcSize - s < pixelBytes) break;
      for (int32_t i = h - 127; i > 0 && d < dstSize; --i, d += pixelBytes)
        std::memcpy(dst + d, src + s, static_cast<size_t>(pixelBytes));
      s += pixelBytes;
    } else {
      int64_t n = static_cast<int64_t>(h + 1) * pixelBytes;
      if (n > srcSize - s) n = srcSize - s;
      if (n > dstSize - d) n = dstSize - d;
      std::memcpy(dst + d, src + s, static_cast<size_t>(n));
      s += n;
      d += n;
    }
  }
  return d < dstSize ? d : dstSize;
}

void TGALoad_(const std::string& path, Qimg& img) {
  MonName name("TGALoad_");
  Monitored([&] {
    QImgFile state;
    TGAOpen_(state, path);
    if (!state.decodable) Raise(kErrImgNotSupported);
    // Sizes the data cannot fill are refused before anything is allocated.
    int64_t available = static_cast<int64_t>(state.fileSize) - state.dataOffset;
    if (available <= 0 || state.imageBytes > (state.rle ? available * kMaxRunRatio : available))
      Raise(kErrImgCorrupted);
    ImgAlloc(img, state.width, state.height, state.bitsPerPixel);
    ReadColourMap(state, img);
    ImgSetSize(img, state.width, state.height, state.bitsPerPixel);
    if (state.rle) {
      GetCmpsData_(state);
      int64_t written = TGAunRLE_(state.CmpsData, state.cmpsSize, img.data, state.imageBytes,
                                  state.bytesPerPixel);
      MemFree(state.CmpsData);
      if (written < state.imageBytes) Raise(kErrImgDecompress);
      if (state.bottomUp) ImgFlipV(img, img);
    } else {
      Dsk2Mem_(state, img.data, 0);
    }
    FClose(state.file);
  });
}

void TGAInfo(const std::string& path, QFFInfo& info) {
  MonName name("TGAInfo");
  Monitored([&] {
    QImgFile state;
    TGAOpen_(state, path);
    ImgFileInfo_(state, info);
    info.video.present = state.bitsPerPixel > 0 && state.bitsPerPixel <= 32;
    FClose(state.file);
  });
}

}  // namespace kiv
