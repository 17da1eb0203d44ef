// MPEG-1 and MPEG-2 writer over the MPEG encoder library
// (platform/mpeg_encoder.h). ".m2v" gives MPEG-2, every other name MPEG-1.
//
// The encoder asks for pictures by number through GetImgPtr_, which answers
// from a process-wide ring of the three most recent frames; so only one MPEG
// file can be written at a time.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/movie.h"
#include "image/qimg.h"

namespace kiv {

constexpr int kMPGPathSize = 4096;

// One MPEG file being written; zero-filled by MPGCreate and MPGClose.
struct QMPGFile {
  int32_t width;  // set when the encoder is created (first frame)
  int32_t height;
  int32_t bytesPerPixel;  // 3 once the encoder is created
  int32_t bitsPerPixel;   // 24 once the encoder is created
  int32_t frames;         // frames the movie will have
  int32_t frameIndex;     // frames saved so far: the number of the next one
  int32_t rateCode;       // MPEG frame-rate code 0..8
  int32_t version;        // 1: MPEG-1, 2: MPEG-2
  bool writable;          // frames > 0 at create
  bool created;           // the encoder exists
  char path[kMPGPathSize];
  double pictureRate;       // pictures per second the movie shows
  double framesPerPicture;  // coded frames of rateCode per picture, >= 1
  const SoundTrack* sound;  // the soundtrack, or null
};
static_assert(std::is_trivially_copyable_v<QMPGFile>);

// Nominal frames per second of an MPEG frame-rate code (0 stands for 0.0);
// 0.0 for codes outside 0..8.
double MPGNominalRate(int32_t code);

// Sets the bit rate to kbytesPerSecond * 8192 unless the argument is
// kNotSet; returns the data rate in force, in KB/s.
int32_t MPGSetDataRate(int32_t kbytesPerSecond);

// fps is rewritten with the rate the pictures will come at: unchanged when
// repeating pictures at a rate code keeps it (exactly, or on average), 60
// for faster rates.
void MPGCreate(QMPGFile& mpg, const std::string& path, double& fps, int32_t frames);
void MPGSave(QMPGFile& mpg, Qimg& image);
void MPGClose(QMPGFile& mpg);

// The encoder's image callback: pixels of the ring slot holding frameNumber.
// 9004 when the ring does not hold it.
void GetImgPtr_(int32_t frameNumber, uint8_t** pixels);

// The row of the movie switchboard.
void MPGMovieCreate(void* state, const std::string& path, double& fps, int32_t frames);
void MPGMovieSave(void* state, Qimg& image);
void MPGMovieClose(void* state);
QMovieView MPGMovieView(const void* state);
void MPGMoviePreset(const WriterPresets& presets);
// MP2 beside the video of a program stream.
void MPGMovieSound(void* state, const SoundTrack& track);

}  // namespace kiv
