#include "formats/pcx/pcx_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

constexpr int32_t kHeaderSize = 128;
// A two-byte run gives at most 63 bytes.
constexpr int64_t kMaxRunBytes = 63;
// Marker byte and 256 red, green, blue entries at the end of 8-bit files.
constexpr int32_t kPaletteTail = 769;

bool Indexed8(const QPCXFile& pcx) { return pcx.bitsPerPlane == 8 && pcx.planes == 1; }
bool Colour(const QPCXFile& pcx) {
  return pcx.bitsPerPlane == 8 && (pcx.planes == 3 || pcx.planes == 4);
}
// One to four 1-bit planes, or one plane of 2- or 4-bit indices.
bool BitPlanes(const QPCXFile& pcx) {
  return (pcx.bitsPerPlane == 1 && pcx.planes >= 1 && pcx.planes <= 4) ||
         ((pcx.bitsPerPlane == 2 || pcx.bitsPerPlane == 4) && pcx.planes == 1);
}

// Header palette for bit-plane pictures; a 1-bit picture whose two entries
// are the same (most writers leave them zero) is black and white.
void HeaderPalette(const QPCXFile& pcx, Qimg& img) {
  std::memset(img.palette, 0, sizeof img.palette);
  PalImport(1, 3, 16, img.palette, pcx.headerPalette.data());
  const bool mono = pcx.bitsPerPlane * pcx.planes == 1;
  if (mono && std::equal(img.palette[0], img.palette[0] + 3, img.palette[1])) {
    std::memset(img.palette[0], 0, 3);
    std::memset(img.palette[1], 255, 3);
  }
}

// One stored line (every plane's bytes) into one Qimg row.
void ConvertLine(const QPCXFile& pcx, const uint8_t* line, uint8_t* out) {
  const int32_t width = pcx.state.width;
  const int64_t stride = pcx.planeStride;
  if (Indexed8(pcx)) {
    std::memcpy(out, line, static_cast<size_t>(width));
  } else if (Colour(pcx)) {
    for (int32_t x = 0; x < width; ++x) {
      out[3 * x] = line[2 * stride + x];
      out[3 * x + 1] = line[stride + x];
      out[3 * x + 2] = line[x];
    }
  } else if (pcx.bitsPerPlane == 1) {
    // Plane p gives bit p of the index.
    for (int32_t x = 0; x < width; ++x) {
      uint8_t index = 0;
      for (int32_t p = 0; p < pcx.planes; ++p)
        index |= static_cast<uint8_t>(PackedSample(line + p * stride, x, 1) << p);
      out[x] = index;
    }
  } else {
    for (int32_t x = 0; x < width; ++x) out[x] = PackedSample(line, x, pcx.bitsPerPlane);
  }
}

// Decodes the data into lines and hands each to ConvertLine. Runs may carry
// on from one line into the next.
void Decode(const QPCXFile& pcx, std::span<const uint8_t> data, bool rle, Qimg& img) {
  const QImgFile& state = pcx.state;
  const int64_t lineBytes = int64_t{pcx.planeStride} * pcx.planes;
  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  int64_t pos = 0;
  int32_t row = 0;
  auto put = [&](uint8_t value, int32_t count) {
    for (; count > 0 && row < state.height; --count) {
      line[static_cast<size_t>(pos++)] = value;
      if (pos < lineBytes) continue;
      ConvertLine(pcx, line.data(), img.data + int64_t{row} * state.rowBytes);
      row += 1;
      pos = 0;
    }
  };
  ByteReader in(data, kErrImgTruncated);
  while (in.left() > 0 && row < state.height) {
    uint8_t c = in.u8();
    if (!rle || c < 192) {
      put(c, 1);
    } else {
      if (in.left() == 0) break;
      put(in.u8(), c - 192);
    }
  }
  if (row < state.height)
    RaiseWith(kErrImgTruncated, std::string("PCX: ") + (rle ? "run-length " : "") +
                                    "data ends at row " + std::to_string(row + 1) + " of " +
                                    std::to_string(state.height));
}

