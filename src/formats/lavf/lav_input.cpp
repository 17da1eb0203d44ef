/*
 * Opens a media file in two steps, container first and stream parameters second, with a reason for
 * either failure.
 */
#include "formats/lavf/lav_input.h"

extern "C" {
#include <libavutil/error.h>
}

namespace kiv {

bool OpenLavInput(const std::string& path, LavInput& input, std::string& reason) {
  AVFormatContext* raw = nullptr;
  if (int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0) {
    reason = "cannot open as a movie (" + AvErrorText(r) + ")";
    return false;
  }
  // Owned from here on, so a failure below leaks nothing.
  input.reset(raw);
  if (int r = avformat_find_stream_info(input.get(), nullptr); r < 0) {
    reason = "cannot read the streams (" + AvErrorText(r) + ")";
    return false;
  }
  return true;
}

}  // namespace kiv
