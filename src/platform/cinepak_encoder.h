// A Cinepak ("cvid") encoder: each frame is cut into horizontal strips of
// 4x4 blocks; a block is one V1 vector (a 2x2 picture upsampled twice) or
// four V4 vectors, each an index into the strip's 256-entry codebook of
// 2x2 luma + one chroma pair. Key frames send whole codebooks; inter frames
// skip unchanged blocks and replace only the codebook entries worth their
// bytes. Codebooks are trained by a median cut and a few k-means passes on
// a subsample of the blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kiv {

struct CinepakSettings {
  int32_t width = 0;
  int32_t height = 0;
  int32_t quality = -1;       // 0..10000, -1: the encoder's default
  int32_t bytesPerFrame = 0;  // data-rate target steering the quality; 0 = none
};

class CinepakEncoder {
 public:
  // Frames the format can carry: sides of 1..65535 whose worst-case frame
  // fits the 24-bit frame length.
  static bool Supports(int32_t width, int32_t height);
  // Null when the size is not supported.
  static std::unique_ptr<CinepakEncoder> Create(const CinepakSettings& settings);
  ~CinepakEncoder();

  // Compresses one frame of top-down RGB24 rows, stride bytes apart. The
  // first frame is always a key frame. The bytes (one AVI "00dc" chunk)
  // stay valid until the next call.
  std::span<const uint8_t> Encode(const uint8_t* rgb, ptrdiff_t stride, bool key);

  struct State;

 private:
  explicit CinepakEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kiv
