#include "api/last_status.h"

#include <mutex>

#include "pipeline/conversion.h"

namespace kiv {
namespace detail {

std::mutex& LastLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: a host may read the texts while the library unloads.
LastStatus& Last() {
  static LastStatus* last = new LastStatus;
  return *last;
}

}  // namespace detail

void PublishLast(const Conversion& conversion) {
  LastStatus next{conversion.status(), conversion.elapsedMs(), conversion.timeText(),
                  conversion.report()};
  std::lock_guard<std::mutex> hold(detail::LastLock());
  detail::Last() = std::move(next);
}

}  // namespace kiv
