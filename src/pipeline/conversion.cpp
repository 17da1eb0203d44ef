#include "pipeline/conversion.h"

#include "formats/format_ids.h"
#include "image/palette.h"
#include "platform/dialogs.h"
#include "platform/file_search.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// kiv_abort and kiv_cancel stop every conversion running when they are
// called, and must be safe in a signal handler: no lock, no list. Each
// call counts; a conversion stops once a count moved after it started.
std::atomic<uint64_t> gAbortCalls{0};
std::atomic<uint64_t> gCancelCalls{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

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

bool Conversion::aborted() const {
  return abort_ || gAbortCalls.load(std::memory_order_relaxed) != abortCalls_;
}

bool Conversion::cancelled() const {
  return cancel_ || gCancelCalls.load(std::memory_order_relaxed) != cancelCalls_;
}

void Conversion::notify(int32_t code, int32_t current, int32_t total) {
  if (callback_) callback_(code, current, total);
  ProcessMessages();
}

// Steps inside the inner frame: masks, job, passes, timing. wrote tells
// whether a movie took the output's place.
void Conversion::steps(const char* masks, const char* outName, double frameRate, int& result,
                       bool& wrote) {
  if (aborted()) return;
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
    PaletteBuilder palette;
    RunPass(*this, kPassPalette, &palette);
    if (!aborted()) CheckSomethingLeft(job_, outName);
    if (!aborted()) {
      // 236 leaves the Windows system colours free; a GIF keeps one index for transparency.
      palette.reduce(job_.out_type == kFmtGIF ? 255 : 236);
      wrote = RunPass(*this, kPassRemap, &palette) > 0;
    }
  } else {
    wrote = RunPass(*this, kPassDirect) > 0;
  }
  if (!aborted()) CheckSomethingLeft(job_, outName);
  StopwatchStop(watch_);
  elapsedMs_ = watch_.milliseconds;
  timeText_ = TimeText(watch_);
  EndJob(job_);
}

int Conversion::run(const char* masks, const char* outName, double frameRate) {
  ContextScope scope(context_);
  abortCalls_ = gAbortCalls.load();
  cancelCalls_ = gCancelCalls.load();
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
    else if (aborted())
      result = KIV_ABORTED;
    status_ = result == KIV_ERROR
                  ? "Error: " + ErrLastText()
                  : StatusFor(result, wrote, cancelled(), outName ? outName : "");
  });
  report_ = context_.report().entries();
  return result;
}

void StopAll(bool cancel) {
  if (cancel) gCancelCalls.fetch_add(1);
  gAbortCalls.fetch_add(1);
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
