// The library's exports: options and their clamping, conversion, status.
#include "api/last_status.h"
#include "pipeline/common.h"
#include "pipeline/conversion.h"
#include "pipeline/driver.h"
#include "pipeline/ext_options.h"
#include "kiv131.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

using namespace kiv;

extern "C" {

// Overwrites what the setters stored, so call it before them. kNotSet and kNotSetReal mark values
// that the driver's OptionOr replaces with defaults, such as 24 bits or a gamma of 1.0; the
// switches start at plain 0.
KIV_EXPORT void KIV_CALL kiv_init_opt(kiv_opt* opt) {
  if (!opt) return;
  opt->width = opt->height = opt->bpp = kNotSet;
  opt->dither = 0;
  for (int c = 0; c < 3; ++c) {
    opt->gamma[c] = kNotSetReal;
    opt->brightness[c] = kNotSet;
    opt->contrast[c] = kNotSet;
  }
  opt->soften = opt->sharpen = opt->edge_enhance = 0;
  opt->avi_codec = opt->avi_quality = opt->avi_datarate = opt->avi_key_frame_rate = kNotSet;
  opt->hav_codec = opt->mpg_datarate = kNotSet;
  opt->save_backwards = 0;
  opt->progress_handler = nullptr;
}

// Like the other setters, does nothing when opt is null. The value is clamped before it is stored.
KIV_EXPORT void KIV_CALL kiv_width(kiv_opt* opt, int w) {
  if (opt) opt->width = ClampSide(w);
}

KIV_EXPORT void KIV_CALL kiv_height(kiv_opt* opt, int h) {
  if (opt) opt->height = ClampSide(h);
}

// Other depths are ignored rather than rounded, so the earlier value stays: 32 after 16 leaves 16.
KIV_EXPORT void KIV_CALL kiv_bpp(kiv_opt* opt, int bpp) {
  if (opt && (bpp == 8 || bpp == 16 || bpp == 24)) opt->bpp = bpp;
}

// Stored unchecked; RunPass asks PalRemap to dither only when the job's value is exactly 1.
KIV_EXPORT void KIV_CALL kiv_dither(kiv_opt* opt, int on) {
  if (opt) opt->dither = on;
}

// Index 0 is red, 1 green and 2 blue, the order in which ApplyAdjustments passes them on;
// brightness and contrast use the same layout.
KIV_EXPORT void KIV_CALL kiv_gamma(kiv_opt* opt, double red, double green, double blue) {
  if (!opt) return;
  opt->gamma[0] = ClampGamma(red);
  opt->gamma[1] = ClampGamma(green);
  opt->gamma[2] = ClampGamma(blue);
}

KIV_EXPORT void KIV_CALL kiv_brightness(kiv_opt* opt, int red, int green, int blue) {
  if (!opt) return;
  opt->brightness[0] = ClampChannel(red);
  opt->brightness[1] = ClampChannel(green);
  opt->brightness[2] = ClampChannel(blue);
}

KIV_EXPORT void KIV_CALL kiv_contrast(kiv_opt* opt, int red, int green, int blue) {
  if (!opt) return;
  opt->contrast[0] = ClampChannel(red);
  opt->contrast[1] = ClampChannel(green);
  opt->contrast[2] = ClampChannel(blue);
}

// Kept as given, but ApplyAdjustments acts on 1 only, so 2 has no effect. The same holds for
// sharpen and edge enhance.
KIV_EXPORT void KIV_CALL kiv_soften(kiv_opt* opt, int on) {
  if (opt) opt->soften = on;
}

KIV_EXPORT void KIV_CALL kiv_sharpen(kiv_opt* opt, int on) {
  if (opt) opt->sharpen = on;
}

KIV_EXPORT void KIV_CALL kiv_edge_enhance(kiv_opt* opt, int on) {
  if (opt) opt->edge_enhance = on;
}

// The first character sits in the lowest byte, so "cvid" is 0x64697663. The code is not checked
// here.
KIV_EXPORT void KIV_CALL kiv_avi_codec(kiv_opt* opt, int fourcc) {
  if (opt) opt->avi_codec = fourcc;
}

KIV_EXPORT void KIV_CALL kiv_avi_quality(kiv_opt* opt, int q) {
  if (opt) opt->avi_quality = ClampQuality(q);
}

KIV_EXPORT void KIV_CALL kiv_avi_datarate(kiv_opt* opt, int rate) {
  if (opt) opt->avi_datarate = ClampDataRate(rate);
}

KIV_EXPORT void KIV_CALL kiv_avi_key_frame_rate(kiv_opt* opt, int n) {
  if (opt) opt->avi_key_frame_rate = ClampNonNegative(n);
}

KIV_EXPORT void KIV_CALL kiv_hav_codec(kiv_opt* opt, int codec) {
  if (opt) opt->hav_codec = codec;
}

KIV_EXPORT void KIV_CALL kiv_mpg_datarate(kiv_opt* opt, int rate) {
  if (opt) opt->mpg_datarate = ClampNonNegative(rate);
}

// RunPass compares this with 0, so any nonzero value reverses the order, unlike the filter
// switches.
KIV_EXPORT void KIV_CALL kiv_save_backwards(kiv_opt* opt, int on) {
  if (opt) opt->save_backwards = on;
}

// A null proc removes the handler; the driver's Notify tests for that before calling.
KIV_EXPORT void KIV_CALL kiv_set_progress_handler(kiv_opt* opt, kiv_progress_proc* proc) {
  if (opt) opt->progress_handler = proc;
}

// The shorter forms pass null for what they lack, so the busy check and the publishing of results
// stay in one place.
KIV_EXPORT int KIV_CALL kiv_convert(const char* masks, const char* out_name, double frame_rate) {
  return kiv_convert_ex(masks, out_name, frame_rate, nullptr, nullptr);
}

KIV_EXPORT int KIV_CALL kiv_convert_opt(const char* masks, const char* out_name,
                                        double frame_rate, kiv_opt* opt) {
  return kiv_convert_ex(masks, out_name, frame_rate, opt, nullptr);
}

// A call refused by the guard returns before anything is published, so the results of the previous
// conversion stay readable.
KIV_EXPORT int KIV_CALL kiv_convert_ex(const char* masks, const char* out_name,
                                       double frame_rate, kiv_opt* opt,
                                       const kiv_options* ext) {
  BusyGuard busy(BusyGuard::kConversion);
  if (!busy.owns()) return KIV_ERROR;
  // Declared before conversion, so it is still alive when conversion is destroyed.
  kiv_opt defaults;
  kiv_init_opt(&defaults);
  Conversion conversion(opt ? *opt : defaults, ResolveExtOptions(ext));
  int result = conversion.run(masks, out_name, frame_rate);
  // Runs while busy is still held, and after failed runs that return normally as well.
  PublishLast(conversion);
  return result;
}

KIV_EXPORT int KIV_CALL kiv_report_count(void) {
  return static_cast<int>(LastSeen().report.size());
}

// n counts from 0: with three entries 0 to 2 are valid, while -1 and 3 return 0.
KIV_EXPORT int KIV_CALL kiv_report_kind(int n) {
  const auto& entries = LastSeen().report;
  if (n < 0 || static_cast<size_t>(n) >= entries.size()) return 0;
  return static_cast<int>(entries[static_cast<size_t>(n)].kind);
}

// Points into the stored entry, so the caller must not free it. An index out of range gives an
// empty text, not null.
KIV_EXPORT const char* KIV_CALL kiv_report_text(int n) {
  const auto& entries = LastSeen().report;
  if (n < 0 || static_cast<size_t>(n) >= entries.size()) return "";
  return entries[static_cast<size_t>(n)].text.c_str();
}

// Milliseconds to seconds: 1500 gives 1.5.
KIV_EXPORT double KIV_CALL kiv_get_time(void) { return LastSeen().elapsedMs * 0.001; }

KIV_EXPORT const char* KIV_CALL kiv_get_time_str(void) { return LastSeen().timeText.c_str(); }

// The refusal is tested first, so a thread that was turned away reads the busy text instead of the
// published status.
KIV_EXPORT const char* KIV_CALL kiv_get_status_msg(void) {
  return RefusedOnThisThread() ? kBusyStatus : LastSeen().status.c_str();
}

// Differs from kiv_cancel only in the flag handed to StopAll.
KIV_EXPORT void KIV_CALL kiv_abort(void) { StopAll(false); }

KIV_EXPORT void KIV_CALL kiv_cancel(void) { StopAll(true); }

}  // extern "C"
