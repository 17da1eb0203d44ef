// One conversion: its job, options, run context, stop flags, progress
// callback, stopwatch and outcome. Conversions on different threads run
// at once and share nothing; kiv_abort and kiv_cancel reach every running
// one through StopAll.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv131.h"
#include "pipeline/driver.h"
#include "pipeline/ext_options.h"
#include "pipeline/stopwatch.h"
#include "runtime/context.h"
#include "runtime/report.h"

namespace kiv {

class Conversion {
 public:
  // reporting: inputs left out and settings changed go to the report;
  // the dialog's preview runs without.
  Conversion(const kiv_opt& options, const ExtOptions& ext, bool reporting = true);
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // The whole conversion, on the calling thread; returns its result code.
  // Runs once per object.
  int run(const char* masks, const char* outName, double frameRate);

  QOutFileRec& job() { return job_; }
  const kiv_opt& options() const { return options_; }
  RunContext& context() { return context_; }

  // Stops the conversion at its next frame; cancel also keeps nothing of
  // the movie. Any thread may call it.
  void stop(bool cancel);
  // Also true once StopAll was called during the run.
  bool aborted() const;
  bool cancelled() const;

  // Calls the progress callback, then processes pending window messages.
  void notify(int32_t code, int32_t current, int32_t total);

  // The outcome, once run returned.
  const std::string& status() const { return status_; }
  double elapsedMs() const { return elapsedMs_; }
  const std::string& timeText() const { return timeText_; }
  const std::vector<ReportEntry>& report() const { return report_; }

 private:
  void steps(const char* masks, const char* outName, double frameRate, int& result, bool& wrote);

  kiv_opt options_;
  QOutFileRec job_{};
  RunContext context_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> cancel_{false};  // with abort: keep nothing of the movie
  uint64_t abortCalls_ = 0, cancelCalls_ = 0;  // StopAll's counts when the run began
  kiv_progress_proc* callback_ = nullptr;
  Stopwatch watch_{};
  std::string status_;
  double elapsedMs_ = 0;
  std::string timeText_;
  std::vector<ReportEntry> report_;
};

// Stops every conversion running in the process (kiv_abort, kiv_cancel);
// safe in a signal handler.
void StopAll(bool cancel);

// A conversion or the dialog about to start on the calling thread. Refused
// (owns() is false) for a conversion or dialog started from inside one
// running on the same thread, such as from its progress callback, and for
// a second dialog anywhere in the process: Qt shows one modal form at a
// time. A guard that does not own must return at once.
class BusyGuard {
 public:
  enum Kind { kConversion, kDialog };
  explicit BusyGuard(Kind kind);
  ~BusyGuard();
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool owns() const { return owns_; }

 private:
  Kind kind_;
  bool owns_;
};
// The status a refused call shows on its own thread, until that thread
// runs a conversion of its own.
inline constexpr const char* kBusyStatus = "Error: Another conversion is running.";
bool RefusedOnThisThread();

}  // namespace kiv
