#include "pipeline/driver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pipeline/common.h"
#include "pipeline/natural_order.h"
#include "pipeline/stopwatch.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/movie_target.h"
#include "formats/save_depth.h"
#include "formats/sound/sound_source.h"
#include "image/adjust.h"
#include "image/convert.h"
#include "image/palette.h"
#include "platform/dialogs.h"
#include "platform/file_search.h"
#include "runtime/paths.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/picture_limit.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {

// Never destroyed: the exports' texts stay valid until the library is gone.
DriverState& Driver() {
  static DriverState* state = new DriverState;
  return *state;
}

void Notify(int32_t code, int32_t current, int32_t total) {
  if (kiv_progress_proc* callback = Driver().callback) callback(code, current, total);
  ProcessMessages();
}

void StartJob(QOutFileRec& job) {
  job.files.clear();
  job.skipped.clear();
  job.max_width = 0;
  job.max_height = 0;
  job.shapes = {};
}

void EndJob(QOutFileRec& job) {
  job.files = {};
  job.skipped = {};
  job.sound = {};
}

int32_t SplitEntry(const std::string& entry, std::string& path) {
  if (entry.empty()) {
    path.clear();
    return kNotSet;
  }
  path = entry.substr(0, entry.size() - 1);
  return static_cast<unsigned char>(entry.back());
}

namespace {

// Linux allows longer paths than the 255 characters of the original search.
constexpr size_t kMaxPath = 4095;

// Case-insensitive name order; names that differ only in case (possible on
// Linux) are both kept, in byte order.
bool EntryBefore(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

// The reason the reader of the name's extension gives for a file no
// reader recognised; "not a picture" when it has none.
std::string ReaderReason(const std::string& path) {
  int32_t type = FFType(path);
  std::string reason = "not a picture";
  if (type == 0 || type == kNotSet) return reason;
  MonitoredAbsorb([&] {
    QFFInfo ff;
    FFInfo(path, type, ff);
  });
  if (ErrCode() != 0) reason = ErrLastText();
  return reason;
}

// The reader's own words for a picture its description calls unreadable:
// the refused variant or the damage a load meets.
std::string LoadReason(const std::string& path, const QUniInfo& info) {
  Qimg img{};
  MonitoredAbsorb([&] { ImgLoad(path, img, info.type); });
  if (ErrCode() != 0) return ErrLastText();
  ImgFree(img);
  return "a variant that cannot be read (" + info.video.codecName + ")";
}

// Why a file cannot be an input; empty when it can. info is filled.
std::string Rejection(const QOutFileRec& job, const std::string& path, const FileIdentity& id,
                      QUniInfo& info) {
  if (id.known && id == job.out_identity) return "it is the output of this conversion";
  if (!UniInfo(path, info)) return "not a picture";
  if (IsMovieFormat(info.type)) return "a movie, not a still picture";
  if (!info.video.present) return ReaderReason(path);
  if (!info.video.decodable) return LoadReason(path, info);
  if (info.video.width == 0 || info.video.height == 0) return "a picture of no pixels";
  return {};
}

// The entries a mask names: the files a wildcard matches, or the one file
// named, which must exist (found without regard to case, like a match).
std::vector<FoundEntry> MaskEntries(const std::string& directory, const std::string& name,
                                    bool wildcard) {
  if (!wildcard) {
    FoundEntry entry = DescribeFile(directory, name);
    if (entry.identity.known) return {entry};
  }
  return FindFiles(directory, name);
}

void ExpandMask(QOutFileRec& job, const std::string& mask) {
  size_t nameStart = FileNameStart(mask);
  std::string directory = DirWithSeparator(mask.substr(0, nameStart));
  bool wildcard = HasWildcard(mask.substr(nameStart));
  std::vector<FoundEntry> entries = MaskEntries(directory, mask.substr(nameStart), wildcard);
  if (!wildcard && entries.empty())
    RaiseWith(kErrInputUnreadable, mask + ": " + std::strerror(ENOENT));
  // Each mask's files in the asked order, and the report in the same order.
  bool natural = job.ext.order == KIV_ORDER_NATURAL;
  std::sort(entries.begin(), entries.end(), [natural](const FoundEntry& a, const FoundEntry& b) {
    return natural ? NaturalBefore(a.name, b.name) : EntryBefore(a.name, b.name);
  });
  for (const FoundEntry& entry : entries) {
    std::string path = directory + entry.name;
    std::string reason;
    QUniInfo info;
    if (!entry.regular) {
      // A folder a wildcard matches is no file the user meant.
      if (wildcard) continue;
      reason = "not a regular file";
    } else if (path.size() > kMaxPath) {
      reason = "the path is too long";
    } else {
      reason = Rejection(job, path, entry.identity, info);
    }
    if (!reason.empty()) {
      if (!wildcard) RaiseWith(kErrInputUnreadable, path + ": " + reason);
      if (job.reporting) ReportSkipped(path, reason);
      continue;
    }
    job.files.push_back(path + static_cast<char>(info.type));
    job.max_width = std::max(job.max_width, info.video.width);
    job.max_height = std::max(job.max_height, info.video.height);
    job.shapes.Add(info.video.width, info.video.height);
  }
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

// Decodes the soundtrack; a movie that would hold its last frame past the
// format's frame limit is refused now, not after the frames.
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

}  // namespace

void ExpandMasks(QOutFileRec& job, const std::string& masks) {
  MonName name("ExpandMasks");
  MonitoredAbsorb([&] {
    for (const std::string& mask : Tokens(masks, ';'))
      if (!mask.empty()) ExpandMask(job, mask);
    job.skipped.assign(job.files.size(), 0);
  });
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
    job.save_backwards = options.save_backwards;
    if (!outName) return;
    if (job.out_type == kFmtFLC && LowerCase(FileExtension(outName)) == ".fli") {
      job.width = 320;
      job.height = 200;
    }
    job.presets = WriterPresets{job.avi_codec,  job.avi_key_frame_rate, job.avi_quality,
                                job.avi_datarate, job.hav_codec,     job.mpg_datarate,
                                job.ext.web,      job.dither};
    job.bpp = FFMovieBpp(job.out_type, job.width, job.height, job.bpp, job.presets);
    if (job.reporting && job.ext.fit == kFitAuto && job.fit == kFitLetterbox)
      ReportWarning(LetterboxNotice(job));
  });
}

