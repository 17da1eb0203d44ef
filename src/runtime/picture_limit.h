// The limit on the decoded size of one picture. Readers check a header's
// claimed size against it before they allocate, so a small file claiming
// a huge picture is refused cheaply.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

constexpr int64_t kDefaultPictureLimit = int64_t{1} << 30;  // 1 GiB
constexpr int64_t kMinPictureLimit = int64_t{1} << 20;      // 1 MiB
constexpr int64_t kMaxPictureLimit = int64_t{1} << 40;      // 1 TiB

// The limit of the calling thread's conversion (runtime/context.h).
int64_t PictureLimit();
void SetPictureLimit(int64_t bytes);  // clamped to the range above
// The range above; NOT_SET gives the default.
int64_t ClampPictureLimit(int64_t bytes);
// The limit as messages show it: "1024 MiB".
std::string PictureLimitText();
// Raises kErrImgTooLarge, with the claimed size and the limit as detail,
// when width x height pixels of bitsPerPixel exceed the limit (or either
// side is not positive).
void CheckPictureSize(int64_t width, int64_t height, int32_t bitsPerPixel);

}  // namespace kiv
