/*
 * Counts calls on atomics shared by all threads and reports failure for the call whose number
 * equals the armed one.
 */
#include "runtime/fault_injection.h"

#ifdef KIV_FAULT_INJECTION
#include <atomic>

namespace kiv {
namespace {

// A conversion loads frames on several threads: each call counts once.
struct FaultCounters {
  std::atomic<int> memAt{0}, fopenAt{0};
  std::atomic<int> memCalls{0}, fopenCalls{0};
};

FaultCounters& F() {
  static FaultCounters counters;
  return counters;
}

}  // namespace

void FaultArm(int memAllocAt, int fopenAt) {
  FaultCounters& f = F();
  f.memCalls = 0;
  f.fopenCalls = 0;
  f.memAt = memAllocAt;
  f.fopenAt = fopenAt;
}

bool FaultMemAlloc() {
  FaultCounters& f = F();
  // Armed with 3, calls 1 and 2 pass, the third fails and the fourth passes; counting starts at 1,
  // so 0 matches none.
  return ++f.memCalls == f.memAt;
}

bool FaultFOpen() {
  FaultCounters& f = F();
  return ++f.fopenCalls == f.fopenAt;
}

int FaultMemAllocCalls() { return F().memCalls; }
int FaultFOpenCalls() { return F().fopenCalls; }

}  // namespace kiv
#endif
