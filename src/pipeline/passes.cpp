// The passes over a conversion's frames: the palette pass and the passes
// that write the movie.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/movie_target.h"
#include "formats/sound/sound_source.h"
#include "image/convert.h"
#include "image/palette.h"
#include "kiv131.h"
#include "pipeline/conversion.h"
#include "pipeline/driver.h"
#include "pipeline/frame_pool.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {

int32_t FramesLeft(const QOutFileRec& job) {
  return static_cast<int32_t>(std::count(job.skipped.begin(), job.skipped.end(), 0));
}

namespace {

bool IsResourceFailure(int32_t code) { return code >= kErrMemory && code < kErrFile; }

// Loads entry index into frame. A picture that cannot be read is left out
// of the movie and named in the report, and stays out of later passes so
// that the palette and the frames agree. Running out of memory is no fault
// of the picture: it ends the conversion, naming the file.
// Every frame is stretched to the movie's size: a reader may decode
// smaller, down to that size, for less work. Planar frames only for the
// movie's own frames.
LoadWanted WantedBy(const QOutFileRec& job, int32_t kind) {
  return LoadWanted{job.width, job.height, job.planar && kind == kPassDirect};
}

bool LoadFrame(QOutFileRec& job, size_t index, Qimg& frame, int32_t kind) {
  if (job.skipped[index]) return false;
  std::string path;
  int32_t id = SplitEntry(job.files[index], path);
  MonitoredAbsorb([&] { ImgLoad(path, frame, id, WantedBy(job, kind)); });
  int32_t code = ErrCode();
  if (code == 0) return true;
  if (IsResourceFailure(code)) RaiseWith(code, path);
  ReportSkipped(path, ErrLastText());
  job.skipped[index] = 1;
  return false;
}

// A frame as a worker left it for the pass thread.
struct Prepared {
  Qimg frame;
  bool skipped = false;  // left out in an earlier pass
  int32_t loadCode = 0;  // the load failed; text is its message
  int32_t code = 0;      // the load went well, what followed failed; text is the detail
  std::string path, text;
};

// The work on a loaded picture before it is handed to the writer or the
// palette: what the sequential loop does between load and save.
void Prepare(Qimg& frame, Qimg& spare, const QOutFileRec& job, int32_t kind, PaletteBuilder* palette) {
  if (WantedBy(job, kind).planar) {
    // Planes in the writer's range; a picture that did not load as planes
    // (it changed since the job described it) is made into them here. The
    // loader gives planes only at the movie's size.
    if (frame.bitsPerPixel != 12) {
      ApplyAdjustments(frame, spare, job);
      ImgToPlanar(frame, spare, job.planar_limited);
      ImgXchg(frame, spare);
    }
    ImgPlanarRange(frame, job.planar_limited);
    return;
  }
  ApplyAdjustments(frame, spare, job);
  if (job.bpp != 8 && frame.bitsPerPixel != job.bpp) {
    ImgConvBpp(frame, spare, job.bpp);
    ImgXchg(frame, spare);
  }
  if (kind == kPassRemap) {
    palette->remap(frame, spare, job.dither == 1);
    ImgXchg(frame, spare);
  }
}

// On a worker: loads and prepares entry index into p, and counts its
// colours into the tally of a palette pass. Nothing is reported here: the
// pass thread reports in frame order. The pass thread takes every frame a
// worker began, so the tally counts the frames one thread would.
void PrepareEntry(const QOutFileRec& job, size_t index, Prepared& p, Qimg& spare, int32_t kind,
                  PaletteBuilder* palette, PaletteTally* tally) {
  p.skipped = job.skipped[index] != 0;
  p.loadCode = p.code = 0;
  p.path.clear();
  p.text.clear();
  if (p.skipped) return;
  int32_t outer = CodeOf([&] {
    int32_t id = SplitEntry(job.files[index], p.path);
    p.loadCode = CodeOf([&] { ImgLoad(p.path, p.frame, id, WantedBy(job, kind)); });
    if (p.loadCode != 0) {
      p.text = ErrLastText();
      return;
    }
    p.code = CodeOf([&] {
      Prepare(p.frame, spare, job, kind, palette);
      if (tally) tally->add(p.frame);
    });
    // The foreign-exception codes keep their whole text in the thread's state.
    if (p.code != 0) p.text = p.code <= kErrExternal2 ? ErrText(p.code) : ErrDetail();
  });
  if (outer != 0 && p.loadCode == 0 && p.code == 0) p.code = outer;
}

// A worker's failure after the load, raised again on the pass thread.
[[noreturn]] void RaiseAgain(int32_t code, const std::string& text) {
  if (code <= kErrExternal2) {
    ErrExternal(text);
    Raise(kErrExternal);
  }
  RaiseWith(code, text);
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

int32_t RunPass(Conversion& conversion, int32_t kind, PaletteBuilder* palette) {
  MonName name("RunPass");
  QOutFileRec& job = conversion.job();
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
      auto entryOf = [&](int64_t i) { return static_cast<size_t>(forward ? i : count - 1 - i); };
      // More loaders than cores only cost memory: each holds two frames.
      // Past a budget of frames at the movie's size, more loaders made a
      // long movie hold more than a short one (whose frames are all under
      // way at once) without making it faster: 1080p gets ten.
      constexpr int64_t kLoaderFrameBytes = 64 << 20;
      const int64_t frameBytes = std::max<int64_t>(1, int64_t{job.width} * job.height * 3);
      const auto byMemory = static_cast<int32_t>(std::clamp<int64_t>(kLoaderFrameBytes / frameBytes, 2, 256));
      const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
      const int32_t workers = std::min({job.threads, count, cores, byMemory});
      if (workers <= 1) {
        for (int32_t i = 0; i < count; ++i) {
          conversion.notify(code, i + 1, job.frame_count);
          if (conversion.aborted()) break;
          if (!LoadFrame(job, entryOf(i), frame, kind)) continue;
          Prepare(frame, spare, job, kind, palette);
          if (kind == kPassPalette) {
            palette->add(frame);
          } else {
            if (holding) ImgCopy(frame, held);
            MviImgSave(movie, frame);
          }
          used += 1;
        }
      } else {
        // Loads and adjustments on the workers, two frames ahead each;
        // the palette, the writer, the report and the progress calls stay
        // on this thread, in frame order. A frame is loaded only after its
        // progress call, as on one thread: the callback may still change
        // or stop what comes next.
        // Two frames more than workers keep them busy; more would only
        // make a long movie hold more memory than a short one.
        std::vector<Prepared> slots(static_cast<size_t>(workers + 2));
        std::vector<Qimg> spares(static_cast<size_t>(workers));
        for (Prepared& p : slots) ImgAlloc(p.frame, job.width, job.height, 24);
        for (Qimg& s : spares) ImgAlloc(s, job.width, job.height, 24);
        const int32_t window = static_cast<int32_t>(slots.size());
        // The colours are counted on the workers, into a few partial
        // palettes gathered at the end.
        std::unique_ptr<PaletteTally> tally;
        if (kind == kPassPalette) tally = std::make_unique<PaletteTally>(std::min(workers, 4));
        FramePool pool(conversion.context(), workers, window, count,
                       [&](int64_t item, int32_t slot, int32_t worker) {
                         PrepareEntry(job, entryOf(item), slots[static_cast<size_t>(slot)],
                                      spares[static_cast<size_t>(worker)], kind, palette, tally.get());
                       });
        int32_t notified = 0;  // frames announced and handed to the workers
        bool stopped = false;
        for (int32_t i = 0; i < count; ++i) {
          while (!stopped && notified < count && notified < i + window) {
            conversion.notify(code, notified + 1, job.frame_count);
            if (conversion.aborted()) {
              stopped = true;
              break;
            }
            pool.allow(++notified);
          }
          if (i >= notified || !pool.take(i)) break;
          Prepared& p = slots[static_cast<size_t>(pool.slotOf(i))];
          if (p.loadCode != 0) {
            if (IsResourceFailure(p.loadCode)) RaiseWith(p.loadCode, p.path);
            ReportSkipped(p.path, p.text);
            job.skipped[entryOf(i)] = 1;
          } else if (p.code != 0) {
            RaiseAgain(p.code, p.text);
          } else if (!p.skipped) {
            if (holding) ImgCopy(p.frame, held);
            if (kind != kPassPalette) MviImgSave(movie, p.frame);
            used += 1;
          }
          pool.giveBack(i);
        }
        if (tally) tally->gather(*palette);
      }
      // The last frame again until the sound ends; a copy each time, since
      // a writer may change or take the picture it saves.
      for (int64_t n = used > 0 ? holdTarget - used : 0; n > 0 && !conversion.aborted(); --n) {
        ImgCopy(held, frame);
        MviImgSave(movie, frame);
      }
      ImgFree(held);
      ImgFree(frame);
      ImgFree(spare);
      if (kind == kPassPalette) return;
      // Nothing written (stopped at once, or no picture could be read) or
      // nothing to keep: the output stays as it was.
      if (used == 0 || conversion.cancelled()) {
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
  return conversion.cancelled() ? 0 : used;
}

}  // namespace kiv
