#include "runtime/fault_injection.h"

#ifdef KIV_FAULT_INJECTION
namespace kiv {
namespace {

struct FaultCounters {
  int memAt = 0, fopenAt = 0;
  int memCalls = 0, fopenCalls = 0;
};

FaultCounters& F() {
  static FaultCounters counters;
  return counters;
}

}  // namespace

void FaultArm(int memAllocAt, int fopenAt) { F() = {memAllocAt, fopenAt, 0, 0}; }

bool FaultMemAlloc() {
  FaultCounters& f = F();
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
