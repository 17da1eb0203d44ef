#include "runtime/report.h"

#include <algorithm>
#include <cstdio>

namespace kiv {

namespace {

// Never destroyed: the exports' texts stay valid until the library is gone.
std::vector<ReportEntry>& Entries() {
  static auto* entries = new std::vector<ReportEntry>;
  return *entries;
}

void Add(ReportKind kind, std::string text) {
  std::vector<ReportEntry>& entries = Entries();
  bool known = std::any_of(entries.begin(), entries.end(), [&](const ReportEntry& e) {
    return e.kind == kind && e.text == text;
  });
  if (!known) entries.push_back({kind, std::move(text)});
}

std::string FileLine(std::string_view path, std::string_view reason) {
  std::string line(path);
  line += ": ";
  line += reason;
  return line;
}

}  // namespace

void ReportClear() { Entries().clear(); }

void ReportSkipped(std::string_view path, std::string_view reason) {
  Add(ReportKind::kSkipped, FileLine(path, reason));
}

void ReportRepaired(std::string_view path, std::string_view what) {
  Add(ReportKind::kRepaired, FileLine(path, what));
}

void ReportWarning(std::string_view text) { Add(ReportKind::kWarning, std::string(text)); }

namespace {

// How often a repeated warning came, from its text: 1 without the tail,
// 0 when the entry is another warning.
int32_t Repeats(std::string_view entry, std::string_view text) {
  if (entry.substr(0, text.size()) != text) return 0;
  std::string_view tail = entry.substr(text.size());
  if (tail.empty()) return 1;
  int32_t n = 0;
  if (std::sscanf(std::string(tail).c_str(), " (%d times)", &n) != 1) return 0;
  return n;
}

}  // namespace

void ReportWarningRepeated(std::string_view text) {
  for (ReportEntry& e : Entries()) {
    if (e.kind != ReportKind::kWarning) continue;
    if (int32_t n = Repeats(e.text, text); n > 0) {
      e.text = std::string(text) + " (" + std::to_string(n + 1) + " times)";
      return;
    }
  }
  ReportWarning(text);
}

const std::vector<ReportEntry>& ReportEntries() { return Entries(); }

int32_t ReportCount(ReportKind kind) {
  const std::vector<ReportEntry>& entries = Entries();
  return static_cast<int32_t>(std::count_if(entries.begin(), entries.end(),
                                            [&](const ReportEntry& e) { return e.kind == kind; }));
}

}  // namespace kiv
