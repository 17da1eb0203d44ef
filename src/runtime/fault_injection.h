// Failure injection for tests: in a build with KIV_FAULT_INJECTION, the n-th
// MemAlloc or FOpen after FaultArm fails as if the system had refused it.
#pragma once

namespace kiv {

#ifdef KIV_FAULT_INJECTION
// 0 disarms a counter; n > 0 makes the n-th call from now on fail.
void FaultArm(int memAllocAt, int fopenAt);
bool FaultMemAlloc();
bool FaultFOpen();
// Number of MemAlloc and FOpen calls since the last FaultArm.
int FaultMemAllocCalls();
int FaultFOpenCalls();
#else
inline bool FaultMemAlloc() { return false; }
inline bool FaultFOpen() { return false; }
#endif

}  // namespace kiv
