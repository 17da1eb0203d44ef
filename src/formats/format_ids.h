// Format ids of every file format the library knows.
#pragma once

#include <cstdint>

namespace kiv {

enum : int32_t {
  kFmtTGA = 1,
  kFmtPCX = 2,
  kFmtBMP = 3,
  kFmtGIF = 4,
  kFmtFLC = 5,
  kFmtAVI = 6,
  kFmtHAV = 7,
  kFmtJPEG = 8,
  kFmtPNG = 9,
  kFmtTIFF = 10,
  kFmtMPEG = 11,
  kFmtWAV = 12,
  kFmtSGI = 13,
  kFmtSUN = 14,
  kFmtPNM = 15,
  kFmtBAY = 16,
  // Written through libavformat; never read as frames.
  kFmtMP4 = 17,
  kFmtMOV = 18,
  kFmtMKV = 19,
  kFmtWEBM = 20,
  kFmtWEBP = 21,
  kFmtAPNG = 22,
};

// Movie formats: never taken as input pictures. GIF is written as a movie
// too, but a GIF is also a picture, so it is not one of them.
inline bool IsMovieFormat(int32_t id) {
  return id == kFmtFLC || id == kFmtAVI || id == kFmtHAV || id == kFmtMPEG ||
         (id >= kFmtMP4 && id <= kFmtAPNG);
}

}  // namespace kiv
