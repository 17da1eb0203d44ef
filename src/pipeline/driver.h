// The conversion driver: file masks to an ordered list of readable
// pictures, options to one job, and the passes that write the movie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/ext_options.h"
#include "image/fit.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "image/qimg.h"
#include "kiv131.h"
#include "platform/file_search.h"
#include "runtime/report.h"

namespace kiv {

class PaletteBuilder;

// One conversion job.
struct QOutFileRec {
  // Input frames in processing order: each entry is the file's path
  // followed by one character whose code is the file's format id.
  std::vector<std::string> files;
  // Entries that failed to load in a pass: left out of every later pass.
  std::vector<char> skipped;
  // The output file, never taken as an input.
  FileIdentity out_identity;
  // Inputs left out go to the conversion report (not for the dialog's
  // preview, which must not change the last conversion's report).
  bool reporting = false;
  int32_t max_width;
  int32_t max_height;
  InputShapes shapes;
  PlanarInputs planar_inputs;
  std::string out_name;
  int32_t out_type;
  int32_t width, height;
  int32_t fit;        // kFitStretch, kFitLetterbox or kFitCrop
  int32_t pad_color;  // 0xRRGGBB
  int32_t bpp;
  int32_t dither;
  int32_t threads;  // at least 1
  double frame_rate;
  int32_t frame_count;
  double gamma[3];  // red, green, blue
  int32_t brightness[3];
  int32_t contrast[3];
  int32_t soften, sharpen, edge_enhance;
  int32_t avi_codec, avi_quality, avi_datarate, avi_key_frame_rate;
  int32_t hav_codec;
  int32_t mpg_datarate;
  int32_t save_backwards;
  kiv_progress_proc* progress_handler;
  const kiv_opt* options;
  ExtOptions ext;
  WriterPresets presets;
  // The planar route: every frame reaches the writer as 12-bit planes
  // (qimg.h) of the range the writer takes. Set by SetUpJob.
  bool planar = false;
  bool planar_limited = false;
  // The decoded soundtrack (ext.sound), empty when none was asked for.
  SoundTrack sound;
};

// Passes.
enum : int32_t { kPassPalette = 1, kPassDirect = 2, kPassRemap = 3 };

class Conversion;

void StartJob(QOutFileRec& job);
void EndJob(QOutFileRec& job);
// Appends the decodable still pictures that the ";"-separated masks
// match. Files a wildcard matches that are not usable pictures (and the
// output, job.out_identity) are left out and named in the report; a file
// named without a wildcard that cannot be used ends the expansion with
// kErrInputUnreadable, its name and the reason. Failures only end the
// expansion (ErrCode() tells).
void ExpandMasks(QOutFileRec& job, const std::string& masks);
// Fills the job from the options, clamping every field as its setter
// would; without an out name no writer is prepared and the depth is not
// reconciled with a format. Refuses a frame rate of 0 or below or NaN
// (kErrFrameRate), an unknown output type (kErrOutputType), an output that
// is a folder, FIFO or device (kErrFileNotRegular) and more frames than the
// format holds (kErrMovieTooManyFrames).
void SetUpJob(QOutFileRec& job, const char* outName, const kiv_opt& options, double frameRate);
// Decodes the soundtrack the job asks for; refuses (kErrSound) a movie
// that holds none and (kErrMovieTooManyFrames) one that would hold its
// last frame past the format's frame limit.
void LoadSound(QOutFileRec& job, const std::string& outName);
// kErrFrameRate unless the rate is above 0 or NOT_SET.
void CheckFrameRate(double frameRate);
// Path and format id of a list entry; kNotSet for an empty entry.
int32_t SplitEntry(const std::string& entry, std::string& path);
// Fit to the frame, tone curves and filters, in that order; frame holds
// the result.
void ApplyAdjustments(Qimg& frame, Qimg& spare, const QOutFileRec& job);
// Whether the job's tone curves and filters leave every pixel as it is.
bool AdjustmentsKeepPixels(const QOutFileRec& job);
// One pass over the conversion's files; returns the number of frames it
// used. A file that fails to load is skipped (and named in the report) in
// this pass and every later one. The writing passes write the movie; a
// movie of no frames is discarded, leaving the output as it was. The
// palette pass counts into palette, the remap pass remaps through it.
int32_t RunPass(Conversion& conversion, int32_t kind, PaletteBuilder* palette = nullptr);
// Entries not skipped so far.
int32_t FramesLeft(const QOutFileRec& job);

// The status line of a conversion that ended without an error.
std::string StatusFor(int result, bool wrote, bool cancelled, const std::string& outName);
// All the inputs failed in a pass (the conversion was not stopped):
// kErrInputUnreadable naming the first.
void CheckSomethingLeft(const QOutFileRec& job, const std::string& outName);

}  // namespace kiv
