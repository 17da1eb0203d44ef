// The conversion report: every input the running conversion skipped or
// repaired, and every setting it had to change, in the order it happened.
// The exports hand it to the host; kiv prints it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace kiv {

enum class ReportKind : int32_t { kSkipped = 1, kRepaired = 2, kWarning = 3 };

struct ReportEntry {
  ReportKind kind;
  std::string text;  // "file: reason", or plain text for a setting
};

// One conversion's report (see runtime/context.h); threads working for the
// conversion may add to it at once.
class Report {
 public:
  void clear();
  void add(ReportKind kind, std::string text);
  void addRepeated(std::string_view text);
  std::vector<ReportEntry> entries() const;
  int32_t count(ReportKind kind) const;

 private:
  struct Repeated {
    size_t entry;
    std::string first;  // the text as it first came
    int32_t count;
  };
  mutable std::mutex lock_;
  std::vector<ReportEntry> entries_;
  // Indexes, so that thousands of skipped files stay linear.
  std::unordered_map<std::string, size_t> known_;          // kind + text
  std::unordered_map<std::string, Repeated> repeated_;    // text with its numbers blanked
};

// The report of the calling thread's conversion (runtime/context.h).
void ReportClear();
// An input left out: "path: reason".
void ReportSkipped(std::string_view path, std::string_view reason);
// An input used after a repair: "path: what was repaired".
void ReportRepaired(std::string_view path, std::string_view what);
// A setting changed or a feature missing; the same text is kept once.
void ReportWarning(std::string_view text);
// A warning that may come many times, such as a library's log line: kept
// once, with how often it came: "text (279 times)". Lines that differ only
// in their numbers count as the same line; the first one is kept.
void ReportWarningRepeated(std::string_view text);
std::vector<ReportEntry> ReportEntries();
// How many entries are of the kind.
int32_t ReportCount(ReportKind kind);

}  // namespace kiv
