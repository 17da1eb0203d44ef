// What is known about a file: filled by each format's information routine
// through FFInfo, and summarised by UniInfo.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wave_format.h"

namespace kiv {

struct QFFInfoVideo {
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;  // as stored
  int32_t bitsPerPixel;   // as the library loads it
  int32_t frames;         // 1 for a still image
  double duration;        // frames / fps; set by UniInfo
  int32_t dataSize;       // width * height * bytesPerPixel * frames; UniInfo
  double fps;
  std::string codecName;  // "None" unless the reader names one
  bool present;           // the file holds a picture
  bool decodable;         // the library's reader can load this variant
  bool planar = false;    // loads as 4:2:0 planes of this size when asked (LoadWanted)
};

struct QFFInfoAudio {
  WAVEFORMATEX fileFormat;  // as stored in the file
  WAVEFORMATEX pcmFormat;   // the PCM the library delivers
  int32_t samples;          // length in PCM sample frames
  double duration;          // samples / rate; set by UniInfo
  int32_t dataSize;         // samples * block align; set by UniInfo
  double rate;              // set by UniInfo from pcmFormat
  int32_t channels;
  int32_t bits;
  int32_t blockAlign;
  std::string codecName;  // "None" unless the reader names one
  bool present;
  bool decodable;
};

struct QFFInfo {
  int32_t type;
  int32_t fileSize;
  QFFInfoVideo video;
  QFFInfoAudio audio;
};

struct QUniInfo {
  int32_t type;
  int32_t kind;  // see FFKind
  std::string path;
  int32_t fileSize;
  QFFInfoVideo video;
  QFFInfoAudio audio;
};

// All fields zero, both codec names "None".
void ClearFFInfo(QFFInfo& info);

}  // namespace kiv
