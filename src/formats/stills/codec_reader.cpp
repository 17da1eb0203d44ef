/*
 * Supports the still-image readers around their codec library calls. Text recorded during a call
 * is raised as an error or warning afterwards, and its flag is cleared first so that it is
 * reported once. Size checks refuse pictures that cannot be held or that the file is too small to
 * contain. ImgOrient builds a second, upright picture row by row, with StoredPixel giving the
 * place of a pixel and CopyRow walking the stored bytes.
 */
#include "formats/stills/codec_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/files.h"
#include "runtime/memory.h"

namespace kiv {
void ExternErrorPass(ExternMessages& m, int32_t failCode) {
  if (m.hasError) {
    // Cleared before raising, because control does not come back here and the flag would otherwise
    // report the same text at the next check.
    m.hasError = false;
    ErrExternal(m.error);
    Raise(kErrExternal);
  }
  if (failCode != 0) Raise(failCode);
}

void ExternErrorRaise(ExternMessages& m, int32_t code, const std::string& what) {
  if (!m.hasError) RaiseWith(code, what);
  m.hasError = false;
  RaiseWith(code, what + ": " + m.error);
}

void ExternWarningPass(ExternMessages& m) {
  if (!m.hasWarning) return;
  m.hasWarning = false;
  WrnExternal(m.warning);
}

bool ImgFits(int64_t width, int64_t height, int64_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return false;
  // Dividing avoids an overflowing product. With height 32768 the limit is 65535, so a width of
  // 65536, which makes 2^31 pixels, is refused.
  if (width > INT32_MAX / height) return false;
  return MemPaddedSize(width * height * bytesPerPixel) > 0;
}

void ImgFitCheck(int64_t width, int64_t height, int64_t bytesPerPixel) {
  if (!ImgFits(width, height, bytesPerPixel)) Raise(kErrImgNotSupported);
}

void ImgDataCheck(int64_t rawBytes, int64_t fileSize, int64_t maxRatio, const char* unit) {
  // The limit itself passes: 1000 bytes at a ratio of 100 allow 100000, and 100001 raises.
  if (rawBytes <= fileSize * maxRatio) return;
  RaiseWith(kErrImgDecompress, "the header claims " + std::to_string(rawBytes) + " " + unit +
                                   ", more than " + std::to_string(fileSize) +
                                   " bytes of data can hold");
}

namespace {

// Where the upright picture's pixel (x, y) is stored, for a stored picture
// of width x height.
struct Source {
  int64_t x, y;
};

// Takes the stored width and height, not the upright ones. For orientation 6 and a stored 4 x 3
// picture, upright (0, 0) comes from stored (0, 2) and upright (1, 0) from (0, 1).
Source StoredPixel(int32_t orientation, int64_t x, int64_t y, int64_t width, int64_t height) {
  switch (orientation) {
    case 2:
      return {width - 1 - x, y};
    case 3:
      return {width - 1 - x, height - 1 - y};
    case 4:
      return {x, height - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, height - 1 - x};
    case 7:
      return {width - 1 - y, height - 1 - x};
    case 8:
      return {width - 1 - y, x};
    default:
      return {x, y};
  }
}

// One upright row: the stored pixels it takes lie step bytes apart.
template <size_t Bpp>
void CopyRow(uint8_t* out, const uint8_t* from, ptrdiff_t step, int32_t width) {
  // The step is negative where the row runs backwards through the stored picture, hence the signed
  // type.
  for (int32_t x = 0; x < width; ++x, out += Bpp, from += step) std::memcpy(out, from, Bpp);
}

}  // namespace

void ImgOrient(Qimg& img, int32_t orientation) {
  if (orientation < 2 || orientation > 8) return;
  MonName name("ImgOrient");
  Monitored([&] {
    bool swap = OrientationTransposes(orientation);
    int32_t width = swap ? img.height : img.width;
    int32_t height = swap ? img.width : img.height;
    Qimg upright;
    ImgAlloc(upright, width, height, img.bitsPerPixel);
    ImgCopyPalette(img, upright);
    const int64_t bpp = img.bytesPerPixel;
    // Rows are taken as packed, with no padding between them.
    auto offset = [&](Source s) { return (s.y * img.width + s.x) * bpp; };
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = upright.data + static_cast<size_t>(y) * width * bpp;
      int64_t first = offset(StoredPixel(orientation, 0, y, img.width, img.height));
      // The mapping is linear, so the distance between the first two pixels holds for the whole
      // row. In the 4 x 3 example with 3 bytes a pixel, row 0 starts at offset 24 and steps by 12
      // - 24 = -12. For a width of 1 the second pixel does not exist, but only its offset is
      // computed.
      auto step = static_cast<ptrdiff_t>(
          offset(StoredPixel(orientation, 1, y, img.width, img.height)) - first);
      const uint8_t* from = img.data + first;
      switch (bpp) {
        case 1: CopyRow<1>(row, from, step, width); break;
        case 2: CopyRow<2>(row, from, step, width); break;
        case 3: CopyRow<3>(row, from, step, width); break;
        default: CopyRow<4>(row, from, step, width); break;
      }
    }
    // Replaced only after the last row, since the rows are read from img until then.
    img = std::move(upright);
  });
}

int64_t CodecFileSize(const std::string& path) { return File(path, kModeRead).size(); }

bool CodecMayOpen(const std::string& nativePath) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  return ::stat(nativePath.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

int32_t InfoFileSize(int64_t size) {
  // A file of 3 GB is given as 2147483647 instead of wrapping to a negative size.
  return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
}

}  // namespace kiv