namespace {

// Tone curves and filters.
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

namespace {

bool IsResourceFailure(int32_t code) { return code >= kErrMemory && code < kErrFile; }

// Loads entry index into frame. A picture that cannot be read is left out
// of the movie and named in the report, and stays out of later passes so
// that the palette and the frames agree. Running out of memory is no fault
// of the picture: it ends the conversion, naming the file.
bool LoadFrame(QOutFileRec& job, size_t index, Qimg& frame) {
  if (job.skipped[index]) return false;
  std::string path;
  int32_t id = SplitEntry(job.files[index], path);
  // Every frame is stretched to the movie's size: a reader may decode
  // smaller, down to that size, for less work.
  MonitoredAbsorb([&] { ImgLoad(path, frame, id, LoadWanted{job.width, job.height}); });
  int32_t code = ErrCode();
  if (code == 0) return true;
  if (IsResourceFailure(code)) RaiseWith(code, path);
  ReportSkipped(path, ErrLastText());
  job.skipped[index] = 1;
  // The failed frame's monitor released the pixels the reader allocated.
  if (!MemIsTracked(frame.data)) frame = Qimg{};
  return false;
}

int32_t FramesLeft(const QOutFileRec& job) {
  return static_cast<int32_t>(std::count(job.skipped.begin(), job.skipped.end(), 0));
}

// Hands the movie its soundtrack as it will play: with trim cut to the
// frames planned, with hold whole; faded at its end. The job's decoded
// sound moves into track (one pass writes the movie).
void StartSound(QOutFileRec& job, QMovie& movie, int32_t frames, SoundTrack& track) {
  if (job.sound.Frames() == 0) return;
  track = std::move(job.sound);
  job.sound = {};
  int64_t end = job.ext.sound.mode == kSoundHold ? track.Frames()
                                                 : SoundFramesFor(track, job.frame_rate, frames);
  FitSoundTrack(track, end, job.ext.sound.fadeMs);
  MviSound(movie, track);
}

// The frames a movie that holds its last frame until the sound ends has;
// 0 without such a sound.
int64_t HoldTarget(const QOutFileRec& job) {
  if (job.sound.Frames() == 0 || job.ext.sound.mode != kSoundHold) return 0;
  return VideoFramesFor(job.sound, job.frame_rate);
}

}  // namespace

int32_t RunPass(QOutFileRec& job, int32_t kind, PaletteBuilder* palette) {
  MonName name("RunPass");
  Qimg frame{}, spare{};
  Qimg held{};  // the last frame saved, when it is to be held
  QMovie movie{};
  MovieTarget target;
  SoundTrack track;  // the soundtrack as the movie plays it
  int32_t used = 0;
  int64_t holdTarget = 0;
  try {
    Monitored([&] {
      if (job.frame_count <= 0) Stop();
      if (job.skipped.size() != job.files.size()) job.skipped.assign(job.files.size(), 0);
      int32_t code = kind == kPassPalette ? KIV_PROGRESS_PALETTE : KIV_PROGRESS_FRAME;
      ImgAlloc(frame, job.width, job.height, 24);
      ImgAlloc(spare, job.width, job.height, 24);
      if (kind != kPassPalette) {
        TargetBegin(target, job.out_name);
        int32_t frames = FramesLeft(job);
        MviCreate(movie, target.temp, job.frame_rate,
                  static_cast<int32_t>(std::max<int64_t>(frames, HoldTarget(job))), job.presets);
        holdTarget = HoldTarget(job);  // at the rate the writer took
        StartSound(job, movie, frames, track);
      }
      bool forward = job.options->save_backwards == 0;
      bool holding = holdTarget > 0;
      int32_t count = static_cast<int32_t>(job.files.size());
      for (int32_t i = 0; i < count; ++i) {
        Notify(code, i + 1, job.frame_count);
        if (Driver().abort) break;
        if (!LoadFrame(job, static_cast<size_t>(forward ? i : count - 1 - i), frame)) continue;
        ApplyAdjustments(frame, spare, job);
        if (job.bpp != 8 && frame.bitsPerPixel != job.bpp) {
          ImgConvBpp(frame, spare, job.bpp);
          ImgXchg(frame, spare);
        }
        if (kind == kPassPalette) {
          palette->add(frame);
        } else if (kind == kPassDirect) {
          MviImgSave(movie, frame);
        } else {
          palette->remap(frame, spare, job.dither == 1);
          MviImgSave(movie, spare);
        }
        if (holding) ImgCopy(kind == kPassDirect ? frame : spare, held);
        used += 1;
      }
      // The last frame again until the sound ends; a copy each time, since
      // a writer may change the picture it saves.
      for (int64_t n = used > 0 ? holdTarget - used : 0; n > 0 && !Driver().abort; --n) {
        ImgCopy(held, frame);
        MviImgSave(movie, frame);
      }
      ImgFree(held);
      ImgFree(frame);
      ImgFree(spare);
      if (kind == kPassPalette) return;
      // Nothing written (stopped at once, or no picture could be read) or
      // nothing to keep: the output stays as it was.
      if (used == 0 || Driver().cancel) {
        MviDiscard(movie);
        TargetDiscard(target);
        return;
      }
      MviClose(movie);
      TargetCommit(target);
    });
  } catch (...) {
    MviDiscard(movie);
    TargetDiscard(target);
    throw;
  }
  return Driver().cancel ? 0 : used;
}

namespace {

thread_local bool tRefused = false;
std::atomic<bool> gBusy{false};

std::string Plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string StatusFor(int result, bool wrote, const std::string& outName) {
  int32_t skipped = ReportCount(ReportKind::kSkipped);
  std::string note = skipped == 0 ? "" : Plural(skipped, "file") + " skipped";
  switch (result) {
    case KIV_OK:
      return note.empty() ? "Finished successfully." : "Finished successfully (" + note + ").";
    case KIV_NOTHING_TO_DO:
      return note.empty() ? "Nothing to do (no input files)."
                          : "Nothing to do (no readable input files; " + note + ").";
    case KIV_ABORTED:
      if (Driver().cancel)
        return "Cancelled; " + (outName.empty() ? "nothing" : outName) + " not changed.";
      if (wrote) return "Aborted by user.";
      return "Aborted by user: stopped before writing" +
             (outName.empty() ? std::string(".") : "; " + outName + " not changed.");
    default: return "Undefined status.";
  }
}

// All the inputs failed in a pass: an error that names the first of them.
void CheckSomethingLeft(const QOutFileRec& job, const std::string& outName) {
  if (Driver().abort || FramesLeft(job) > 0) return;
  std::string first;
  for (const ReportEntry& e : ReportEntries())
    if (e.kind == ReportKind::kSkipped) {
      first = e.text;
      break;
    }
  std::string what = job.frame_count == 1 ? std::string("the only input could not be read")
                                          : "none of the " + Plural(job.frame_count, "input") +
                                                " could be read";
  if (!first.empty()) what += " (" + first + ")";
  RaiseWith(kErrInputUnreadable, what + "; " + outName + " not changed");
}

// Steps inside the inner frame: masks, job, passes, timing. wrote tells
// whether a movie took the output's place.
void Convert(DriverState& d, const char* masks, const char* outName, double frameRate,
             const kiv_opt& options, Stopwatch& watch, int& result, bool& wrote) {
  if (d.abort) return;
  CheckFrameRate(frameRate);
  StartJob(d.job);
  d.job.reporting = true;
  d.job.out_identity = outName ? IdentityOf(outName) : FileIdentity{};
  ExpandMasks(d.job, masks ? masks : "");
  if (ErrCode() != 0) RaiseWith(ErrCode(), ErrDetail());
  if (d.job.files.empty()) {
    result = KIV_NOTHING_TO_DO;
    Stop();
  }
  if (!outName)
    RaiseWith(kErrOutputType,
              std::string("no output name; the extension must be one of ") + kMovieOutputExtensions);
  SetUpJob(d.job, outName, options, frameRate);
  LoadSound(d.job, outName);
  if (d.job.bpp == 8) {
    PaletteBuilder palette;
    RunPass(d.job, kPassPalette, &palette);
    CheckSomethingLeft(d.job, outName);
    if (!d.abort) {
      // 236 leaves the Windows system colours free; a GIF keeps one index for transparency.
      palette.reduce(d.job.out_type == kFmtGIF ? 255 : 236);
      wrote = RunPass(d.job, kPassRemap, &palette) > 0;
    }
  } else {
    wrote = RunPass(d.job, kPassDirect) > 0;
  }
  CheckSomethingLeft(d.job, outName);
  StopwatchStop(watch);
  d.elapsedMs = watch.milliseconds;
  d.timeText = TimeText(watch);
  EndJob(d.job);
}

}  // namespace

BusyGuard::BusyGuard() : owns_(!gBusy.exchange(true)) {
  if (!owns_) tRefused = true;
}

BusyGuard::~BusyGuard() {
  if (!owns_) return;
  tRefused = false;
  gBusy = false;
}

bool RefusedOnThisThread() { return tRefused; }

int ConvertOpt(const char* masks, const char* outName, double frameRate, const kiv_opt& options,
               const ExtOptions& ext) {
  BusyGuard busy;
  if (!busy.owns()) return KIV_ERROR;
  DriverState& d = Driver();
  d.status.clear();
  ReportClear();
  SetPictureLimit(ext.maxPictureBytes);
  d.job.ext = ext;
  int result = KIV_OK;
  bool wrote = false;
  MonitoredAbsorb([&] {
    d.abort = false;
    d.cancel = false;
    d.elapsedMs = 0;
    d.timeText.clear();
    Stopwatch watch;
    StopwatchStart(watch);
    d.callback = options.progress_handler;
    Notify(KIV_PROGRESS_START, 0, 0);
    MonEnterAbsorb();
    try {
      Convert(d, masks, outName, frameRate, options, watch, result, wrote);
    } catch (...) {
      MonCatch();
    }
    Notify(KIV_PROGRESS_DONE, 0, 0);
    MonLeave();
    EndJob(d.job);
    if (ErrCode() != 0)
      result = KIV_ERROR;
    else if (d.abort)
      result = KIV_ABORTED;
    d.status = result == KIV_ERROR ? "Error: " + ErrLastText()
                                   : StatusFor(result, wrote, outName ? outName : "");
  });
  d.report = ReportEntries();
  return result;
}

}  // namespace kiv
