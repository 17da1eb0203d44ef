// Helpers shared by the tests: temporary folders, external tools used as
// oracles, file access, monitor frames and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/qimg.h"
#include "runtime/monitor.h"

namespace kiv::test {

// A fresh folder for the running test, under the build tree.
std::string TempDir();
// The repository's own files, e.g. SourcePath("samples/frames").
std::string SourcePath(const std::string& relative);

// Runs a shell command; returns its exit status.
int Run(const std::string& command);
// Runs a shell command and returns its standard output.
std::string RunOutput(const std::string& command);
// Runs the kiv tool with the arguments (shell words); its exit status and
// its standard output and error together.
struct KivResult {
  int status;
  std::string out;
};
KivResult RunKiv(const std::string& args);
// Succeeds when the program is on PATH. Tests that need an oracle assert
// this, so a missing oracle fails the test instead of skipping it.
::testing::AssertionResult HaveTool(const std::string& program);
// Quotes a path for the shell.
std::string Quote(const std::string& text);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& bytes);

// Runs body inside an absorbing monitor frame, as an export would, and
// returns the error code it ended with.
template <class Body>
int32_t Absorbed(Body&& body) {
  MonitoredAbsorb(body);
  return ErrCode();
}

// A picture as plain 8-bit red, green, blue triples, top row first.
struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3
  bool operator==(const Rgb&) const = default;
};

// Reads a binary PPM (P6, maxval 255) such as ImageMagick or netpbm write.
Rgb ReadPpm(const std::string& path);
void WritePpm(const std::string& path, const Rgb& image);
// Expands any Qimg depth to red, green, blue (8 bits through the palette,
// 15/16 bits with the low bits zero).
Rgb ToRgb(const Qimg& img);
// Index and value of the first difference, for readable failures.
::testing::AssertionResult SamePixels(const Rgb& expected, const Rgb& actual);
// Peak signal-to-noise ratio in dB over all channels.
double Psnr(const Rgb& a, const Rgb& b);

}  // namespace kiv::test
