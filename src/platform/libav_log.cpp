#include "platform/libav_log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/report.h"

namespace kiv {
namespace {

// Warnings and errors reach the report; libav's notes on what it chose
// (x264's CPU and profile lines) do not.
constexpr int kReportedLevel = AV_LOG_WARNING;

std::string Source(void* object) {
  const AVClass* avc = object ? *static_cast<AVClass**>(object) : nullptr;
  const char* name = avc && avc->item_name ? avc->item_name(object) : nullptr;
  return std::string("libav ") + (name && *name ? name : "log");
}

// Never throws: it runs inside libav's frames.
void ToReport(void* object, int level, const char* format, va_list args) noexcept {
  // A panic ends the process (libav asserts): its line must reach a person.
  if (av_log_get_level() != AV_LOG_INFO || level <= AV_LOG_FATAL) {
    av_log_default_callback(object, level, format, args);
    return;
  }
  if (level > kReportedLevel) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
    --length;
  if (length == 0) return;
  static std::mutex lock;  // encoders and decoders may log from their threads
  try {
    std::lock_guard<std::mutex> hold(lock);
    ReportWarningRepeated(Source(object) + ": " + std::string(text, length));
  } catch (...) {
    // Out of memory while logging: the line is lost, the conversion goes on.
  }
}

}  // namespace

void QuietLibav() {
  static const bool routed = [] {
    av_log_set_callback(ToReport);
    return true;
  }();
  (void)routed;
}

namespace {
__attribute__((constructor)) void RouteOnLoad() { QuietLibav(); }
}  // namespace

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace kiv