// Sizes the data cannot fill are refused before anything is allocated.
void CheckSizes(const QPCXFile& pcx, bool rle) {
  const QImgFile& state = pcx.state;
  const int64_t available =
      int64_t{state.fileSize} - kHeaderSize - (Indexed8(pcx) ? kPaletteTail : 0);
  const int64_t needed = int64_t{pcx.planeStride} * pcx.planes * state.height;
  if (available <= 0 || (rle && needed > available * kMaxRunBytes / 2)) Raise(kErrImgCorrupted);
  if (!rle && needed > available)
    RaiseWith(kErrImgTruncated,
              "PCX: the file holds " +
                  std::to_string(available / (int64_t{pcx.planeStride} * pcx.planes)) + " of " +
                  std::to_string(state.height) + " rows");
  CheckPictureSize(state.width, state.height, state.bitsPerPixel);
}

}  // namespace

void PCXParse_(QPCXFile& pcx, const StillBytes& source) {
  MonName name("PCXOpen_");
  Monitored([&] {
    pcx = QPCXFile{};
    QImgFile& state = pcx.state;
    StillReader file(source);
    ByteReader h(file.take(kHeaderSize), kErrImgInvalid);
    if (h.u8() != 10) Raise(kErrImgInvalid);
    h.skip(1);  // version
    const int32_t encoding = h.u8();
    pcx.bitsPerPlane = h.u8();
    const int32_t xMin = h.le<uint16_t>(), yMin = h.le<uint16_t>();
    const int32_t xMax = h.le<uint16_t>(), yMax = h.le<uint16_t>();
    h.skip(4);  // resolution
    std::span<const uint8_t> palette = h.take(pcx.headerPalette.size());
    std::copy(palette.begin(), palette.end(), pcx.headerPalette.begin());
    h.skip(1);  // reserved
    pcx.planes = h.u8();
    // Lines are padded to an even count by most writers, but some store
    // odd widths unpadded: the header says which.
    const int32_t bytesPerLine = h.le<uint16_t>();
    const int32_t width = xMax - xMin + 1;
    const int32_t height = yMax - yMin + 1;
    if (encoding > 1)
      pcx.refusal = "PCX: encoding " + std::to_string(encoding);
    else if (!Indexed8(pcx) && !Colour(pcx) && !BitPlanes(pcx))
      pcx.refusal = "PCX: " + std::to_string(pcx.planes) + " planes of " +
                    std::to_string(pcx.bitsPerPlane) + " bits";
    state.decodable = pcx.refusal.empty();
    ImgFileSetGeometry(state, width, height, Colour(pcx) ? 24 : 8);
    state.fileSize = source.fileSize();
    state.rle = encoding == 1;
    state.paletteSize = 768;
    state.dataOffset = kHeaderSize;
    const int32_t least = static_cast<int32_t>((int64_t{width} * pcx.bitsPerPlane + 7) / 8);
    pcx.planeStride = bytesPerLine >= least ? bytesPerLine : (least + 1) & ~1;
  });
}

void PCXDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QPCXFile pcx;
    PCXParse_(pcx, source);
    const QImgFile& state = pcx.state;
    if (!state.decodable) RaiseWith(kErrImgVariant, pcx.refusal);
    CheckSizes(pcx, state.rle);
    ImgAlloc(img, state.width, state.height, state.bitsPerPixel);
    std::span<const uint8_t> data = CompressedData(state, source);
    if (Indexed8(pcx)) {
      PalImport(1, 3, 256, img.palette, data.last(768).data());
      data = data.first(data.size() - kPaletteTail);
    } else if (BitPlanes(pcx)) {
      HeaderPalette(pcx, img);
    }
    ImgSetSize(img, state.width, state.height, state.bitsPerPixel);
    Decode(pcx, data, state.rle, img);
  });
}

void PCXDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QPCXFile pcx;
    PCXParse_(pcx, source);
    ImgFileInfo_(pcx.state, info);
    // The file's own depth: 1 to 4 bits for bit planes, 32 for four planes.
    info.video.bitsPerPixel = pcx.bitsPerPlane * pcx.planes;
    info.video.bytesPerPixel = (pcx.bitsPerPlane * pcx.planes + 7) / 8;
    info.video.present = pcx.state.width > 0 && pcx.state.height > 0;
  });
}

void PCXLoad_(const std::string& path, Qimg& img) {
  MonName name("PCXLoad_");
  LoadStill(path, img, PCXDecode_);
}

void PCXInfo(const std::string& path, QFFInfo& info) {
  MonName name("PCXInfo");
  DescribeStill(path, info, PCXDescribe_);
}

}  // namespace kiv
