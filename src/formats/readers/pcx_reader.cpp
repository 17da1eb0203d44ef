/*
 * Reads run-length encoded pictures whose lines hold one plane after another. Loading parses the
 * header, checks that the data could fill the picture, takes the palette off the end of 8-bit
 * files, expands the runs and, for three planes, reorders each row into pixels. The line stride
 * found in PCXOpen_ has to reach PCXunCmps_ unchanged, since it tells where each plane starts in a
 * decoded line.
 */
#include "formats/readers/pcx_reader.h"

#include <bit>
#include <cstring>
#include <vector>

#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

static_assert(std::endian::native == std::endian::little, "PCX headers are read as stored");

namespace {

// A two-byte run gives at most 63 bytes.
constexpr int64_t kMaxRunBytes = 63;
// Marker byte and 256 red, green, blue entries at the end of 8-bit files.
constexpr int32_t kPaletteTail = 769;

}  // namespace

// On return state.file is still open and the caller closes it. The stride is never below the
// width: for width 5 and a header value of 4 it is 6, which keeps the plane copies in PCXunCmps_
// inside its line buffer.
int32_t PCXOpen_(QImgFile& state, const std::string& path) {
  MonName name("PCXOpen_");
  int32_t planeStride = 0;
  Monitored([&] {
    state = QImgFile{};
    FOpen(state.file, path, kModeRead);
    QPCXHeader h;
    FRead(state.file, &h, sizeof h);
    if (h.manufacturer != 10) Raise(kErrImgInvalid);
    // Two planes would be 16-bit pixels of no layout a Qimg knows.
    state.decodable = h.bitsPerPlane == 8 && (h.planes == 1 || h.planes == 3) && h.encoding == 1;
    // Both corners belong to the picture, so 0 to 639 is 640 pixels.
    int32_t width = h.xmax - h.xmin + 1;
    ImgFileSetGeometry(state, width, h.ymax - h.ymin + 1, 8 * h.planes);
    state.fileSize = FSize(state.file);
    state.rle = true;
    state.paletteSize = 768;
    state.dataOffset = sizeof h;
    // Lines are padded to an even count by most writers, but some store
    // odd widths unpadded: the header says which.
    planeStride = h.bytesPerLine >= width ? h.bytesPerLine : (width + 1) & ~1;
  });
  return planeStride;
}

void PCXunCmps_(QImgFile& state, uint8_t* destination, int32_t planeStride) {
  MonName name("PCXunCmps_");
  const int32_t planes = state.bytesPerPixel;
  const size_t width = static_cast<size_t>(state.width);
  const int64_t lineBytes = static_cast<int64_t>(planeStride) * planes;
  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  const uint8_t* src = state.CmpsData;
  int64_t s = 0, pos = 0;
  int32_t row = 0;
  // Runs may carry on from one line into the next.
  auto put = [&](uint8_t value, int32_t count) {
    for (; count > 0 && row < state.height; --count) {
      line[static_cast<size_t>(pos++)] = value;
      if (pos < lineBytes) continue;
      uint8_t* out = destination + static_cast<int64_t>(row) * state.rowBytes;
      // With width 5, stride 6 and three planes a line is 18 bytes: the copies start at 0, 6 and
      // 12 and land at 0, 5 and 10, which drops the padding.
      for (int32_t p = 0; p < planes; ++p)
        std::memcpy(out + p * width, line.data() + static_cast<size_t>(p) * planeStride, width);
      row += 1;
      pos = 0;
    }
  };
  while (s < state.cmpsSize && row < state.height) {
    uint8_t c = src[s++];
    // Bytes below 192 stand for themselves; the others carry a count above 192. So 197 then 7
    // gives five 7s, and 192 takes its value byte but writes nothing.
    if (c < 192) {
      put(c, 1);
    } else {
      // A count with no value byte after it ends the loop; the row check below decides whether
      // that is an error.
      if (s >= state.cmpsSize) break;
      put(src[s++], c - 192);
    }
  }
  if (row < state.height) Raise(kErrImgDecompress);
}

void PCX24Fix_(QImgFile& state, uint8_t* pixels) {
  MonName name("PCX24Fix_");
  Monitored([&] {
    const int32_t width = state.width;
    // The row is rebuilt in a spare line because planes and pixels share the same bytes: R0 R1 G0
    // G1 B0 B1 becomes B0 G0 R0 B1 G1 R1.
    uint8_t* line = nullptr;
    MemAlloc(line, static_cast<int64_t>(width) * 3);
    MemName(line, "PCX24Fix_", "lintmp");
    for (int32_t y = 0; y < state.height; ++y) {
      uint8_t* rowBytes = pixels + static_cast<int64_t>(y) * state.rowBytes;
      for (int32_t x = 0; x < width; ++x) {
        line[3 * x] = rowBytes[2 * width + x];
        line[3 * x + 1] = rowBytes[width + x];
        line[3 * x + 2] = rowBytes[x];
      }
      std::memcpy(rowBytes, line, static_cast<size_t>(width) * 3);
    }
    MemFree(line);
  });
}

void PCXLoad_(const std::string& path, Qimg& img) {
  MonName name("PCXLoad_");
  Monitored([&] {
    QImgFile state;
    int32_t planeStride = PCXOpen_(state, path);
    if (!state.decodable) Raise(kErrImgNotSupported);
    bool paletted = state.bytesPerPixel == 1;
    // Sizes the data cannot fill are refused before anything is allocated.
    int64_t available =
        static_cast<int64_t>(state.fileSize) - state.dataOffset - (paletted ? kPaletteTail : 0);
    int64_t needed = static_cast<int64_t>(planeStride) * state.bytesPerPixel * state.height;
    // Two bytes yield at most 63, hence the half. A 640 x 480 picture of one plane with stride 640
    // needs 307200 bytes, so fewer than 9753 bytes of run data are refused.
    if (available <= 0 || needed > available * kMaxRunBytes / 2) Raise(kErrImgCorrupted);
    ImgAlloc(img, state.width, state.height, state.bitsPerPixel);
    GetCmpsData_(state);
    if (paletted) {
      PalImport(1, 3, 256, img.palette, state.CmpsData + state.cmpsSize - 768);
      // Without this the marker and palette would be decoded as runs.
      state.cmpsSize -= kPaletteTail;
    }
    PCXunCmps_(state, img.data, planeStride);
    MemFree(state.CmpsData);
    if (state.bytesPerPixel == 3) PCX24Fix_(state, img.data);
    ImgSetSize(img, state.width, state.height, state.bitsPerPixel);
    FClose(state.file);
  });
}

void PCXInfo(const std::string& path, QFFInfo& info) {
  MonName name("PCXInfo");
  Monitored([&] {
    QImgFile state;
    PCXOpen_(state, path);
    ImgFileInfo_(state, info);
    info.video.present = state.width > 0 && state.height > 0;
    FClose(state.file);
  });
}

}  // namespace kiv
