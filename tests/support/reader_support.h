// Helpers for the still-image reader tests: crafted big-endian files,
// loading through the registry, and comparing with what a tool decodes.
#pragma once

#include <cstdint>
#include <string>

#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/not_set.h"
#include "support/test_support.h"

namespace kiv::test {

inline void PutBE16(std::string& bytes, uint32_t value) {
  bytes += static_cast<char>((value >> 8) & 0xFF);
  bytes += static_cast<char>(value & 0xFF);
}

inline void PutBE32(std::string& bytes, uint32_t value) {
  PutBE16(bytes, value >> 16);
  PutBE16(bytes, value & 0xFFFF);
}

// Loads a picture as ImgLoad does for a frame; returns the error code. The
// caller frees img.
inline int32_t LoadImage(const std::string& path, Qimg& img, int32_t id = kNotSet) {
  return Absorbed([&] { ImgLoad(path, img, id); });
}

// Runs each shell command of a case; the test fails when one fails.
inline ::testing::AssertionResult Shell(const std::string& command) {
  if (Run(command) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "command failed: " << command;
}

// Loads path and compares it with the binary PPM at reference.
inline ::testing::AssertionResult LoadsLike(const std::string& path, const std::string& reference) {
  Rgb expected = ReadPpm(reference);
  if (expected.width == 0) return ::testing::AssertionFailure() << "no reference " << reference;
  Qimg img{};
  int32_t code = LoadImage(path, img);
  if (code != 0) return ::testing::AssertionFailure() << path << ": error " << code;
  Rgb actual = ToRgb(img);
  ImgFree(img);
  return SamePixels(expected, actual);
}

}  // namespace kiv::test
