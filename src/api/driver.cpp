/*
 * Turns a list of file masks into one movie file. ConvertOpt resets the shared DriverState, and
 * Convert then fills its job and walks the pictures once, or twice at 8 bits per pixel, where the
 * palette is gathered before the frames are written. The order of calls matters: SetUpJob takes
 * the default size and the frame count from what ExpandMasks found. Entries in job.files carry the
 * format id as their last byte, which SplitEntry takes off again in RunPass. The abort flag is
 * polled before the search, between pictures and between passes.
 */
#include "api/driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/common.h"
#include "api/stopwatch.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/save_depth.h"
#include "image/adjust.h"
#include "image/convert.h"
#include "image/palette.h"
#include "platform/dialogs.h"
#include "platform/file_search.h"
#include "platform/paths.h"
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

// The callback runs before the messages are processed; without a callback the messages are still
// processed.
void Notify(int32_t code, int32_t current, int32_t total) {
  if (kiv_progress_proc* callback = Driver().callback) callback(code, current, total);
  ProcessMessages();
}

void StartJob(QOutFileRec& job) {
  job.files.clear();
  job.max_width = 0;
  job.max_height = 0;
}

// Empties the file list only; the largest sizes stay until the next StartJob. Calling it twice
// does no harm.
void EndJob(QOutFileRec& job) { job.files = {}; }

// Undoes the packing done in ExpandMask: "a.bmp" followed by a byte of value 5 gives the path
// "a.bmp" and returns 5. The cast through unsigned char keeps ids above 127 from coming out
// negative.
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

// Sorting and removal of duplicates cover one mask at a time, so the masks keep the order the
// caller gave them, and a file matched by two masks is listed twice.
void ExpandMask(QOutFileRec& job, const std::string& mask) {
  size_t nameStart = FileNameStart(mask);
  std::string directory = DirWithSeparator(mask.substr(0, nameStart));
  std::vector<std::string> found;
  for (const FoundEntry& entry : FindFiles(directory, mask.substr(nameStart))) {
    if (!entry.regular) continue;
    std::string path = directory + entry.name;
    if (path.size() > kMaxPath) continue;
    QUniInfo info;
    bool accepted = false;
    // A file that cannot be read is skipped; the search goes on.
    MonitoredAbsorb([&] {
      UniInfo(path, info);
      // Set as the last step, so a raise inside UniInfo leaves accepted false. Movies are refused
      // as input, as are pictures with a zero side.
      accepted = ErrCode() == 0 && info.video.decodable && !IsMovieFormat(info.type) &&
                 info.video.width != 0 && info.video.height != 0;
    });
    if (!accepted) continue;
    // The id has a single byte here, so format ids must fit in 0..255.
    found.push_back(path + static_cast<char>(info.type));
    // Both maxima keep growing over all masks of the job; SetUpJob uses them as the default output
    // size.
    job.max_width = std::max(job.max_width, info.video.width);
    job.max_height = std::max(job.max_height, info.video.height);
  }
  std::sort(found.begin(), found.end(), EntryBefore);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  job.files.insert(job.files.end(), found.begin(), found.end());
}

int32_t OptionOr(int32_t value, int32_t fallback) { return value == kNotSet ? fallback : value; }

// Non-finite reals from a host's record count as not given.
double OptionOr(double value, double fallback) {
  return IsNotSetReal(value) || !std::isfinite(value) ? fallback : value;
}

}  // namespace

// Token returns the separator itself past the last token, which ends the loop. Empty tokens are
// skipped, so "a*.bmp;;b*.bmp" gives two masks.
void ExpandMasks(QOutFileRec& job, const std::string& masks) {
  MonName name("ExpandMasks");
  MonitoredAbsorb([&] {
    std::string list = Trim(masks);
    for (int n = 1;; ++n) {
      std::string mask = Token(list, n, ';');
      if (mask == ";") break;
      if (!mask.empty()) ExpandMask(job, mask);
    }
  });
}

