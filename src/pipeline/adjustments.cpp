// The picture adjustments every frame goes through: fit, tone curves and
// filters.
#include "image/adjust.h"
#include "image/convert.h"
#include "image/fit.h"
#include "pipeline/driver.h"

namespace kiv {

namespace {

// Tone curves and filters; AdjustmentsKeepPixels says when none changes a
// pixel.
void AdjustPicture(Qimg& frame, Qimg& spare, const QOutFileRec& job) {
  Brightness(frame, frame, job.brightness[0], job.brightness[1], job.brightness[2]);
  Contrast(frame, frame, job.contrast[0], job.contrast[1], job.contrast[2]);
  Gamma(frame, frame, job.gamma[0], job.gamma[1], job.gamma[2]);
  if (job.soften == 1) {
    Soften(frame, spare);
    ImgXchg(frame, spare);
  }
  if (job.sharpen == 1) {
    Sharpen(frame, spare);
    ImgXchg(frame, spare);
  }
  if (job.edge_enhance == 1) {
    EdgeEnhance(frame, spare);
    ImgXchg(frame, spare);
  }
}

}  // namespace

bool AdjustmentsKeepPixels(const QOutFileRec& job) {
  return job.soften != 1 && job.sharpen != 1 && job.edge_enhance != 1 &&
         TonesKeepPixels(job.brightness, job.contrast, job.gamma);
}

void ApplyAdjustments(Qimg& frame, Qimg& spare, const QOutFileRec& job) {
  FitPlan plan = PlanFit(frame.width, frame.height, job.width, job.height, job.fit);
  plan = ImgFitScale(frame, spare, plan, job.width, job.height);
  const bool pads = FitPads(plan, job.width, job.height);
  // Margins are added after the tone curves and filters, so that they keep
  // the pad colour exactly.
  if (pads) AdjustPicture(frame, spare, job);
  if (!FitFills(plan, job.width, job.height)) {
    ImgFitPlace(frame, spare, plan, job.width, job.height, job.pad_color);
    ImgXchg(frame, spare);
  }
  if (!pads) AdjustPicture(frame, spare, job);
}

}  // namespace kiv
