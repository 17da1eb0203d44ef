#include "runtime/report.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace kiv {

namespace {

struct Repeated {
  size_t entry;
  std::string first;  // the text as it first came
  int32_t count;
};

// Entries plus indexes, so that thousands of skipped files stay linear.
struct ReportState {
  std::vector<ReportEntry> entries;
  std::unordered_map<std::string, size_t> known;        // kind + text
  std::unordered_map<std::string, Repeated> repeated;  // text with its numbers blanked
};

// Never destroyed: the exports' texts stay valid until the library is gone.
ReportState& State() {
  static auto* state = new ReportState;
  return *state;
}

void Add(ReportKind kind, std::string text) {
  ReportState& s = State();
  std::string key = std::to_string(static_cast<int32_t>(kind)) + '\n' + text;
  if (s.known.emplace(std::move(key), s.entries.size()).second) s.entries.push_back({kind, std::move(text)});
}

std::string FileLine(std::string_view path, std::string_view reason) {
  std::string line(path);
  line += ": ";
  line += reason;
  return line;
}

// "buffer underflow st=0 bufi=2847" and "... bufi=4888" are one line.
std::string Shape(std::string_view text) {
  std::string shape;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) || shape.empty() || shape.back() != '#')
      shape += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  return shape;
}

}  // namespace

void ReportClear() { State() = ReportState{}; }

void ReportSkipped(std::string_view path, std::string_view reason) {
  Add(ReportKind::kSkipped, FileLine(path, reason));
}

void ReportRepaired(std::string_view path, std::string_view what) {
  Add(ReportKind::kRepaired, FileLine(path, what));
}

void ReportWarning(std::string_view text) { Add(ReportKind::kWarning, std::string(text)); }

void ReportWarningRepeated(std::string_view text) {
  ReportState& s = State();
  auto [it, added] = s.repeated.try_emplace(Shape(text), Repeated{s.entries.size(), std::string(text), 1});
  if (added) {
    s.entries.push_back({ReportKind::kWarning, std::string(text)});
    return;
  }
  Repeated& r = it->second;
  r.count += 1;
  s.entries[r.entry].text = r.first + " (" + std::to_string(r.count) + " times)";
}

const std::vector<ReportEntry>& ReportEntries() { return State().entries; }

int32_t ReportCount(ReportKind kind) {
  const std::vector<ReportEntry>& entries = State().entries;
  return static_cast<int32_t>(std::count_if(entries.begin(), entries.end(),
                                            [&](const ReportEntry& e) { return e.kind == kind; }));
}

}  // namespace kiv
