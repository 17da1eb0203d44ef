// What the movies written through libavformat hold (MP4, MOV, Matroska,
// WebM, APNG), read back through libavformat as ffprobe reads them; animated
// WebP, which libavformat does not take apart, through libwebp's demuxer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ff_info.h"

namespace kiv {

struct LavfAudioStream {
  std::string codec;  // libavcodec's name, e.g. "aac"
  int32_t channels;
  int32_t rate;     // samples per second
  double duration;  // seconds; 0 when unknown
};

struct LavfDescription {
  std::string container;  // the demuxer, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::string codec;      // e.g. "h264", "vp9", "webp"
  std::string profile;    // "" when the codec has none
  int32_t width;
  int32_t height;
  int64_t frames;   // video packets read (ffprobe's nb_read_packets)
  int32_t rateNum;  // the average frame rate as a rational; 0/0 when unknown
  int32_t rateDen;
  double duration;          // seconds of the video stream, from its packets' times
  std::string pixelFormat;  // e.g. "yuv420p"; "" when unknown
  // libavutil's names of the colour signalling; "" when not stated.
  std::string range, matrix, primaries, transfer;
  int64_t bitRate;  // bits per second; 0 when unknown
  bool decodable;   // kiv frames can decode the video
  int32_t loop;     // WebP: plays this many times, 0 forever; -1 elsewhere
  std::vector<LavfAudioStream> audio;
};

// False with a reason when the file cannot be opened or holds no video.
// WebP is recognised by its RIFF signature, the rest by libavformat.
bool DescribeLavf(const std::string& path, LavfDescription& out, std::string& reason);

// True when the file starts as a WebP file does ("RIFF", size, "WEBP").
bool IsWebPFile(const std::string& path);
// The whole of a WebP file, which libwebp takes apart in memory; false with
// a reason when it cannot be read or is larger than the picture limit.
bool ReadWebPFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason);

// The information routine of the MP4, MOV, MKV, WebM, WebP and APNG types;
// raises 9006 with the reason when the file cannot be read.
void LavfInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
