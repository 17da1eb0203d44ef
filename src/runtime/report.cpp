#include "runtime/report.h"

#include <algorithm>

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

const std::vector<ReportEntry>& ReportEntries() { return Entries(); }

int32_t ReportCount(ReportKind kind) {
  const std::vector<ReportEntry>& entries = Entries();
  return static_cast<int32_t>(std::count_if(entries.begin(), entries.end(),
                                            [&](const ReportEntry& e) { return e.kind == kind; }));
}

}  // namespace kiv
