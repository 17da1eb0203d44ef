// Settings of the outputs added for the web and for phones: the movies
// libavformat writes (MP4, MOV, Matroska, WebM, WebP, APNG) and our GIF.
// Resolved from the host's kiv_options; every field already clamped.
#pragma once

#include <cstdint>

namespace kiv {

// Video codec choice; the values are those of KIV_CODEC_* in kiv131.h.
enum : int32_t {
  kCodecDefault = 0,  // H.264, or VP9 for WebM
  kCodecH264 = 1,
  kCodecH265 = 2,
  kCodecVP9 = 3,
  kCodecAV1 = 4,
};

struct WebPresets {
  int32_t codec = kCodecDefault;
  int32_t crf = -1;          // constant quality 0..63; -1: the encoder's default
  int32_t bitRate = 0;       // kbit/s; 0: constant quality
  int32_t keyInterval = 0;   // frames between key frames; 0: the encoder's default
  bool chroma444 = false;    // 4:4:4 instead of 4:2:0
  int32_t loopCount = 0;     // GIF, WebP, APNG plays; 0: forever
  bool framePalette = false; // GIF: a palette per frame
  bool webpLossless = false;
  int32_t webpQuality = 75;  // lossy WebP 0..100
};

}  // namespace kiv
