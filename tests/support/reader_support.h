// Helpers for reader tests: generated netpbm sources with known samples,
// and the resources a failing load must leave as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/qimg.h"
#include "support/test_support.h"

namespace kiv::test {

// A picture as stored samples: 1 channel grey, 2 grey + alpha, 3 RGB,
// 4 RGB + alpha; maxval 1 .. 65535.
struct Samples {
  int width = 0;
  int height = 0;
  int channels = 0;
  int maxval = 255;
  std::vector<uint16_t> values;  // width * height * channels, top row first
};

// Random samples from a fixed seed; colours > 0 draws every pixel from that
// many random pixel values (for palette encoders).
Samples RandomSamples(int width, int height, int channels, int maxval, int colours,
                      unsigned seed);
// Writes a netpbm file: PGM or PPM without alpha, PAM with it.
void WritePam(const std::string& path, const Samples& samples);
// What an 8-bit reader delivers: colour channels only (grey repeated), 16-bit
// samples by their high byte, smaller maxvals (1, 3, 15) scaled to 0 .. 255.
Rgb ExpectedRgb(const Samples& samples);

// The shell command with {in} and {out} replaced by the quoted paths.
std::string FillCommand(std::string command, const std::string& in, const std::string& out);
// Writes the samples to dir/name (.pnm, or .pam with alpha), runs the
// encoder command on them into dir/name + extension and returns its path.
std::string EncodeSamples(const std::string& dir, const std::string& name,
                          const std::string& encode, const Samples& samples,
                          const std::string& extension);

// What UniInfo must report for a still picture.
struct StillInfo {
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;  // bytes per pixel follow from it
  std::string codecName;
  bool decodable = true;
};
// Checks UniInfo of the file (frames 1, present, the file's size included).
void ExpectStillInfo(const std::string& path, const StillInfo& expected);

// Tracked blocks, tracked files and the process's open descriptors (which
// also counts files a C library opened itself).
struct Resources {
  int memory = 0;
  int files = 0;
  int descriptors = 0;
  bool operator==(const Resources&) const = default;
};
Resources CurrentResources();

// ImgLoad by extension in an absorbing frame, as the driver calls it;
// returns the error code.
int32_t LoadPicture(const std::string& path, Qimg& img);

}  // namespace kiv::test
