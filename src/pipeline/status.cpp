// The status line and the all-inputs-failed error of a conversion.
#include <string>

#include "kiv131.h"
#include "pipeline/driver.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// Only 1 takes the singular, so 0 and 2 give "0 files" and "2 files".
std::string Plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

// The skipped count comes from the report rather than the job, so files reported while the masks
// were expanded count together with pictures that failed to load in a pass. For KIV_ABORTED,
// cancelled is tested before wrote.
std::string StatusFor(int result, bool wrote, bool cancelled, const std::string& outName) {
  int32_t skipped = ReportCount(ReportKind::kSkipped);
  std::string note = skipped == 0 ? "" : Plural(skipped, "file") + " skipped";
  switch (result) {
    case KIV_OK:
      return note.empty() ? "Finished successfully." : "Finished successfully (" + note + ").";
    case KIV_NOTHING_TO_DO:
      return note.empty() ? "Nothing to do (no input files)."
                          : "Nothing to do (no readable input files; " + note + ").";
    case KIV_ABORTED:
      if (cancelled)
        return "Cancelled; " + (outName.empty() ? "nothing" : outName) + " not changed.";
      if (wrote) return "Aborted by user.";
      return "Aborted by user: stopped before writing" +
             (outName.empty() ? std::string(".") : "; " + outName + " not changed.");
    default: return "Undefined status.";
  }
}

// Raises unless at least one entry is still unskipped. FramesLeft counts the zeros in job.skipped,
// so an empty list raises too.
void CheckSomethingLeft(const QOutFileRec& job, const std::string& outName) {
  if (FramesLeft(job) > 0) return;
  std::string first;
  // One reason is enough for the message: the earliest skipped entry in the report.
  for (const ReportEntry& e : ReportEntries())
    if (e.kind == ReportKind::kSkipped) {
      first = e.text;
      break;
    }
  // A frame_count of 3 gives "none of the 3 inputs could be read".
  std::string what = job.frame_count == 1 ? std::string("the only input could not be read")
                                          : "none of the " + Plural(job.frame_count, "input") +
                                                " could be read";
  if (!first.empty()) what += " (" + first + ")";
  RaiseWith(kErrInputUnreadable, what + "; " + outName + " not changed");
}

}  // namespace kiv
