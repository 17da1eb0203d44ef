// Options to one job: sizes, depth, tone settings, writer presets and
// the soundtrack, each clamped as its setter clamps.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "formats/avi/avi_writer.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/movie.h"
#include "formats/movie_target.h"
#include "formats/mpeg/mpeg_encoder.h"
#include "formats/save_depth.h"
#include "formats/sound/sound_source.h"
#include "image/adjust.h"
#include "pipeline/common.h"
#include "pipeline/driver.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/paths.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

// 0 asks for one thread per core.
int32_t ThreadsFor(int32_t asked) {
  if (asked > 0) return asked;
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int32_t>(std::min(cores, 256u));
}

int32_t OptionOr(int32_t value, int32_t fallback) { return value == kNotSet ? fallback : value; }

// Clamped as the setter clamps, unless not given.
int32_t Clamped(int32_t value, int (*clamp)(int)) {
  return value == kNotSet ? kNotSet : clamp(value);
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A host that wrote its record past the setters sees in the report what
// was used instead.
template <typename T>
T Noted(const QOutFileRec& job, const char* setting, T given, T used) {
  if (job.reporting && given != used)
    ReportWarning(std::string(setting) + " " + Number(given) + " is out of range; " +
                  Number(used) + " is used");
  return used;
}

const char* FormatName(int32_t type) {
  switch (type) {
    case kFmtFLC: return "FLIC";
    case kFmtHAV: return "HAV";
    default: return "this format";
  }
}

// A width or height given alone: the other side keeps the largest input's
// aspect ratio for hosts that know fit modes, and is the largest input's
// for the others.
void SetFrameSize(QOutFileRec& job, const kiv_opt& options) {
  int32_t width = Noted(job, "width", options.width, Clamped(options.width, ClampSide));
  int32_t height = Noted(job, "height", options.height, Clamped(options.height, ClampSide));
  const InputShapes& s = job.shapes;
  if (job.ext.knowsFit && (width == kNotSet) != (height == kNotSet)) {
    int32_t other = width == kNotSet ? OtherSide(height, s.largestHeight, s.largestWidth)
                                     : OtherSide(width, s.largestWidth, s.largestHeight);
    (width == kNotSet ? width : height) = other == 0 ? kNotSet : other;
  }
  job.width = ClampSide(OptionOr(width, job.max_width));
  job.height = ClampSide(OptionOr(height, job.max_height));
  job.fit = job.ext.fit;
  if (job.fit == kFitAuto) job.fit = s.Differ() ? kFitLetterbox : kFitStretch;
  job.pad_color = job.ext.padColor;
}

std::string SizeText(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string LetterboxNotice(const QOutFileRec& job) {
  const InputShapes& s = job.shapes;
  return "the pictures differ in shape (" + SizeText(s.narrowWidth, s.narrowHeight) + " to " +
         SizeText(s.wideWidth, s.wideHeight) + "): each is scaled to fit inside the " +
         SizeText(job.width, job.height) + " frame and centred, with margins (letterbox)";
}

void CheckOutput(QOutFileRec& job, const char* outName) {
  job.out_type = FFType(outName);
  if (!MovieFormatFor(job.out_type))
    RaiseWith(kErrOutputType, std::string(outName) + "; the extension must be one of " +
                                  kMovieOutputExtensions);
  TargetCheck(outName);
  int32_t limit = MviMaxFrames(job.out_type);
  if (job.frame_count > limit)
    RaiseWith(kErrMovieTooManyFrames, std::to_string(job.frame_count) + " frames; " +
                                          FormatName(job.out_type) + " holds at most " +
                                          std::to_string(limit));
}

// A soundtrack only for movies that hold one; refused before anything is
// read, rather than dropped, since the user asked for it.
void CheckSoundOutput(const QOutFileRec& job, const std::string& outName) {
  if (job.ext.sound.path.empty()) return;
  std::string ext = LowerCase(FileExtension(outName));
  if (!MviHoldsSound(job.out_type) || ext == ".m1v" || ext == ".m2v")
    RaiseWith(kErrSound, job.ext.sound.path + ": " + ext +
                             " movies hold no sound; .avi, .mp4, .m4v, .mov, .mkv, .webm, "
                             ".mpg and .hav do");
}

// Whether the job's writer codes Y'CbCr 4:2:0 from planar frames of the
// job's size, and the range it takes them in.
bool PlanarWriter(const QOutFileRec& job, bool& limited) {
  bool full = false;
  switch (job.out_type) {
    case kFmtAVI:
      if (!AVIPlanarInput(job.presets, job.width, job.height, full)) return false;
      limited = !full;
      return true;
    case kFmtMPEG:
      limited = true;
      return MPEGCodedSide(job.width) == job.width && MPEGCodedSide(job.height) == job.height;
    default:
      return false;
  }
}

// Frames reach the writer as planes when nothing needs their blue, green,
// red pixels: every input a JPEG that decodes straight to 4:2:0 planes of
// the movie's size, no adjustment that changes a pixel, a 24-bit movie
// whose writer codes 4:2:0 or 4:2:2 from the planes. The colour
// conversions both ways are then left out.
void ChoosePlanarRoute(QOutFileRec& job) {
  bool limited = false;
  if (job.bpp != 24 || !AdjustmentsKeepPixels(job) || !job.planar_inputs.All(job.files.size(), job.width, job.height) ||
      !PlanarWriter(job, limited))
    return;
  job.planar = true;
  job.planar_limited = limited;
}

}  // namespace

// A movie that would hold its last frame past the format's frame limit is
// refused now, not after the frames.
void LoadSound(QOutFileRec& job, const std::string& outName) {
  CheckSoundOutput(job, outName);
  if (job.ext.sound.path.empty()) return;
  job.sound = LoadSoundTrack(job.ext.sound.path, job.ext.sound.offsetMs);
  if (job.ext.sound.mode != kSoundHold) return;
  int64_t frames = std::max<int64_t>(job.frame_count, VideoFramesFor(job.sound, job.frame_rate));
  int32_t limit = MviMaxFrames(job.out_type);
  if (frames > limit)
    RaiseWith(kErrMovieTooManyFrames, std::to_string(frames) + " frames to hold " +
                                          job.ext.sound.path + "; " + FormatName(job.out_type) +
                                          " holds at most " + std::to_string(limit));
}

void CheckFrameRate(double frameRate) {
  if (IsNotSetReal(frameRate) || frameRate > 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "%g fps asked for", frameRate);
  RaiseWith(kErrFrameRate, text);
}

void SetUpJob(QOutFileRec& job, const char* outName, const kiv_opt& options, double frameRate) {
  MonName name("SetUpJob");
  Monitored([&] {
    CheckFrameRate(frameRate);
    job.frame_count = static_cast<int32_t>(job.files.size());
    if (outName) CheckOutput(job, outName);
    job.out_name = outName ? outName : "";
    SetFrameSize(job, options);
    const int32_t bpp = OptionOr(options.bpp, 24);
    job.bpp = Noted(job, "depth", bpp, ClampBpp(bpp));
    job.frame_rate = IsNotSetReal(frameRate)
                         ? 15.0
                         : Noted(job, "frame rate", frameRate, ClampReal(frameRate, 0, 10000));
    for (int c = 0; c < 3; ++c) {
      job.gamma[c] = IsNotSetReal(options.gamma[c]) ? 1.0 : ClampGamma(options.gamma[c]);
      job.brightness[c] = ClampChannel(OptionOr(options.brightness[c], 0));
      job.contrast[c] = ClampChannel(OptionOr(options.contrast[c], 0));
    }
    job.soften = options.soften;
    job.sharpen = options.sharpen;
    job.edge_enhance = options.edge_enhance;
    job.avi_codec = OptionOr(options.avi_codec, 0x64697663);  // "cvid"
    job.avi_quality = Clamped(options.avi_quality, ClampQuality);
    job.avi_datarate = Clamped(options.avi_datarate, ClampDataRate);
    job.avi_key_frame_rate = Clamped(options.avi_key_frame_rate, ClampNonNegative);
    job.hav_codec = OptionOr(options.hav_codec, 1);
    job.mpg_datarate = ClampNonNegative(OptionOr(options.mpg_datarate, 600));
    job.progress_handler = options.progress_handler;
    job.options = &options;
    job.dither = options.dither;
    job.threads = ThreadsFor(job.ext.threads);
    job.save_backwards = options.save_backwards;
    job.planar = job.planar_limited = false;
    if (!outName) return;
    if (job.out_type == kFmtFLC && LowerCase(FileExtension(outName)) == ".fli") {
      job.width = 320;
      job.height = 200;
    }
    job.presets = WriterPresets{job.avi_codec,  job.avi_key_frame_rate, job.avi_quality,
                                job.avi_datarate, job.hav_codec,     job.mpg_datarate,
                                job.ext.web,      job.dither,        job.threads};
    job.bpp = FFMovieBpp(job.out_type, job.width, job.height, job.bpp, job.presets);
    ChoosePlanarRoute(job);
    if (job.reporting && job.ext.fit == kFitAuto && job.fit == kFitLetterbox)
      ReportWarning(LetterboxNotice(job));
  });
}

}  // namespace kiv
