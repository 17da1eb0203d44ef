// The outcome of the last conversion that finished in the process: what
// kiv_get_status_msg, kiv_get_time, kiv_get_time_str and the kiv_report_*
// exports show. Its texts stay valid until the next conversion finishes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/report.h"

namespace kiv {

class Conversion;

struct LastStatus {
  std::string status;
  double elapsedMs = 0;
  std::string timeText;
  std::vector<ReportEntry> report;
};

// Takes the finished conversion's outcome as the last one.
void PublishLast(const Conversion& conversion);
namespace detail {
std::mutex& LastLock();
LastStatus& Last();
}  // namespace detail

// Calls read with the last outcome, under the lock that publishing takes.
template <class Read>
auto WithLast(Read&& read) {
  std::lock_guard<std::mutex> hold(detail::LastLock());
  return read(static_cast<const LastStatus&>(detail::Last()));
}

}  // namespace kiv
