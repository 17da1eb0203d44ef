// kiv frames' decoding of AVI, MPEG, FLIC and the web movies through
// libavformat and libavcodec (animated WebP through libwebp): every frame
// converted to RGB, none kept.
#include "fuzz_support.h"
#include "formats/movie_frames.h"
#include "runtime/picture_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A WebP canvas as large as the tracked blocks of this build: a few
  // hundred bytes may claim one of 1 GiB, each frame composed on all of it.
  static const bool limited = (kiv::SetPictureLimit(KIV_MAX_BLOCK), true);
  (void)limited;
  static const char* const kExtensions[] = {".avi",  ".mpg",  ".flc",  ".m2v", ".mp4", ".mkv",
                                            ".webm", ".webp", ".apng", ".gif", ".mov"};
  const char* extension = kExtensions[size > 0 ? data[0] % 11 : 0];
  const std::string path = kiv::fuzz::InputFile(data, size, extension);
  std::string error;
  int64_t pixels = 0;
  kiv::DecodeMovieFrames(
      path, 64,
      [&](int32_t width, int32_t height, const uint8_t* rgb) {
        pixels += rgb[0] + rgb[3 * (static_cast<int64_t>(width) * height - 1) + 2];
        return true;
      },
      error);
  return 0;
}
