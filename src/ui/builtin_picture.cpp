#include "ui/builtin_picture.h"

#include <algorithm>

#include "formats/hav/hav_decode.h"
#include "runtime/byte_reader.h"
#include "runtime/monitor.h"

namespace kiv {

// The committed blob (builtin_picture_blob.cpp).
extern const uint8_t kBuiltinPictureBlob[];
extern const size_t kBuiltinPictureBlobSize;

const char* const kBuiltinPictureCaption = "Built-in picture: kiv131 test card";

namespace {

// The largest picture a blob may describe: the system's frame limit.
constexpr int32_t kMaxSide = 4096;

}  // namespace

std::span<const uint8_t> BuiltinPicture() { return {kBuiltinPictureBlob, kBuiltinPictureBlobSize}; }

void ImgFromFn(std::span<const uint8_t> blob, Qimg& img) {
  MonName name("ImgFromFn");
  // A blob that fails leaves the record empty.
  try {
    Monitored([&] {
      // Every size is checked before it is read, so a bad blob fails with
      // the header error alone.
      if (blob.size() < kBlobHeaderSize) Raise(kErrImgHeader);
      ByteReader in(blob, kErrImgHeader);
      const int32_t width = in.le<int32_t>(), height = in.le<int32_t>();
      const int32_t bytesPerPixel = in.le<int32_t>(), compressed = in.le<int32_t>();
      if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || bytesPerPixel < 1 ||
          bytesPerPixel > 4)
        Raise(kErrImgHeader);
      in.seek(kBlobHeaderSize);
      if (bytesPerPixel == 1 && in.left() < kBlobPaletteSize) Raise(kErrImgHeader);
      std::span<const uint8_t> palette = in.take(bytesPerPixel == 1 ? kBlobPaletteSize : 0);
      const size_t pixelBytes = size_t(width) * size_t(height) * size_t(bytesPerPixel);
      if (compressed == 0 ? in.left() < pixelBytes : compressed < 0 || size_t(compressed) > in.left())
        Raise(kErrImgHeader);
      std::span<const uint8_t> pixels = in.take(compressed == 0 ? pixelBytes : size_t(compressed));
      ImgAlloc(img, width, height, 8 * bytesPerPixel);
      if (bytesPerPixel == 1) std::copy(palette.begin(), palette.end(), &img.palette[0][0]);
      if (compressed == 0)
        std::copy(pixels.begin(), pixels.end(), img.data);
      else
        HAVDecode(pixels, {img.data, size_t(img.size)}, width, bytesPerPixel, height);
    });
  } catch (...) {
    ImgFree(img);
    throw;
  }
}

}  // namespace kiv
