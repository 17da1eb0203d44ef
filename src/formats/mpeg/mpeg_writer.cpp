#include "formats/mpeg/mpeg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_ids.h"
#include "formats/save_depth.h"
#include "image/convert.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/paths.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

// Nominal rates of the MPEG frame-rate codes; code 0 stands for 0.0.
constexpr double kRates[9] = {0.0,  24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001,
                              30.0, 50.0,           60000.0 / 1001, 60.0};
// The system's path limit: longer names are refused before the encoder
// starts.
constexpr size_t kPathSize = 4096;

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

// A 64-bit product: rates from 256 MB/s up do not wrap to negative ones.
double BitRate(int32_t kbytesPerSecond) {
  int32_t rate = kbytesPerSecond == kNotSet ? kMpegDefaultDataRate : kbytesPerSecond;
  return static_cast<double>(static_cast<int64_t>(rate) * 8192);
}

}  // namespace

MpegWriter::MpegWriter(const WriterPresets& presets)
    : bitRate_(BitRate(presets.mpgDataRate)),
      threads_(std::max(presets.threads, 1)),
      encoder_([this](const std::string& message) { encoderFailed(message); },
               [this](int32_t frameNumber) { return picture(frameNumber); }) {}

int32_t MpegWriter::dataRate() const { return static_cast<int32_t>(RoundEven(bitRate_ / 8192)); }

void MpegWriter::encoderFailed(const std::string& message) const {
  // A file the encoder could not write: the file and the system's reason.
  if (int error = encoder_.fileErrno(); error != 0)
    RaiseWith(kErrFileWrite, FileShownName(mpg_.path) + ": " + std::strerror(error));
  ErrExternal(message);
}

void MpegWriter::emptyRing() {
  for (RingSlot& slot : ring_) slot = RingSlot{};
  fill_ = 0;
  current_ = 0;
  fetched_ = false;
}

void MpegWriter::createEncoder(const Qimg& frame) {
  MPGParams p;
  p.frames = mpg_.frames;
  p.mpeg1 = mpg_.version == 1 ? 1 : 0;
  p.width = frame.width;
  p.height = frame.height;
  p.rateCode = mpg_.rateCode;
  p.bitRate = bitRate_;
  p.framesPerPicture = mpg_.framesPerPicture;
  p.sound = mpg_.sound;
  p.pictureRate = mpg_.pictureRate;
  p.threads = threads_;
  p.planar = frame.bitsPerPixel == 12;
  ReportCodedSize(frame.width, frame.height);
  ReportDataRate(p.bitRate, frame.width, frame.height);
  if (!encoder_.create(mpg_.path, p)) {
    // The create message names the last file.
    LastFNameRestore(mpg_.path);
    if (int error = encoder_.fileErrno(); error != 0) RaiseErrno(kErrFileCreate, error);
    Raise(kErrMovieOpen);
  }
  mpg_.width = frame.width;
  mpg_.height = frame.height;
  mpg_.bytesPerPixel = 3;
  mpg_.bitsPerPixel = 24;
  mpg_.planar = p.planar;
  mpg_.created = true;
}

// Has the encoder take one frame; a call that fetched nothing means the
// encoder is gone, and the frame in its slot would be lost.
void MpegWriter::putFrame() {
  fetched_ = false;
  encoder_.put();
  if (!fetched_) Raise(kErrMovieCompress);
}

void MpegWriter::ringPut(Qimg& frame, int32_t number) {
  RingSlot* slot = &ring_[current_];
  if (fill_ < kRingSlots) {
    slot = &ring_[fill_];
    fill_ += 1;
  } else {
    putFrame();
    slot = &ring_[current_];
  }
  // The ring takes the caller's pixels and gives back the old picture of
  // its slot; pixels the caller only lent are copied.
  if (frame.externalData) {
    const bool fresh = slot->image.data == nullptr;
    ImgCopy(frame, slot->image);
    if (fresh) ImgName(slot->image, "MPGSave", "ring");
  } else {
    ImgXchg(frame, slot->image);
  }
  slot->frame = number;
}

// The encoder takes the frames still waiting, then completes the file; the
// ring is emptied whatever happens. Returns the first failure.
MpegWriter::Failure MpegWriter::flush() {
  Failure failure{};
  for (int i = 0; i < fill_ && failure.code == 0; ++i) {
    int32_t code = CodeOf([&] { putFrame(); });
    failure = {code, ErrDetail()};
  }
  int32_t code = CodeOf([&] { encoder_.close(); });
  if (failure.code == 0) failure = {code, ErrDetail()};
  emptyRing();
  return failure;
}

void MpegWriter::create(const std::string& path, double& fps, int32_t frames) {
  MonName name("MPGCreate");
  Monitored([&] {
    mpg_ = MpegMovie{};
    FDelete(path);
    if (frames <= 0) return;
    if (path.size() >= kPathSize) Raise(kErrMovieOpen);
    mpg_.frames = frames;
    mpg_.writable = true;
    mpg_.path = path;
    mpg_.version = LowerCase(FileExtension(path)) == ".m2v" ? 2 : 1;
    Timing timing = Timing_(fps);
    ReportTiming(fps, timing);
    mpg_.rateCode = timing.code;
    mpg_.framesPerPicture = timing.framesPerPicture;
    mpg_.pictureRate = fps = timing.fps;
    emptyRing();
  });
}

void MpegWriter::save(Qimg& image) {
  MonName name("MPGSave");
  Monitored([&] {
    if (!mpg_.writable) Stop();
    QSaveFrame frame;
    FFSaveFrame(kFmtMPEG, frame, image, takesPlanes());
    Qimg& f = *frame.image;
    // The encoder takes planes at limited range, as MPEG codes them.
    if (f.bitsPerPixel == 12) ImgPlanarRange(f, true);
    if (!mpg_.created)
      createEncoder(f);
    else if (f.width != mpg_.width || f.height != mpg_.height ||
             (f.bitsPerPixel == 12) != mpg_.planar)
      Raise(kErrMovieCompress);  // the encoder reads pictures of its first size and form
    ringPut(f, mpg_.frameIndex);
    mpg_.frameIndex += 1;
    FFSaveFrameDone(frame);
  });
}

void MpegWriter::close() {
  MonName name("MPGClose");
  Monitored([&] {
    Failure failure = mpg_.created ? flush() : Failure{};
    mpg_ = MpegMovie{};
    if (failure.code != 0) RaiseWith(failure.code, failure.detail);
  });
}

const uint8_t* MpegWriter::picture(int32_t frameNumber) {
  MonName name("MPGPicture");
  const uint8_t* pixels = nullptr;
  Monitored([&] {
    for (int i = 0; i < kRingSlots; ++i) {
      if (ring_[i].frame == frameNumber && ring_[i].image.data) {
        current_ = i;
        fetched_ = true;
        pixels = ring_[i].image.data;
        return;
      }
    }
    Raise(kErrMovieCompress);
  });
  return pixels;
}

QMovieView MpegWriter::view() const {
  return {mpg_.width,        mpg_.height, mpg_.bytesPerPixel, mpg_.bitsPerPixel,
          mpg_.frames,       mpg_.pictureRate, mpg_.frameIndex, mpg_.writable};
}

void MpegWriter::sound(const SoundTrack& track) { mpg_.sound = &track; }

double MPGNominalRate(int32_t code) { return code >= 0 && code <= 8 ? kRates[code] : 0.0; }

}  // namespace kiv
