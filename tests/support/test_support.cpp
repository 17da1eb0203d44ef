/*
 * Runs commands through the shell, moves files in and out of memory, and brings pictures from
 * different sources into one form for comparison. Decoded PPM files and loaded Qimg pictures both
 * become an Rgb, which SamePixels compares exactly and Psnr by error. A command line is one string
 * for the shell, so paths pass through Quote first.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kiv::test {

// Each call empties the folder, so a test should call this once and keep the path; a second call
// would delete its files.
std::string TempDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  // Names of parameterized tests contain slashes, which would make nested folders:
  // Suite/Reads.Case/0 becomes Suite_Reads.Case_0.
  for (char& c : name)
    if (c == '/') c = '_';
  std::string dir = std::string(KIV_BINARY_DIR) + "/test-output/" + name;
  Run("rm -rf " + Quote(dir) + " && mkdir -p " + Quote(dir));
  return dir;
}

std::string SourcePath(const std::string& relative) {
  return std::string(KIV_SOURCE_DIR) + "/" + relative;
}

// Gives -1 when the shell did not exit by itself, for instance after a signal, so this cannot be
// taken for an exit status from 0 to 255.
int Run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only standard output is caught, and the exit status is dropped; a pipe that cannot be opened
// gives an empty string.
std::string RunOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

KivResult RunKiv(const std::string& args) {
  std::string out = RunOutput(std::string(KIV_TOOL) + " " + args + " 2>&1; echo \"#$?\"");
  // The shell appends the exit status after a last #, so output "done" with status 2 arrives as
  // "done#2". Searching from the end keeps any # the tool printed itself in the returned text.
  size_t mark = out.rfind('#');
  return {std::stoi(out.substr(mark + 1)), out.substr(0, mark)};
}

::testing::AssertionResult HaveTool(const std::string& program) {
  if (Run("command -v " + program + " >/dev/null 2>&1") == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the test oracle '" << program << "' is not installed";
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Next header token of a PNM file, skipping white space and comments.
std::string PnmToken(const std::vector<uint8_t>& data, size_t& pos) {
  while (pos < data.size()) {
    if (data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
    } else if (std::isspace(data[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  std::string token;
  while (pos < data.size() && !std::isspace(data[pos])) token += static_cast<char>(data[pos++]);
  return token;
}

}  // namespace

Rgb ReadPpm(const std::string& path) {
  std::vector<uint8_t> data = ReadFile(path);
  size_t pos = 0;
  Rgb img;
  if (PnmToken(data, pos) != "P6") return img;
  img.width = std::stoi(PnmToken(data, pos));
  img.height = std::stoi(PnmToken(data, pos));
  int maxval = std::stoi(PnmToken(data, pos));
  // PnmToken stops on this byte without taking it. Skipping more would lose first pixel bytes
  // whose value is 10 or 32.
  pos += 1;  // the single white-space byte after maxval
  size_t count = static_cast<size_t>(img.width) * img.height * 3;
  // A fresh Rgb is returned because img already holds the size; a cut file thus gives 0 x 0, like
  // a wrong magic number. Bytes after the pixels are ignored.
  if (maxval != 255 || data.size() < pos + count) return Rgb{};
  img.pixels.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + count));
  return img;
}

void WritePpm(const std::string& path, const Rgb& image) {
  std::string out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  out.append(image.pixels.begin(), image.pixels.end());
  WriteFile(path, out);
}

Rgb ToRgb(const Qimg& img) {
  Rgb out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (int i = 0; i < img.width * img.height; ++i) {
    const uint8_t* p = img.data + static_cast<size_t>(i) * img.bytesPerPixel;
    uint8_t r = 0, g = 0, b = 0;
    switch (img.bitsPerPixel) {
      case 8:
        // Palette entries lie in the order blue, green, red.
        b = img.palette[p[0]][0], g = img.palette[p[0]][1], r = img.palette[p[0]][2];
        break;
      case 15: {
        // The low byte comes first. Bytes 0x1F 0x7C make 0x7C1F, which gives red 248, green 0 and
        // blue 248.
        unsigned w = p[0] | (p[1] << 8);
        r = static_cast<uint8_t>(((w >> 10) & 31) << 3);
        g = static_cast<uint8_t>(((w >> 5) & 31) << 3);
        b = static_cast<uint8_t>((w & 31) << 3);
        break;
      }
      case 16: {
        unsigned w = p[0] | (p[1] << 8);
        r = static_cast<uint8_t>(((w >> 11) & 31) << 3);
        // Green has six bits here, so it shifts by two and reaches 252 where red and blue reach
        // 248.
        g = static_cast<uint8_t>(((w >> 5) & 63) << 2);
        b = static_cast<uint8_t>((w & 31) << 3);
        break;
      }
      default:
        b = p[0], g = p[1], r = p[2];
    }
    out.pixels[static_cast<size_t>(i) * 3] = r;
    out.pixels[static_cast<size_t>(i) * 3 + 1] = g;
    out.pixels[static_cast<size_t>(i) * 3 + 2] = b;
  }
  return out;
}

::testing::AssertionResult SamePixels(const Rgb& expected, const Rgb& actual) {
  if (expected.width != actual.width || expected.height != actual.height)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height
                                         << ", expected " << expected.width << "x" << expected.height;
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    if (expected.pixels[i] != actual.pixels[i]) {
      size_t pixel = i / 3;
      return ::testing::AssertionFailure()
             << "pixel (" << pixel % static_cast<size_t>(expected.width) << ", "
             << pixel / static_cast<size_t>(expected.width) << ") channel " << i % 3 << ": "
             << int(actual.pixels[i]) << ", expected " << int(expected.pixels[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

double Psnr(const Rgb& a, const Rgb& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  double mse = sum / double(a.pixels.size());
  // Identical pictures have no finite ratio, so 99 stands for them. An error of 1 in every byte
  // gives about 48.13 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kiv::test
