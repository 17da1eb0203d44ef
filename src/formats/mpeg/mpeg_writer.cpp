#include "formats/mpeg/mpeg_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_ids.h"
#include "formats/save_depth.h"
#include "formats/mpeg/mpeg_encoder.h"
#include "runtime/paths.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

// Nominal rates of the MPEG frame-rate codes; code 0 stands for 0.0.
constexpr double kRates[9] = {0.0,  24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001,
                              30.0, 50.0,           60000.0 / 1001, 60.0};
constexpr int kRingSlots = 3;
constexpr int32_t kDefaultDataRate = 600;  // KB/s, preset at library load

struct RingSlot {
  Qimg image;
  int32_t frame;  // -1: empty
};

// The three most recent frames, from which the encoder fetches pictures.
struct Ring {
  RingSlot slots[kRingSlots];
  int32_t fill;
  int32_t current;  // the slot the encoder fetched last
  bool fetched;     // the encoder fetched a picture since this was cleared
};

struct MPGState {
  MPGParams params;
  Ring ring;
  std::string path;  // of the movie being encoded
};

MPGState& S() {
  static MPGState state{{0, 0, 0, 0, 0, kDefaultDataRate * 8192.0}, {}, ""};
  return state;
}

void MPGEncError_(const char* message) {
  // A file the encoder could not write: the file and the system's reason.
  if (int error = MPEGEncFileErrno(); error != 0)
    RaiseWith(kErrFileWrite, FileShownName(S().path) + ": " + std::strerror(error));
  ErrExternal(message ? message : "");
}

// Codes whose rates are whole numbers.
constexpr int32_t kWholeCodes[] = {2, 3, 5, 6, 8};
// How close a rate must come to count as the same.
constexpr double kSameRate = 1e-5;

struct Timing {
  int32_t code;
  double framesPerPicture;
  double fps;  // the rate the pictures come at
};

// How pictures at fps are coded. MPEG-1 has nothing but the eight rate
// codes, and MPEG-2's rate extension reaches neither below 0.75 fps nor
// every decoder, so pictures are repeated instead: the slowest code that a
// whole number of repeats makes exactly fps (15 fps is 30 with every
// picture twice, 0.5 fps is 24 with every picture 48 times); else the
// slowest whole-numbered code at or above fps with repeats spread evenly,
// so that the length still holds; above 60 fps nothing can, and the
// pictures come at 60.
Timing Timing_(double fps) {
  if (!(fps > 0)) return {0, 1.0, 0.0};
  if (fps > kRates[8]) return {8, 1.0, kRates[8]};
  for (int32_t code = 1; code <= 8; ++code) {
    double repeats = std::round(kRates[code] / fps);
    if (repeats >= 1 && std::abs(kRates[code] / repeats - fps) <= kSameRate * fps)
      return {code, repeats, kRates[code] / repeats};
  }
  for (int32_t code : kWholeCodes)
    if (kRates[code] >= fps) return {code, kRates[code] / fps, fps};
  return {8, 1.0, kRates[8]};
}

std::string RateText(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", fps);
  return text;
}

void ReportTiming(double asked, const Timing& t) {
  if (asked > kRates[8])
    ReportWarning("MPEG: " + RateText(asked) + " fps is above the 60 fps MPEG codes; the movie plays at 60 fps");
  else if (std::round(t.framesPerPicture) != t.framesPerPicture)
    ReportWarning("MPEG: " + RateText(asked) + " fps is no whole part of a rate MPEG codes; stored at " +
                  RateText(kRates[t.code]) + " fps with each picture repeated " +
                  std::to_string(static_cast<int64_t>(t.framesPerPicture)) + " or " +
                  std::to_string(static_cast<int64_t>(t.framesPerPicture) + 1) +
                  " times, the length kept");
}

