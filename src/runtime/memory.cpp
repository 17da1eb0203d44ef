#include "runtime/memory.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "runtime/fault_injection.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"
#include "runtime/thread_state.h"

namespace kiv {
namespace {

constexpr int kTableSize = 4096;

struct MemEntry {
  void* block;
  int32_t size;
  int32_t thread;  // the allocating thread's number
  std::string name;
};

struct MemTable {
  std::mutex lock;
  MemEntry entries[kTableSize];
  int count = 0;
};

// Never destroyed, so that the leak report at unload can use it.
MemTable& T() {
  static MemTable* table = new MemTable;
  return *table;
}

// The helpers below expect the table's lock to be held.
int FindBlock(const void* block) {
  MemTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].block == block) return i;
  return -1;
}

bool ThreadFull() {
  MemTable& t = T();
  int32_t me = ThreadNumber();
  int held = 0;
  for (int i = 0; i < t.count; ++i) held += t.entries[i].thread == me;
  return held >= kMaxMemEntries || t.count >= kTableSize;
}

void RemoveEntry(int i) {
  MemTable& t = T();
  t.count -= 1;
  if (i != t.count) t.entries[i] = std::move(t.entries[t.count]);
  t.entries[t.count] = MemEntry{};
}

// A new entry for a fresh block; null when the thread holds its limit or
// the system refuses.
void* NewBlock(int64_t padded) {
  MemTable& t = T();
  if (ThreadFull()) return nullptr;
  void* block = std::malloc(static_cast<size_t>(padded));
  if (!block) return nullptr;
  t.entries[t.count] = MemEntry{block, static_cast<int32_t>(padded), ThreadNumber(),
                                "Handle #" + NumStr(t.count, 0)};
  t.count += 1;
  return block;
}

// The entry's block resized; null (block unchanged) when the system refuses.
void* ResizeEntry(int i, int64_t padded) {
  MemEntry& e = T().entries[i];
  void* block = std::realloc(e.block, static_cast<size_t>(padded));
  if (!block) return nullptr;
  e.block = block;
  e.size = static_cast<int32_t>(padded);
  return block;
}

// A fuzzing build refuses blocks beyond a bound like a failed allocation,
// so that sizes read from a file meet the code's own 2001 path first.
#ifdef KIV_MAX_BLOCK
constexpr int64_t kMaxBlock = KIV_MAX_BLOCK;
#else
constexpr int64_t kMaxBlock = INT32_MAX;
#endif

}  // namespace

int64_t MemPaddedSize(int64_t size) {
  if (size <= 0 || size > kMaxBlock) return 0;
  // size * 1.05 rounded half to even, then up to a multiple of 4.
  int64_t n = size * 105;
  int64_t q = n / 100, r = n % 100;
  if (r > 50 || (r == 50 && (q & 1))) q += 1;
  q = (q + 3) / 4 * 4;
  return q > kMaxBlock ? 0 : q;
}

void* MemAcquire(int64_t size) { return MemResize(nullptr, size); }

void* MemResize(void* block, int64_t size) {
  MonName name("MemAlloc");
  int64_t padded = MemPaddedSize(size);
  void* result = nullptr;
  if (padded > 0 && !FaultMemAlloc()) {
    std::lock_guard<std::mutex> lock(T().lock);
    int i = block ? FindBlock(block) : -1;
    result = i >= 0 ? ResizeEntry(i, padded) : NewBlock(padded);
  }
  if (!result) Raise(kErrMemAlloc);
  return result;
}

// A pending warning stays: owners free their blocks at any point of the
// routines that set one.
void MemRelease(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(T().lock);
  int i = FindBlock(block);
  if (i < 0) return;
  std::free(block);
  RemoveEntry(i);
}

void MemLabel(const void* block, std::string_view operation, std::string_view what) {
  std::lock_guard<std::mutex> lock(T().lock);
  int i = FindBlock(block);
  if (i < 0) return;
  std::string label(operation);
  label += ": ";
  label += what;
  T().entries[i].name = std::move(label);
}

int64_t MemBlockSize(const void* block) {
  std::lock_guard<std::mutex> lock(T().lock);
  int i = FindBlock(block);
  return i < 0 ? 0 : T().entries[i].size;
}

int MemCount() {
  std::lock_guard<std::mutex> lock(T().lock);
  return T().count;
}

int32_t MemEntrySize(int i) {
  std::lock_guard<std::mutex> lock(T().lock);
  return i >= 0 && i < T().count ? T().entries[i].size : 0;
}

std::string MemEntryName(int i) {
  std::lock_guard<std::mutex> lock(T().lock);
  return i >= 0 && i < T().count ? T().entries[i].name : std::string();
}

std::string MemReport() {
  MemTable& t = T();
  std::string report;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.count > 0) report = "Unallocated memory:";
    while (t.count > 0) {
      MemEntry& e = t.entries[t.count - 1];
      report += "\r\n  " + e.name + ":" + NumStr(e.size, 106) + "\r\n";
      std::free(e.block);
      RemoveEntry(t.count - 1);
    }
  }
  if (report.empty() && FileCount() > 0) {
    report = "Open files: " + NumStr(FileCount(), 100) + "\r\n";
    FileCloseAll();
  }
  if (!report.empty()) TraceWrite(report);
  return report;
}

}  // namespace kiv
