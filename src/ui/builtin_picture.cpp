#include "ui/builtin_picture.h"

#include <cstring>

#include "formats/hav/hav_decode.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

// The committed blob (builtin_picture_blob.cpp).
extern const uint8_t kBuiltinPictureBlob[];
extern const size_t kBuiltinPictureBlobSize;

const char* const kBuiltinPictureCaption = "Built-in picture: kiv131 test card";

namespace {

int32_t Le32(std::span<const uint8_t> blob, size_t at) {
  return static_cast<int32_t>(blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 |
                              static_cast<uint32_t>(blob[at + 3]) << 24);
}

// The largest picture a blob may describe: the system's frame limit.
constexpr int32_t kMaxSide = 4096;

}  // namespace

std::span<const uint8_t> BuiltinPicture() { return {kBuiltinPictureBlob, kBuiltinPictureBlobSize}; }

void ImgFromFn(std::span<const uint8_t> blob, Qimg& img) {
  MonName name("ImgFromFn");
  // A blob that fails leaves the record empty.
  try {
    Monitored([&] {
      if (blob.size() < kBlobHeaderSize) Raise(kErrImgHeader);
      const int32_t width = Le32(blob, 0), height = Le32(blob, 4);
      const int32_t bytesPerPixel = Le32(blob, 8), compressed = Le32(blob, 12);
      if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || bytesPerPixel < 1 ||
          bytesPerPixel > 4)
        Raise(kErrImgHeader);
      size_t at = kBlobHeaderSize;
      if (bytesPerPixel == 1) {
        if (blob.size() - at < kBlobPaletteSize) Raise(kErrImgHeader);
        at += kBlobPaletteSize;
      }
      const size_t rest = blob.size() - at;
      const size_t pixelBytes = size_t(width) * size_t(height) * size_t(bytesPerPixel);
      if (compressed == 0 ? rest < pixelBytes : compressed < 0 || size_t(compressed) > rest)
        Raise(kErrImgHeader);
      ImgAlloc(img, width, height, 8 * bytesPerPixel);
      if (bytesPerPixel == 1)
        std::memcpy(img.palette, blob.data() + kBlobHeaderSize, kBlobPaletteSize);
      if (compressed == 0)
        std::memcpy(img.data, blob.data() + at, pixelBytes);
      else
        HAVDecode(blob.subspan(at, size_t(compressed)), {img.data, size_t(img.size)}, width,
                  bytesPerPixel, height);
    });
  } catch (...) {
    ImgFree(img);
    throw;
  }
}

}  // namespace kiv
