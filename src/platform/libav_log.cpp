#include "platform/libav_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/context.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// Warnings and errors reach the report; libav's notes on what it chose
// (x264's CPU and profile lines) do not.
constexpr int kReportedLevel = AV_LOG_WARNING;

// The routes of every conversion. libav's log callback is one function for
// the whole process and carries no data of ours, so the object it names is
// the only way back to a conversion: this table is shared by necessity,
// under its lock, and holds nothing but live routes.
struct Routes {
  std::mutex lock;
  std::unordered_multimap<const void*, RunContext*> byKey;
};

Routes& RouteTable() {
  // Made on first use and never freed: libav may log while the process ends.
  static Routes* const routes = new Routes;
  return *routes;
}

// The user field of a codec or format context, which libav's copies of the
// context share; null for other objects.
void** OpaqueOf(void* object) {
  const AVClass* avc = object ? *static_cast<AVClass**>(object) : nullptr;
  if (!avc) return nullptr;
  if (avc == avcodec_get_class()) return &static_cast<AVCodecContext*>(object)->opaque;
  if (avc == avformat_get_class()) return &static_cast<AVFormatContext*>(object)->opaque;
  return nullptr;
}

// Call with the table locked.
RunContext* RouteOf(Routes& routes, void* object) {
  auto found = routes.byKey.find(object);
  if (found == routes.byKey.end()) {
    void** opaque = OpaqueOf(object);
    if (opaque && *opaque) found = routes.byKey.find(*opaque);
  }
  return found == routes.byKey.end() ? nullptr : found->second;
}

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
  try {
    const std::string line = Source(object) + ": " + std::string(text, length);
    Routes& routes = RouteTable();
    // Held while adding, so that the route's conversion cannot end meanwhile.
    std::lock_guard<std::mutex> hold(routes.lock);
    RunContext* context = RouteOf(routes, object);
    (context ? *context : Ctx()).report().addRepeated(line);
  } catch (...) {
    // Out of memory while logging: the line is lost, the conversion goes on.
  }
}

}  // namespace

LibavLogRoute::LibavLogRoute() : context_(&Ctx()) {}

LibavLogRoute::~LibavLogRoute() {
  Routes& routes = RouteTable();
  std::lock_guard<std::mutex> hold(routes.lock);
  for (const void* key : keys_) {
    auto [first, last] = routes.byKey.equal_range(key);
    for (auto at = first; at != last; ++at)
      if (at->second == context_) {
        routes.byKey.erase(at);
        break;
      }
  }
}

void LibavLogRoute::add(void* object) {
  if (!object) return;
  // Threads' copies of a codec context keep its opaque field: ours is a key
  // of this route, never dereferenced. A field the owner uses stays theirs.
  void** opaque = OpaqueOf(object);
  if (opaque && !*opaque) *opaque = &keys_;
  const void* shared = opaque && *opaque == &keys_ ? &keys_ : nullptr;
  keys_.reserve(keys_.size() + 2);
  Routes& routes = RouteTable();
  std::lock_guard<std::mutex> hold(routes.lock);
  routes.byKey.emplace(object, context_);
  keys_.push_back(object);
  if (shared && std::find(keys_.begin(), keys_.end(), shared) == keys_.end()) {
    routes.byKey.emplace(shared, context_);
    keys_.push_back(shared);
  }
}

void QuietLibav() {
  static std::once_flag routed;  // libav's callback is the process's: installed once
  std::call_once(routed, [] { av_log_set_callback(ToReport); });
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