// Needs a finished file list. With a null outName it fills in and clamps the options but leaves
// the output type, the presets and the final depth alone.
void SetUpJob(QOutFileRec& job, const char* outName, const kiv_opt& options, double frameRate) {
  MonName name("SetUpJob");
  Monitored([&] {
    if (outName) {
      job.out_type = FFType(outName);
      if (!MovieWriterFor(job.out_type)) Raise(-1);
    }
    job.out_name = outName ? outName : "";
    // Width and height default separately, so they may come from different pictures: 640x200 and
    // 320x480 together give 640x480.
    job.width = OptionOr(options.width, job.max_width);
    job.height = OptionOr(options.height, job.max_height);
    job.bpp = OptionOr(options.bpp, 24);
    job.frame_rate = OptionOr(frameRate, 15.0);
    job.frame_count = static_cast<int32_t>(job.files.size());
    for (int c = 0; c < 3; ++c) {
      job.gamma[c] = OptionOr(options.gamma[c], 1.0);
      job.brightness[c] = OptionOr(options.brightness[c], 0);
      job.contrast[c] = OptionOr(options.contrast[c], 0);
    }
    job.soften = options.soften;
    job.sharpen = options.sharpen;
    job.edge_enhance = options.edge_enhance;
    job.avi_codec = OptionOr(options.avi_codec, 0x64697663);  // "cvid"
    job.avi_quality = options.avi_quality;
    job.avi_datarate = options.avi_datarate;
    job.avi_key_frame_rate = options.avi_key_frame_rate;
    job.hav_codec = OptionOr(options.hav_codec, 1);
    job.mpg_datarate = OptionOr(options.mpg_datarate, 600);
    job.progress_handler = options.progress_handler;
    // Only the pointer is kept, and RunPass reads save_backwards through it, so the options must
    // outlive the passes.
    job.options = &options;
    job.dither = options.dither;
    job.save_backwards = options.save_backwards;
    // Clamping comes after the defaults so that sizes taken from the pictures are limited too: 2
    // becomes 4 and 5000 becomes 4096.
    job.width = ClampInt(job.width, 4, 4096);
    job.height = ClampInt(job.height, 4, 4096);
    job.frame_rate = ClampReal(job.frame_rate, 0, 10000);
    if (!outName) return;
    // An .fli name overrides both the requested and the default size. This has to precede
    // FFMovieBpp, which is given the size.
    if (job.out_type == kFmtFLC && LowerCase(FileExtension(outName)) == ".fli") {
      job.width = 320;
      job.height = 200;
    }
    MviPreset(job.out_type, WriterPresets{job.avi_codec, job.avi_key_frame_rate, job.avi_quality,
                                          job.avi_datarate, job.hav_codec, job.mpg_datarate,
                                          job.ext.web, job.dither});
    // The depth returned here replaces the requested one and decides in Convert between one pass
    // and two.
    job.bpp = FFMovieBpp(job.out_type, job.width, job.height, job.bpp);
  });
}

