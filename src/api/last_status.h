// The outcome of the last conversion that finished in the process: what
// kiv_get_status_msg, kiv_get_time, kiv_get_time_str and the kiv_report_*
// exports show.
#pragma once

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
// The calling thread's copy of the last outcome, brought up to date. The
// texts the exports hand out point into it, so they stay valid on this
// thread until a later conversion finishes and this thread asks again;
// another thread publishing never frees them under a reader.
const LastStatus& LastSeen();

}  // namespace kiv
