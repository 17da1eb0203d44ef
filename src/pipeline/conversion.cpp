#include "pipeline/conversion.h"

#include <algorithm>
#include <mutex>

#include "formats/format_ids.h"
#include "image/palette.h"
#include "platform/dialogs.h"
#include "platform/file_search.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// The conversions running now, for kiv_abort and kiv_cancel: the one
// piece of conversion state the C interface makes process-wide.
struct Running {
  std::mutex lock;
  std::vector<Conversion*> list;
};

Running& RunningConversions() {
  static Running running;
  return running;
}

// Enters the conversion in the list for its run.
class Registration {
 public:
  explicit Registration(Conversion& conversion) : conversion_(conversion) {
    Running& r = RunningConversions();
    std::lock_guard<std::mutex> hold(r.lock);
    r.list.push_back(&conversion_);
  }
  ~Registration() {
    Running& r = RunningConversions();
    std::lock_guard<std::mutex> hold(r.lock);
    r.list.erase(std::find(r.list.begin(), r.list.end(), &conversion_));
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Conversion& conversion_;
};

// Re-entrance is a property of the calling thread: a progress callback
// runs on the thread of the conversion that calls it.
thread_local int tRunning = 0;    // conversions and dialogs running on this thread
thread_local bool tRefused = false;
std::atomic<bool> gDialogOpen{false};  // Qt runs one modal form at a time

}  // namespace

Conversion::Conversion(const kiv_opt& options, const ExtOptions& ext, bool reporting)
    : options_(options) {
  job_.ext = ext;
  job_.reporting = reporting;
  job_.options = &options_;
  callback_ = options_.progress_handler;
  context_.setPictureLimit(ext.maxPictureBytes);
}

void Conversion::stop(bool cancel) {
  if (cancel) cancel_ = true;
  abort_ = true;
}

void Conversion::notify(int32_t code, int32_t current, int32_t total) {
  if (callback_) callback_(code, current, total);
  ProcessMessages();
}

// Steps inside the inner frame: masks, job, passes, timing. wrote tells
// whether a movie took the output's place.
void Conversion::steps(const char* masks, const char* outName, double frameRate, int& result,
                       bool& wrote) {
  if (abort_) return;
  CheckFrameRate(frameRate);
  StartJob(job_);
  job_.out_identity = outName ? IdentityOf(outName) : FileIdentity{};
  ExpandMasks(job_, masks ? masks : "");
  if (ErrCode() != 0) RaiseWith(ErrCode(), ErrDetail());
  if (job_.files.empty()) {
    result = KIV_NOTHING_TO_DO;
    Stop();
  }
  if (!outName)
    RaiseWith(kErrOutputType,
              std::string("no output name; the extension must be one of ") + kMovieOutputExtensions);
  SetUpJob(job_, outName, options_, frameRate);
  LoadSound(job_, outName);
  if (job_.bpp == 8) {
    PalInit();
    PalBegin();
    RunPass(*this, kPassPalette);
    if (!abort_) CheckSomethingLeft(job_, outName);
    if (!abort_) {
      // 236 leaves the Windows system colours free; a GIF keeps one index for transparency.
      PalReduce(job_.out_type == kFmtGIF ? 255 : 236);
      wrote = RunPass(*this, kPassRemap) > 0;
    }
    PalDone();
  } else {
    wrote = RunPass(*this, kPassDirect) > 0;
  }
  if (!abort_) CheckSomethingLeft(job_, outName);
  StopwatchStop(watch_);
  elapsedMs_ = watch_.milliseconds;
  timeText_ = TimeText(watch_);
  EndJob(job_);
}

int Conversion::run(const char* masks, const char* outName, double frameRate) {
  ContextScope scope(context_);
  Registration registration(*this);
  int result = KIV_OK;
  bool wrote = false;
  MonitoredAbsorb([&] {
    StopwatchStart(watch_);
    notify(KIV_PROGRESS_START, 0, 0);
    MonEnterAbsorb();
    try {
      steps(masks, outName, frameRate, result, wrote);
    } catch (...) {
      MonCatch();
    }
    notify(KIV_PROGRESS_DONE, 0, 0);
    MonLeave();
    EndJob(job_);
    if (ErrCode() != 0)
      result = KIV_ERROR;
    else if (abort_)
      result = KIV_ABORTED;
    status_ = result == KIV_ERROR
                  ? "Error: " + ErrLastText()
                  : StatusFor(result, wrote, cancel_, outName ? outName : "");
  });
  report_ = context_.report().entries();
  return result;
}

void StopAll(bool cancel) {
  Running& r = RunningConversions();
  std::lock_guard<std::mutex> hold(r.lock);
  for (Conversion* conversion : r.list) conversion->stop(cancel);
}

BusyGuard::BusyGuard(Kind kind) : kind_(kind), owns_(tRunning == 0) {
  if (owns_ && kind_ == kDialog) owns_ = !gDialogOpen.exchange(true);
  if (!owns_) {
    tRefused = true;
    return;
  }
  tRefused = false;
  tRunning += 1;
}

BusyGuard::~BusyGuard() {
  if (!owns_) return;
  tRunning -= 1;
  tRefused = false;
  if (kind_ == kDialog) gDialogOpen = false;
}

bool RefusedOnThisThread() { return tRefused; }

}  // namespace kiv
