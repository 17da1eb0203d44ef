// Tracked memory. Every heap block the library uses is entered in one
// process-wide table, so that a leak report can list what is left, tests can
// make allocations fail, and a thread holds at most 256 blocks at a time.
// The table only keeps account: blocks are owned by Buffer
// (runtime/buffer.h) and Qimg, which free them on every path.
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
// Frees a tracked block; null or an untracked pointer does nothing.
void MemRelease(void* block);
// Labels a block for the leak report: "operation: what".
void MemLabel(const void* block, std::string_view operation, std::string_view what);
// Size as allocated for the block, 0 when it is not tracked.
int64_t MemBlockSize(const void* block);

// Size as actually allocated for a request (the padded size), or a value
// <= 0 when the request is refused.
int64_t MemPaddedSize(int64_t size);

// Blocks held by every thread.
int MemCount();
// Size and label of entry i (0 <= i < MemCount()), for tests and reports.
int32_t MemEntrySize(int i);
std::string MemEntryName(int i);

// Builds the leak report, frees every block still held (or, when none is
// left, closes every open file) and hands the report to the trace. Returns
// the report text. Runs at library unload.
std::string MemReport();

}  // namespace kiv
