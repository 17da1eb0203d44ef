#include "runtime/memory.h"

#include <cstdlib>

#include "runtime/fault_injection.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

struct MemEntry {
  void* block;
  const void* owner;
  int32_t size;
  std::string name;
  int64_t serial;  // allocation number, for release to a mark
};

struct MemTable {
  MemEntry entries[kMaxMemEntries];
  int count = 0;
  int64_t nextSerial = 0;
};

// Never destroyed, so that the leak report at unload can use it.
MemTable& T() {
  static MemTable* table = new MemTable;
  return *table;
}

int FindOwned(const void* block, const void* owner) {
  MemTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].block == block && t.entries[i].owner == owner) return i;
  return -1;
}

int FindOwner(const void* owner) {
  MemTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].owner == owner) return i;
  return -1;
}

void RemoveEntry(int i) {
  MemTable& t = T();
  t.count -= 1;
  if (i != t.count) t.entries[i] = std::move(t.entries[t.count]);
  t.entries[t.count] = MemEntry{};
}

}  // namespace

int64_t MemPaddedSize(int64_t size) {
  if (size <= 0 || size > INT32_MAX) return 0;
  // size * 1.05 rounded half to even, then up to a multiple of 4.
  int64_t n = size * 105;
  int64_t q = n / 100, r = n % 100;
  if (r > 50 || (r == 50 && (q & 1))) q += 1;
  q = (q + 3) / 4 * 4;
  return q > INT32_MAX ? 0 : q;
}

int32_t MemAllocRaw(void* current, const void* owner, int64_t size,
                    void** result) {
  MonName name("MemAlloc");
  int32_t code = 0;
  int64_t padded = MemPaddedSize(size);
  MemTable& t = T();
  int i = current ? FindOwned(current, owner) : -1;
  if (padded <= 0 || FaultMemAlloc()) {
    code = kErrMemAlloc;
  } else if (i < 0) {
    void* block = t.count < kMaxMemEntries
                      ? std::malloc(static_cast<size_t>(padded))
                      : nullptr;
    if (!block) {
      code = kErrMemAlloc;
    } else {
      t.entries[t.count] = MemEntry{block, owner, static_cast<int32_t>(padded),
                                    "Handle #" + NumStr(t.count, 0), t.nextSerial++};
      t.count += 1;
      *result = block;
    }
  } else {
    void* block = std::realloc(t.entries[i].block, static_cast<size_t>(padded));
    if (!block) {
      code = kErrMemAlloc;
    } else {
      t.entries[i].block = block;
      t.entries[i].size = static_cast<int32_t>(padded);
      *result = block;
    }
  }
  ErrRaise(code);
  return code;
}

void MemFreeRaw(void* block) {
  MonName name("MemFree");
  WrnClear();
  if (!block) return;
  MemTable& t = T();
  for (int i = 0; i < t.count; ++i) {
    if (t.entries[i].block == block) {
      std::free(block);
      RemoveEntry(i);
      return;
    }
  }
}

int32_t MemXchgRaw(const void* ownerP, const void* ownerQ) {
  MonName name("MemXchg");
  int32_t code = 0;
  Monitored([&] {
    int a = FindOwner(ownerP), b = FindOwner(ownerQ);
    if (a < 0 || b < 0) {
      code = kErrMemManager;
      ErrRaise(code);
      return;
    }
    MemTable& t = T();
    std::swap(t.entries[a].block, t.entries[b].block);
    std::swap(t.entries[a].size, t.entries[b].size);
  });
  return code;
}

void MemNameRaw(const void* current, const void* owner, std::string name) {
  int i = FindOwned(current, owner);
  if (i >= 0) T().entries[i].name = std::move(name);
}

bool MemIsTracked(const void* p) {
  if (!p) return false;
  MemTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].block == p) return true;
  return false;
}

bool MemHoldsRaw(const void* block, const void* owner) {
  return block && FindOwned(block, owner) >= 0;
}

int MemCount() { return T().count; }

int64_t MemMark() { return T().nextSerial; }

void MemReleaseTo(int64_t mark) {
  MemTable& t = T();
  // Newest first; a removal moves the last entry down, so rescan from the end.
  for (int i = t.count - 1; i >= 0; --i) {
    if (t.entries[i].serial < mark) continue;
    MemFreeRaw(t.entries[i].block);
    i = t.count;
  }
}
int32_t MemEntrySize(int i) { return T().entries[i].size; }
std::string MemEntryName(int i) { return T().entries[i].name; }

std::string MemReport() {
  MemTable& t = T();
  std::string report;
  if (t.count > 0) {
    report = "Unallocated memory:";
    while (t.count > 0) {
      MemEntry& e = t.entries[t.count - 1];
      report += "\r\n  " + e.name + ":" + NumStr(e.size, 106) + "\r\n";
      MemFreeRaw(e.block);
    }
  } else if (FileCount() > 0) {
    report = "Open files: " + NumStr(FileCount(), 100) + "\r\n";
    FileCloseTo(0);
  }
  if (!report.empty()) TraceWrite(report);
  return report;
}

}  // namespace kiv
