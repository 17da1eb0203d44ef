#include "formats/stills/img_file.h"

#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

void ImgFileSetGeometry(QImgFile& state, int32_t width, int32_t height, int32_t bitsPerPixel) {
  state.width = width;
  state.height = height;
  state.bitsPerPixel = bitsPerPixel;
  state.bytesPerPixel = static_cast<int32_t>((int64_t{bitsPerPixel} + 7) / 8);
  int64_t rowBytes = static_cast<int64_t>(width) * state.bytesPerPixel;
  int64_t imageBytes = 0;
  // Absurd header values saturate instead of wrapping; the allocation of
  // such an image then fails cleanly.
  if (__builtin_mul_overflow(rowBytes, int64_t{height}, &imageBytes)) imageBytes = INT64_MAX;
  state.rowBytes = rowBytes > INT32_MAX || rowBytes < INT32_MIN ? INT32_MAX
                                                                : static_cast<int32_t>(rowBytes);
  state.imageBytes = imageBytes > INT32_MAX || imageBytes < INT32_MIN
                         ? INT32_MAX
                         : static_cast<int32_t>(imageBytes);
}

void Dsk2Mem_(QImgFile& state, uint8_t* destination, int32_t rowGap) {
  MonName name("Dsk2Mem_");
  int64_t position = state.dataOffset;
  for (int32_t row = 0; row < state.height; ++row) {
    int32_t target = state.bottomUp ? state.height - 1 - row : row;
    FSeek(state.file, position);
    FRead(state.file, destination + static_cast<int64_t>(target) * state.rowBytes,
          state.rowBytes);
    position += static_cast<int64_t>(state.rowBytes) + rowGap;
  }
}

void GetCmpsData_(QImgFile& state) {
  MonName name("GetCmpsData_");
  // A data offset at or past the end (or before the start) leaves nothing
  // to decode.
  if (state.dataOffset < 0 || state.dataOffset >= state.fileSize) Raise(kErrImgDecompress);
  state.cmpsSize = state.fileSize - state.dataOffset;
  MemAlloc(state.CmpsData, state.cmpsSize);
  MemName(state.CmpsData, "GetCmpsData_", "imgf.CmpsData");
  FSeek(state.file, state.dataOffset);
  FRead(state.file, state.CmpsData, state.cmpsSize);
}

void ImgFileInfo_(const QImgFile& state, QFFInfo& info) {
  info.fileSize = state.fileSize;
  info.video.width = state.width;
  info.video.height = state.height;
  info.video.bytesPerPixel = state.bytesPerPixel;
  info.video.bitsPerPixel = state.bitsPerPixel;
  info.video.frames = 1;
  if (state.rle) info.video.codecName = "Run Length Encoding (RLE)";
  info.video.decodable = state.decodable;
}

}  // namespace kiv
