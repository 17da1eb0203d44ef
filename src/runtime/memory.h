// Tracked memory. Every heap block the library uses is entered in one
// process-wide table, so that a leak report can list what is left, tests can
// make allocations fail, and a thread holds at most 256 blocks at a time.
//
// Blocks are owned by Buffer (runtime/buffer.h), which frees them on every
// path. The raw forms below remain for blocks whose owner variable the
// table remembers; a failing monitor frame frees those of its own thread
// that were allocated after it began.
//
// Blocks are padded by 5 % and rounded up to a multiple of 4; some pixel
// loops read a 32-bit word for a 3-byte pixel and rely on that slack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

constexpr int kMaxMemEntries = 256;  // per thread

// A new block of at least size bytes (padded as above), freed only by
// MemRelease. Raises 2001 when it cannot be had.
void* MemAcquire(int64_t size);
// The block resized, its contents kept up to the smaller size; null for a
// new one. Raises 2001 and leaves the block as it was on failure.
void* MemResize(void* block, int64_t size);
void MemRelease(void* block);
// Labels a block for the leak report: "operation: what".
void MemLabel(const void* block, std::string_view operation, std::string_view what);
// Size as allocated for the block, 0 when it is not tracked.
int64_t MemBlockSize(const void* block);

// Raw forms; use the typed templates below.
int32_t MemAllocRaw(void* current, const void* owner, int64_t size,
                    void** result);
void MemFreeRaw(void* block);
int32_t MemXchgRaw(const void* ownerP, const void* ownerQ);
void MemNameRaw(const void* current, const void* owner, std::string name);

// Size as actually allocated for a request (the padded size), or a value
// <= 0 when the request is refused.
int64_t MemPaddedSize(int64_t size);

// Allocates (p holds no block of its own) or resizes the block held in p.
// Raises 2001 on failure. Returns the code.
template <class T>
int32_t MemAlloc(T*& p, int64_t size) {
  void* result = nullptr;
  int32_t code = MemAllocRaw(const_cast<void*>(static_cast<const void*>(p)),
                             &p, size, &result);
  if (code == 0) p = static_cast<T*>(result);
  return code;
}

// Frees the tracked block equal to p (any owner) and sets p to null.
// Freeing null or an untracked pointer does nothing.
template <class T>
void MemFree(T*& p) {
  MemFreeRaw(const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

// Exchanges the table entries owned by &p and &q (block and size); the
// caller exchanges the variables right after. Raises 2002 when either side
// owns no entry.
template <class T>
int32_t MemXchg(T*& p, T*& q) {
  return MemXchgRaw(&p, &q);
}

// Labels the block owned by &p: "operation: what".
template <class T>
void MemName(T*& p, std::string_view operation, std::string_view what) {
  std::string name(operation);
  name += ": ";
  name += what;
  MemNameRaw(static_cast<const void*>(p), &p, std::move(name));
}

bool MemIsTracked(const void* p);

// True when the table holds p's block as owned by &p. A block kept across
// calls in process-wide state may have been released by a failing frame
// further out; its owner checks this before trusting (or freeing) it.
bool MemHoldsRaw(const void* block, const void* owner);
template <class T>
bool MemHolds(T* const& p) {
  return MemHoldsRaw(static_cast<const void*>(p), &p);
}
// Blocks held by every thread.
int MemCount();
// A mark for the blocks the calling thread allocates from now on.
int64_t MemMark();
// Frees the calling thread's raw blocks allocated since mark was taken,
// newest first; the owner variables are not written (they may be gone).
void MemReleaseTo(int64_t mark);

// Size and label of entry i (0 <= i < MemCount()), for tests and reports.
int32_t MemEntrySize(int i);
std::string MemEntryName(int i);

// Builds the leak report, frees every block still held (or, when none is
// left, closes every open file) and hands the report to the trace. Returns
// the report text. Runs at library unload.
std::string MemReport();

}  // namespace kiv
