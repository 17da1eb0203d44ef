#include "frames_command.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/writers/hav_reader.h"
#include "image/qimg.h"
#include "png_write.h"
#include "runtime/monitor.h"

namespace kivtool {
namespace {

uint8_t Widen(unsigned value, int bits) {
  return static_cast<uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// 8-bit pixels through their palette, 16-bit R5-G6-B5 words widened to
// full range, 24-bit blue, green, red reordered.
std::vector<uint8_t> ToRgb(const kiv::Qimg& img) {
  const size_t pixels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  std::vector<uint8_t> rgb(pixels * 3);
  const uint8_t* p = img.data;
  for (size_t i = 0; i < pixels; ++i, p += img.bytesPerPixel) {
    uint8_t* out = &rgb[3 * i];
    if (img.bytesPerPixel == 1) {
      out[0] = img.palette[p[0]][2], out[1] = img.palette[p[0]][1], out[2] = img.palette[p[0]][0];
    } else if (img.bytesPerPixel == 2) {
      const unsigned w = p[0] | p[1] << 8;
      out[0] = Widen(w >> 11, 5), out[1] = Widen(w >> 5 & 63, 6), out[2] = Widen(w & 31, 5);
    } else {
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
  }
  return rgb;
}

std::string FramePath(const std::string& dir, int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame%05d.png", n);
  return dir + name;
}

}  // namespace

int KivFramesCommand(const std::string& moviePath, const std::string& outDir) {
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir)) {
    std::fprintf(stderr, "kiv frames: cannot create folder %s\n", outDir.c_str());
    return 1;
  }
  kiv::HAVReader reader{};
  kiv::Qimg img{};
  std::string error;
  int32_t written = 0;
  kiv::MonitoredAbsorb([&] {
    kiv::HAVReadOpen(reader, moviePath);
    for (int32_t n = 0; n < reader.hf.header.frameCount && error.empty(); ++n) {
      kiv::HAVReadFrame(reader, n, img);
      if (PngWriteRgb(FramePath(outDir, n), img.width, img.height, ToRgb(img).data(), error))
        written += 1;
    }
  });
  if (kiv::ErrCode() != 0) {
    error = kiv::ErrLastText();
    if (error.find(moviePath) == std::string::npos) error = moviePath + ": " + error;
  }
  kiv::MonitoredAbsorb([&] {
    kiv::HAVReadClose(reader);
    kiv::ImgFree(img);
  });
  if (!error.empty()) {
    std::fprintf(stderr, "kiv frames: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d frames written to %s\n", written, outDir.c_str());
  return 0;
}

const char* FramesHelp() {
  return "usage: kiv frames MOVIE.hav DIR\n"
         "\n"
         "Decodes every frame of a HAV movie and writes it to DIR as frame00000.png,\n"
         "frame00001.png, ... (DIR is created when missing). HAV is lossless, so the\n"
         "pictures are exactly the frames that were written.\n";
}

int FramesCommand(int argc, char** argv) {
  if (argc != 2 || argv[0][0] == '-' || argv[1][0] == '-') {
    std::fprintf(stderr, "kiv: frames takes MOVIE.hav and DIR (see kiv frames --help)\n");
    return 1;
  }
  return KivFramesCommand(argv[0], argv[1]);
}

}  // namespace kivtool
