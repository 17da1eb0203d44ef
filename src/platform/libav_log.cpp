#include "platform/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kiv {

void QuietLibav() {
  static const bool quiet = [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
}

}  // namespace kiv
