#include "api/last_status.h"

#include <cstdint>
#include <mutex>

#include "pipeline/conversion.h"

namespace kiv {
namespace {

struct Published {
  std::mutex lock;
  LastStatus last;
  uint64_t generation = 0;  // conversions published so far
};

// Never destroyed: a host may ask for the status while the library unloads.
Published& Shared() {
  static Published* published = new Published;
  return *published;
}

}  // namespace

void PublishLast(const Conversion& conversion) {
  LastStatus next{conversion.status(), conversion.elapsedMs(), conversion.timeText(),
                  conversion.report()};
  Published& p = Shared();
  std::lock_guard<std::mutex> hold(p.lock);
  p.last = std::move(next);
  p.generation += 1;
}

const LastStatus& LastSeen() {
  thread_local LastStatus seen;
  thread_local uint64_t seenGeneration = 0;
  Published& p = Shared();
  std::lock_guard<std::mutex> hold(p.lock);
  if (seenGeneration != p.generation) {
    seen = p.last;
    seenGeneration = p.generation;
  }
  return seen;
}

}  // namespace kiv
