/*
 * Computes test pictures from a frame number, carries them into conversions, and reads back what
 * came out. Frames reach the library either as PPM files, through the mask WriteFrames returns and
 * Convert takes, or in memory through ToQimg. The result is then judged by outside programs, or by
 * MinPsnr once its pictures are decoded.
 */
#include "support/web_movie.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "formats/movie.h"
#include "runtime/memory.h"

namespace kiv::test {

void ToQimg(const Rgb& rgb, Qimg& img) {
  ImgAlloc(img, rgb.width, rgb.height, 24);
  // Qimg pixels run blue, green, red, so the outer channels change places.
  for (size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) {
    img.data[i] = rgb.pixels[i + 2];
    img.data[i + 1] = rgb.pixels[i + 1];
    img.data[i + 2] = rgb.pixels[i];
  }
}

Rgb Bands(int width, int height, int t) {
  static const uint8_t kColours[4][3] = {{252, 0, 0}, {0, 200, 40}, {20, 40, 240}, {248, 248, 248}};
  Rgb rgb{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Bands are 5 pixels wide, step one colour every 7 rows and move 2 pixels left per frame.
      // For x 3, y 7, t 1 this is 5 / 5 + 7 / 7 = 2, the blue.
      const uint8_t* c = kColours[((x + 2 * t) / 5 + y / 7) % 4];
      std::copy(c, c + 3, &rgb.pixels[(static_cast<size_t>(y) * width + x) * 3]);
    }
  return rgb;
}

Rgb Ramps(int width, int height, int t) {
  Rgb rgb{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  // At least 1, so a picture one pixel wide or high does not divide by zero.
  const int w = std::max(width - 1, 1), h = std::max(height - 1, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The disc has radius height / 4 and moves 2 pixels right per frame: in a 32 x 32 picture it
      // starts centred on (8, 16) with radius 8.
      bool disc = (x - 2 * t - width / 4) * (x - 2 * t - width / 4) + (y - height / 2) * (y - height / 2) <
                  height * height / 16;
      // The ramps stay within a byte: red runs from 30 to 220, green from 200 down to 50, blue
      // from 60 to 160.
      p[0] = static_cast<uint8_t>(disc ? 220 : 30 + 190 * x / w);
      p[1] = static_cast<uint8_t>(disc ? 210 : 200 - 150 * y / h);
      p[2] = static_cast<uint8_t>(disc ? 30 : 60 + 100 * (x + y) / (w + h));
    }
  }
  return rgb;
}

namespace {

std::vector<Rgb> Sequence(Rgb (*picture)(int, int, int), int width, int height, int count) {
  std::vector<Rgb> frames;
  for (int t = 0; t < count; ++t) frames.push_back(picture(width, height, t));
  return frames;
}

}  // namespace

std::vector<Rgb> BandFrames(int width, int height, int count) { return Sequence(Bands, width, height, count); }

std::vector<Rgb> RampFrames(int width, int height, int count) { return Sequence(Ramps, width, height, count); }

std::string WriteFrames(const std::string& dir, const std::vector<Rgb>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[16];
    // Three digits keep name order equal to frame order up to 1000 frames. The mask also finds f
    // files already in the folder, so each sequence needs its own.
    std::snprintf(name, sizeof name, "/f%03zu.ppm", i);
    WritePpm(dir + name, frames[i]);
  }
  return dir + "/f*.ppm";
}

kiv_options DefaultOptions() {
  kiv_options ext;
  kiv_init_options(&ext);
  return ext;
}

int Convert(const std::string& mask, const std::string& out, double fps, const kiv_options& ext,
            kiv_opt* opt) {
  return kiv_convert_ex(mask.c_str(), out.c_str(), fps, opt, &ext);
}

std::string ReportText() {
  std::string text;
  for (int i = 0; i < kiv_report_count(); ++i) text += std::string(kiv_report_text(i)) + "\n";
  return text;
}

Animation PillowFrames(const std::string& path) {
  // Debian's Pillow, whatever python3 comes first on PATH.
  const std::string dir = path + ".frames";
  // The script prints the frame count and loop, then one duration per frame. It calls load before
  // it reads the duration, because Pillow's WebP reader sets that while decoding.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "print(im.n_frames, im.info.get('loop', -1))\n"
      "for i in range(im.n_frames):\n"
      "    im.seek(i)\n"
      "    im.load()\n"
      "    print(im.info.get('duration', 0))\n"
      "    im.convert('RGB').save('%s/p%03d.ppm' % (sys.argv[2], i))\n";
  WriteFile(dir + ".py", script);
  Run("mkdir -p " + Quote(dir));
  std::istringstream out(
      RunOutput("/usr/bin/python3 " + Quote(dir + ".py") + " " + Quote(path) + " " + Quote(dir)));
  Animation a;
  // No output means that Python or Pillow failed, and gives an animation without frames.
  if (!(out >> a.frames >> a.loop)) return Animation{};
  for (int i = 0; i < a.frames; ++i) {
    double ms = 0;
    out >> ms;
    a.durationsMs.push_back(ms);
    char name[16];
    std::snprintf(name, sizeof name, "/p%03d.ppm", i);
    a.pictures.push_back(ReadPpm(dir + name));
  }
  return a;
}

int32_t SaveTwoSizes(const std::string& path) {
  QMovie movie{};
  Qimg a{}, b{};
  double fps = 10;
  return Absorbed([&] {
    ToQimg(Ramps(32, 32, 0), a);
    ToQimg(Ramps(48, 32, 0), b);
    MviCreate(movie, path, fps, 2);
    MviImgSave(movie, a);
    MviImgSave(movie, b);
  });
}

double PacketSeconds(const std::string& path) {
  std::istringstream out(RunOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                   "packet=duration_time -of csv=p=0 " +
                                   Quote(path)));
  double total = 0;
  // Blank lines are skipped because stod throws on them.
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) total += std::stod(line);
  return total;
}

double MinPsnr(const std::vector<Rgb>& frames, const std::vector<Rgb>& decoded) {
  if (frames.empty() || decoded.size() != frames.size()) return 0;
  // Starts above the 99 that Psnr gives for identical pictures, so that value can come through.
  double worst = 1000;
  for (size_t i = 0; i < decoded.size(); ++i) worst = std::min(worst, Psnr(frames[i], decoded[i]));
  return worst;
}

}  // namespace kiv::test

// libx265 3.5 keeps a block x265_encoder_open allocates, which nothing
// frees; the leak check of sanitizer builds is not to blame us for it. By
// module: without frame pointers the stack ends inside libx265.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