// Pictures MPEG cannot code at their own size.
void ReportCodedSize(int32_t width, int32_t height) {
  int32_t w = MPEGCodedSide(width), h = MPEGCodedSide(height);
  if (w == width && h == height) return;
  std::string how;
  if (w > width || h > height) how = "the last column or row repeated";
  if (w < width || h < height) how += std::string(how.empty() ? "" : ", ") + "scaled to the largest side MPEG codes";
  ReportWarning("MPEG: " + std::to_string(width) + " x " + std::to_string(height) + " pictures stored as " +
                std::to_string(w) + " x " + std::to_string(h) + " (" + how + ")");
}

// Below the least rate it holds constant, the encoder only aims at the rate.
void ReportDataRate(double bitRate, int32_t width, int32_t height) {
  double least = MPEGMinBitRate(width, height);
  if (!(bitRate >= 1.0) || bitRate >= least) return;
  ReportWarning("MPEG: " + RateText(bitRate / 8192) + " KB/s is below the " +
                RateText(least / 8192) + " KB/s that " + std::to_string(width) + " x " +
                std::to_string(height) +
                " pictures may need; the rate is a ceiling the pictures may exceed");
}

void EmptySlot_(RingSlot& slot) {
  ImgFree(slot.image);
  slot.frame = -1;
}

void EmptyRing_() {
  Ring& r = S().ring;
  for (RingSlot& slot : r.slots) EmptySlot_(slot);
  r.fill = 0;
  r.current = 0;
  r.fetched = false;
}

void CreateEncoder_(QMPGFile& mpg, const Qimg& frame) {
  MPGParams& p = S().params;
  p.frames = mpg.frames;
  p.mpeg1 = mpg.version == 1 ? 1 : 0;
  p.width = frame.width;
  p.height = frame.height;
  p.rateCode = mpg.rateCode;
  ReportCodedSize(frame.width, frame.height);
  MPEGSoundSet(mpg.sound, mpg.pictureRate);
  ReportDataRate(p.bitRate, frame.width, frame.height);
  S().path = mpg.path;
  if (CreateMPEGRepeating(mpg.path, &p, mpg.framesPerPicture) == 0) {
    // The create message names the last file.
    LastFNameRestore(S().path);
    if (int error = MPEGEncFileErrno(); error != 0) RaiseErrno(kErrFileCreate, error);
    Raise(kErrMovieOpen);
  }
  mpg.width = frame.width;
  mpg.height = frame.height;
  mpg.bytesPerPixel = 3;
  mpg.bitsPerPixel = 24;
  mpg.created = true;
}

void RingCopy_(const Qimg& frame, RingSlot& slot, int32_t number) {
  bool fresh = slot.image.data == nullptr;
  ImgCopy(frame, slot.image);
  if (fresh) ImgName(slot.image, "MPGSave", "ring");
  slot.frame = number;
}

// Has the encoder take one frame; a call that fetched nothing means the
// encoder is gone, and the frame in its slot would be lost.
void PutFrame_() {
  Ring& r = S().ring;
  r.fetched = false;
  PutMPEGFrame();
  if (!r.fetched) Raise(kErrMovieCompress);
}

void RingPut_(const Qimg& frame, int32_t number) {
  Ring& r = S().ring;
  if (r.fill < kRingSlots) {
    RingCopy_(frame, r.slots[r.fill], number);
    r.fill += 1;
    return;
  }
  PutFrame_();
  RingCopy_(frame, r.slots[r.current], number);
}

struct Failure {
  int32_t code;
  std::string detail;
};

template <class Step>
Failure AbsorbedStep_(Step step) {
  MonitoredAbsorb(step);
  return {ErrCode(), ErrDetail()};
}

// The encoder takes the frames still waiting, then completes the file; the
// ring is freed whatever happens. Returns the first failure.
Failure Flush_() {
  Ring& r = S().ring;
  Failure failure{};
  for (int i = 0; i < r.fill && failure.code == 0; ++i) failure = AbsorbedStep_(PutFrame_);
  Failure closing = AbsorbedStep_(CloseMPEGEnc);
  if (failure.code == 0) failure = closing;
  EmptyRing_();
  CloseMPEGEnc();
  return failure;
}

}  // namespace

