/*
 * Reads a picture file, or only its first bytes, into a temporary buffer and hands a view of it to
 * a format's decode or describe function. The view borrows that buffer, so it is valid only while
 * the callback runs. A format's parser sets the geometry and offsets in QImgFile first; the row
 * copy, the compressed-data view and the shared description then work from that state.
 */
#include "formats/stills/img_file.h"

#include <algorithm>
#include <cstring>

#include "runtime/files.h"
#include "runtime/monitor.h"

namespace kiv {

StillBytes ReadStillFile(const std::string& path, Buffer<uint8_t>& data, int64_t limit) {
  File file(path, kModeRead);
  const int64_t size = file.size();
  // A 100,000-byte file read with a limit of 65,536 gives 65,536 bytes, but the result still
  // carries size 100,000, so whole() is false and the description reports the real file size.
  const int64_t count = std::min(size, limit);
  data.resize(count);
  data.label("ReadStillFile", "file bytes");
  file.read(data.data(), count);
  return StillBytes{std::span<const uint8_t>(data.data(), static_cast<size_t>(count)), size,
                    FileShownName(path)};
}

void LoadStill(const std::string& path, Qimg& img, void (*decode)(const StillBytes&, Qimg&),
               int64_t limit) {
  Monitored([&] {
    Buffer<uint8_t> bytes;
    decode(ReadStillFile(path, bytes, limit), img);
  });
}

void DescribeStill(const std::string& path, QFFInfo& info,
                   void (*describe)(const StillBytes&, QFFInfo&), int64_t limit) {
  Monitored([&] {
    Buffer<uint8_t> head;
    describe(ReadStillFile(path, head, limit), info);
  });
}

void StillReader::end() const {
  RaiseWith(kErrFileRead, shown_.empty() ? std::string("unexpected end of file")
                                         : shown_ + ": unexpected end of file");
}

void ImgFileSetGeometry(QImgFile& state, int32_t width, int32_t height, int32_t bitsPerPixel) {
  state.width = width;
  state.height = height;
  state.bitsPerPixel = bitsPerPixel;
  // Rounds up to whole bytes: 15 bits take 2 bytes, 24 take 3. The sum is done in 64 bits so that
  // adding 7 cannot overflow.
  state.bytesPerPixel = static_cast<int32_t>((int64_t{bitsPerPixel} + 7) / 8);
  int64_t rowBytes = static_cast<int64_t>(width) * state.bytesPerPixel;
  int64_t imageBytes = 0;
  // Absurd header values saturate instead of wrapping; the allocation of
  // such an image then fails cleanly.
  if (__builtin_mul_overflow(rowBytes, int64_t{height}, &imageBytes)) imageBytes = INT64_MAX;
  state.rowBytes =
      rowBytes > INT32_MAX || rowBytes < INT32_MIN ? INT32_MAX : static_cast<int32_t>(rowBytes);
  state.imageBytes = imageBytes > INT32_MAX || imageBytes < INT32_MIN
                         ? INT32_MAX
                         : static_cast<int32_t>(imageBytes);
}

void CopyRows(const QImgFile& state, const StillBytes& source, uint8_t* destination,
              int32_t rowGap) {
  MonName name("CopyRows");
  StillReader in(source);
  int64_t position = state.dataOffset;
  for (int32_t row = 0; row < state.height; ++row) {
    // In a bottom-up picture of 3 rows, stored row 0 goes to row 2 and stored row 2 to row 0.
    int32_t target = state.bottomUp ? state.height - 1 - row : row;
    // Seeking at the start of each row, not after it, means the gap behind the last row may be
    // missing from the file.
    in.seek(position);
    std::span<const uint8_t> bytes = in.take(state.rowBytes);
    std::memcpy(destination + static_cast<int64_t>(target) * state.rowBytes, bytes.data(),
                bytes.size());
    position += static_cast<int64_t>(state.rowBytes) + rowGap;
  }
}

std::span<const uint8_t> CompressedData(const QImgFile& state, const StillBytes& source) {
  // A data offset at or past the end (or before the start) leaves nothing
  // to decode.
  if (state.dataOffset < 0 || state.dataOffset >= state.fileSize) Raise(kErrImgDecompress);
  // Relies on source holding at least state.fileSize bytes, so it needs the whole file and not
  // just its head.
  return source.bytes.subspan(static_cast<size_t>(state.dataOffset),
                              static_cast<size_t>(state.fileSize - state.dataOffset));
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
