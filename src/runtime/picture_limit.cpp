/*
 * Keeps the picture limit in range and checks claimed picture sizes against it, raising an error
 * with a readable detail. The limit itself lives in the thread's context.
 */
#include "runtime/picture_limit.h"

#include <cstdint>
#include <string>

#include "runtime/context.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {

namespace {

// Rounds up, so 1048577 bytes show as 2 MiB.
std::string MiB(int64_t bytes) { return std::to_string(bytes / (1 << 20) + (bytes % (1 << 20) != 0)) + " MiB"; }

}  // namespace

int64_t ClampPictureLimit(int64_t bytes) {
  // Tested first, because the sentinel is negative and would otherwise be clamped to the minimum.
  if (bytes == kNotSet) return kDefaultPictureLimit;
  return bytes < kMinPictureLimit ? kMinPictureLimit : bytes > kMaxPictureLimit ? kMaxPictureLimit : bytes;
}

int64_t PictureLimit() { return Ctx().pictureLimit(); }

void SetPictureLimit(int64_t bytes) { Ctx().setPictureLimit(bytes); }

std::string PictureLimitText() { return MiB(PictureLimit()); }

void CheckPictureSize(int64_t width, int64_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0)
    RaiseWith(kErrImgHeader, "claims " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels of " + std::to_string(bitsPerPixel) + " bits");
  // Both sides fit in 32 bits in every format, so the product cannot wrap.
  int64_t limit = PictureLimit();
  // Dividing the limit avoids a second multiplication that could overflow. Bits round up to whole
  // bytes: at 24 bits, 1 GiB allows 357913941 pixels.
  bool tooLarge = width > (int64_t{1} << 31) || height > (int64_t{1} << 31) ||
                  width * height > limit / ((bitsPerPixel + 7) / 8);
  if (!tooLarge) return;
  // Sides refused above may give a product beyond 64 bits, so the size shown is computed wider and
  // capped.
  auto wide = static_cast<unsigned __int128>(width) * static_cast<unsigned __int128>(height) *
              static_cast<unsigned __int128>((bitsPerPixel + 7) / 8);
  int64_t bytes = wide > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(wide);
  RaiseWith(kErrImgTooLarge, "claims " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels (" + MiB(bytes) + "), over the limit of " +
                                 PictureLimitText());
}

}  // namespace kiv