int32_t MPGSetDataRate(int32_t kbytesPerSecond) {
  MPGParams& p = S().params;
  // A 64-bit product: rates from 256 MB/s up do not wrap to negative ones.
  if (kbytesPerSecond != kNotSet)
    p.bitRate = static_cast<double>(static_cast<int64_t>(kbytesPerSecond) * 8192);
  return static_cast<int32_t>(RoundEven(p.bitRate / 8192));
}

void MPGCreate(QMPGFile& mpg, const std::string& path, double& fps, int32_t frames) {
  MonName name("MPGCreate");
  Monitored([&] {
    std::memset(&mpg, 0, sizeof mpg);
    FDelete(path);
    EncErrorFuncSet(MPGEncError_);
    GetImgPtrFuncSet(GetImgPtr_);
    if (frames <= 0) return;
    // A cut name would write some other file.
    if (path.size() >= sizeof mpg.path) Raise(kErrMovieOpen);
    mpg.frames = frames;
    mpg.writable = true;
    std::memcpy(mpg.path, path.c_str(), path.size() + 1);
    mpg.version = LowerCase(FileExtension(path)) == ".m2v" ? 2 : 1;
    Timing timing = Timing_(fps);
    ReportTiming(fps, timing);
    mpg.rateCode = timing.code;
    mpg.framesPerPicture = timing.framesPerPicture;
    mpg.pictureRate = fps = timing.fps;
    EmptyRing_();
  });
}

void MPGSave(QMPGFile& mpg, Qimg& image) {
  MonName name("MPGSave");
  Monitored([&] {
    if (!mpg.writable) Stop();
    QSaveFrame frame;
    FFSaveFrame(kFmtMPEG, frame, image);
    const Qimg& f = *frame.image;
    if (!mpg.created)
      CreateEncoder_(mpg, f);
    else if (f.width != mpg.width || f.height != mpg.height)
      Raise(kErrMovieCompress);  // the encoder reads pictures of its first size
    RingPut_(f, mpg.frameIndex);
    mpg.frameIndex += 1;
    FFSaveFrameDone(frame);
  });
}

void MPGClose(QMPGFile& mpg) {
  MonName name("MPGClose");
  Monitored([&] {
    Failure failure = mpg.created ? Flush_() : Failure{};
    std::memset(&mpg, 0, sizeof mpg);
    if (failure.code != 0) RaiseWith(failure.code, failure.detail);
  });
}

void GetImgPtr_(int32_t frameNumber, uint8_t** pixels) {
  MonName name("GetImgPtr_");
  Monitored([&] {
    Ring& r = S().ring;
    for (int i = 0; i < kRingSlots; ++i) {
      if (r.slots[i].frame == frameNumber && r.slots[i].image.data) {
        r.current = i;
        r.fetched = true;
        *pixels = r.slots[i].image.data;
        return;
      }
    }
    Raise(kErrMovieCompress);
  });
}

void MPGMovieCreate(void* state, const std::string& path, double& fps, int32_t frames) {
  MPGCreate(*static_cast<QMPGFile*>(state), path, fps, frames);
}

void MPGMovieSave(void* state, Qimg& image) { MPGSave(*static_cast<QMPGFile*>(state), image); }

void MPGMovieClose(void* state) { MPGClose(*static_cast<QMPGFile*>(state)); }

QMovieView MPGMovieView(const void* state) {
  const QMPGFile& mpg = *static_cast<const QMPGFile*>(state);
  return {mpg.width,  mpg.height,   mpg.bytesPerPixel,
          mpg.bitsPerPixel, mpg.frames, mpg.pictureRate,
          mpg.frameIndex,   mpg.writable};
}

void MPGMovieSound(void* state, const SoundTrack& track) {
  static_cast<QMPGFile*>(state)->sound = &track;
}

void MPGMoviePreset(const WriterPresets& presets) { MPGSetDataRate(presets.mpgDataRate); }

double MPGNominalRate(int32_t code) { return code >= 0 && code <= 8 ? kRates[code] : 0.0; }

}  // namespace kiv
