/*
 * Collects what a conversion skipped, repaired or warned about, in order and without duplicates.
 * The free functions format a line and pass it to the Report of the thread's context. Entries are
 * only appended or reworded until clear(), so the positions held by the index maps stay valid.
 * Each method of Report takes the lock once and calls no other one, as the mutex is not recursive.
 */
#include "runtime/report.h"

#include <algorithm>
#include <cctype>

#include "runtime/context.h"

namespace kiv {

namespace {

std::string FileLine(std::string_view path, std::string_view reason) {
  std::string line(path);
  line += ": ";
  line += reason;
  return line;
}

// "buffer underflow st=0 bufi=2847" and "... bufi=4888" are one line.
std::string Shape(std::string_view text) {
  // Each run of digits becomes one "#", so both lines above give "buffer underflow st=# bufi=#".
  std::string shape;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) || shape.empty() || shape.back() != '#')
      shape += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  return shape;
}

}  // namespace

void Report::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
  known_.clear();
  repeated_.clear();
}

void Report::add(ReportKind kind, std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  // The kind is part of the key, so one text may appear once under each kind.
  std::string key = std::to_string(static_cast<int32_t>(kind)) + '\n' + text;
  if (known_.emplace(std::move(key), entries_.size()).second) entries_.push_back({kind, std::move(text)});
}

void Report::addRepeated(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  // The stored position is the size before the push below, which is where the new entry lands.
  auto [it, added] = repeated_.try_emplace(Shape(text), Repeated{entries_.size(), std::string(text), 1});
  if (added) {
    entries_.push_back({ReportKind::kWarning, std::string(text)});
    return;
  }
  Repeated& r = it->second;
  r.count += 1;
  // Built from the first text each time, so the counts do not pile up behind one another.
  entries_[r.entry].text = r.first + " (" + std::to_string(r.count) + " times)";
}

std::vector<ReportEntry> Report::entries() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The copy is made under the lock, so callers can read it while other threads add.
  return entries_;
}

int32_t Report::count(ReportKind kind) const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(std::count_if(entries_.begin(), entries_.end(),
                                            [&](const ReportEntry& e) { return e.kind == kind; }));
}

void ReportClear() { Ctx().report().clear(); }

void ReportSkipped(std::string_view path, std::string_view reason) {
  Ctx().report().add(ReportKind::kSkipped, FileLine(path, reason));
}

void ReportRepaired(std::string_view path, std::string_view what) {
  Ctx().report().add(ReportKind::kRepaired, FileLine(path, what));
}

void ReportWarning(std::string_view text) { Ctx().report().add(ReportKind::kWarning, std::string(text)); }

void ReportWarningRepeated(std::string_view text) { Ctx().report().addRepeated(text); }

std::vector<ReportEntry> ReportEntries() { return Ctx().report().entries(); }

int32_t ReportCount(ReportKind kind) { return Ctx().report().count(kind); }

}  // namespace kiv