// The filters write to spare and the two images are then exchanged, so the result is in frame on
// return and the old content of spare is lost. Resizing comes first, so the other steps work at
// output size. The three filters run only when their option is exactly 1.
void ApplyAdjustments(Qimg& frame, Qimg& spare, const QOutFileRec& job) {
  if (frame.width != job.width || frame.height != job.height) {
    ImgResample(frame, spare, job.width, job.height);
    ImgXchg(frame, spare);
  }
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

// Walks all pictures once. The palette pass feeds PalAdd and creates no movie; the other two kinds
// write each frame as it is produced.
void RunPass(QOutFileRec& job, int32_t kind) {
  MonName name("RunPass");
  Qimg frame{}, spare{};
  QMovie movie{};
  Monitored([&] {
    if (job.frame_count <= 0) Stop();
    int32_t code = kind == kPassPalette ? KIV_PROGRESS_PALETTE : KIV_PROGRESS_FRAME;
    ImgAlloc(frame, job.width, job.height, 24);
    ImgAlloc(spare, job.width, job.height, 24);
    if (kind != kPassPalette) MviCreate(movie, job.out_name, job.frame_rate, job.frame_count);
    bool forward = job.options->save_backwards == 0;
    int32_t count = static_cast<int32_t>(job.files.size());
    for (int32_t i = 0; i < count; ++i) {
      Notify(code, i + 1, job.frame_count);
      // Leaves the loop rather than the function, so the images are freed and a movie already
      // begun is closed.
      if (Driver().abort) break;
      std::string path;
      // Backwards only changes which file is read: with three files the indexes run 2, 1, 0 while
      // the reported progress still counts 1, 2, 3.
      int32_t id = SplitEntry(job.files[static_cast<size_t>(forward ? i : count - 1 - i)], path);
      ImgLoad(path, frame, id);
      ApplyAdjustments(frame, spare, job);
      // Frames for 8-bit output skip this conversion, because PalAdd and PalRemap take them as
      // they are.
      if (job.bpp != 8 && frame.bitsPerPixel != job.bpp) {
        ImgConvBpp(frame, spare, job.bpp);
        ImgXchg(frame, spare);
      }
      if (kind == kPassPalette) {
        PalAdd(frame);
      } else if (kind == kPassDirect) {
        MviImgSave(movie, frame);
      } else {
        // The remapped picture goes to spare, so spare is what gets saved here.
        PalRemap(frame, spare, job.dither == 1);
        MviImgSave(movie, spare);
      }
    }
    ImgFree(frame);
    ImgFree(spare);
    if (kind != kPassPalette) MviClose(movie);
  });
}

namespace {

const char* StatusFor(int result) {
  switch (result) {
    case KIV_OK: return "Finished successfully.";
    case KIV_NOTHING_TO_DO: return "Nothing to do (no input files).";
    case KIV_ABORTED: return "Aborted by user.";
    default: return "Undefined status.";
  }
}

// Steps inside the inner frame: masks, job, passes, timing.
void Convert(DriverState& d, const char* masks, const char* outName, double frameRate,
             const kiv_opt& options, Stopwatch& watch, int& result) {
  // The start notification has already gone out, so an abort made from the callback ends the work
  // before any search.
  if (d.abort) return;
  StartJob(d.job);
  ExpandMasks(d.job, masks ? masks : "");
  if (d.job.files.empty()) {
    // result is a reference and is set before Stop(), so ConvertOpt has the code however Convert
    // is left.
    result = KIV_NOTHING_TO_DO;
    Stop();
  }
  if (!outName) Raise(-1);
  SetUpJob(d.job, outName, options, frameRate);
  if (d.job.bpp == 8) {
    PalInit();
    PalBegin();
    RunPass(d.job, kPassPalette);
    // The palette can be reduced only after every picture has been added. An abort during the
    // first pass skips the reduction and the second pass, but PalDone still runs.
    if (!d.abort) {
      PalReduce(236);
      RunPass(d.job, kPassRemap);
    }
    PalDone();
  } else {
    RunPass(d.job, kPassDirect);
  }
  // An abort during a pass also comes through here, so such a run still gets a time.
  StopwatchStop(watch);
  d.elapsedMs = watch.milliseconds;
  d.timeText = TimeText(watch);
  EndJob(d.job);
}

}  // namespace

// Runs one conversion on the shared state and leaves status and timing there. An error takes
// precedence over an abort, and an abort over the code set by Convert.
int ConvertOpt(const char* masks, const char* outName, double frameRate, const kiv_opt& options,
               const ExtOptions& ext) {
  DriverState& d = Driver();
  d.status.clear();
  ReportClear();
  SetPictureLimit(ext.maxPictureBytes);
  d.job.ext = ext;
  int result = KIV_OK;
  MonitoredAbsorb([&] {
    // Cleared before the start notification, so a request left from an earlier run is dropped
    // while one made in the callback counts.
    d.abort = false;
    d.elapsedMs = 0;
    d.timeText.clear();
    Stopwatch watch;
    StopwatchStart(watch);
    d.callback = options.progress_handler;
    Notify(KIV_PROGRESS_START, 0, 0);
    MonEnterAbsorb();
    try {
      Convert(d, masks, outName, frameRate, options, watch, result);
    } catch (...) {
      // Catching here, inside the outer frame, lets the closing notification go out after a failed
      // conversion too.
      MonCatch();
    }
    Notify(KIV_PROGRESS_DONE, 0, 0);
    MonLeave();
    // Repeats the call at the end of Convert for the paths that leave it early.
    EndJob(d.job);
    if (ErrCode() != 0)
      result = KIV_ERROR;
    else if (d.abort)
      result = KIV_ABORTED;
    d.status = result == KIV_ERROR ? "Error: " + ErrLastText() : StatusFor(result);
  });
  return result;
}

}  // namespace kiv
