#include "support/reader_support.h"

#include <dirent.h>

#include <random>

#include "formats/image_load.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"

namespace kiv::test {

Samples RandomSamples(int width, int height, int channels, int maxval, int colours,
                      unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, maxval);
  Samples s{width, height, channels, maxval, {}};
  std::vector<uint16_t> table;
  for (int i = 0; i < colours * channels; ++i) table.push_back(static_cast<uint16_t>(sample(random)));
  std::uniform_int_distribution<int> pick(0, colours > 0 ? colours - 1 : 0);
  for (int i = 0; i < width * height; ++i) {
    int entry = pick(random);
    for (int c = 0; c < channels; ++c)
      s.values.push_back(colours > 0 ? table[entry * channels + c]
                                     : static_cast<uint16_t>(sample(random)));
  }
  return s;
}

void WritePam(const std::string& path, const Samples& s) {
  std::string header;
  std::string size = std::to_string(s.width) + " " + std::to_string(s.height);
  if (s.channels == 1 || s.channels == 3) {
    header = (s.channels == 1 ? "P5\n" : "P6\n") + size + "\n" + std::to_string(s.maxval) + "\n";
  } else {
    header = "P7\nWIDTH " + std::to_string(s.width) + "\nHEIGHT " + std::to_string(s.height) +
             "\nDEPTH " + std::to_string(s.channels) + "\nMAXVAL " + std::to_string(s.maxval) +
             "\nTUPLTYPE " + (s.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  }
  std::string data = header;
  for (uint16_t v : s.values) {
    if (s.maxval > 255) data += static_cast<char>(v >> 8);
    data += static_cast<char>(v & 255);
  }
  WriteFile(path, data);
}

Rgb ExpectedRgb(const Samples& s) {
  Rgb out{s.width, s.height, {}};
  bool grey = s.channels < 3;
  for (int i = 0; i < s.width * s.height; ++i) {
    for (int c = 0; c < 3; ++c) {
      unsigned v = s.values[static_cast<size_t>(i) * s.channels + (grey ? 0 : c)];
      v = s.maxval == 65535 ? v >> 8 : v * 255 / s.maxval;
      out.pixels.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

Resources CurrentResources() {
  Resources r{MemCount(), FileCount(), 0};
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) r.descriptors += 1;
    ::closedir(dir);
  }
  return r;
}

}  // namespace kiv::test
