// Load speed of the readers over the image codec library: a 1280 x 720
// picture made from a sample frame by ImageMagick, loaded through ImgLoad.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "formats/image_load.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace {

// The picture in the given format (made once per process), or "" when
// ImageMagick is missing.
std::string Picture(const std::string& extension, const std::string& options) {
  static std::map<std::string, std::string> made;
  std::string key = extension + options;
  if (made.count(key)) return made[key];
  // The folder goes when the process ends.
  struct Folder {
    std::string path;
    Folder() {
      char pattern[] = "/tmp/kiv-codec-bench-XXXXXX";
      if (mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
      if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
  };
  static Folder dir;
  if (dir.path.empty()) return "";
  std::string path = dir.path + "/p" + std::to_string(made.size()) + extension;
  std::string command = "convert '" KIV_SOURCE_DIR "/samples/frames/frame01.bmp' -resize 1280x720! " +
                        options + " '" + path + "' 2>/dev/null";
  return made[key] = std::system(command.c_str()) == 0 ? path : "";
}

// Loads the picture over and over, wanted at a size as the converter
// wants it; pixels (when not 0) gives the Mpixel/s counter.
void LoadLoop(benchmark::State& state, const std::string& path, kiv::LoadWanted wanted,
              double pixels) {
  if (path.empty()) {
    state.SkipWithError("ImageMagick (convert) is needed to make the picture");
    return;
  }
  kiv::Qimg img{};
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] { kiv::ImgLoad(path, img, kiv::kNotSet, wanted); });
    if (kiv::ErrCode() != 0) {
      state.SkipWithError(kiv::ErrLastText().c_str());
      break;
    }
  }
  if (pixels > 0)
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
  kiv::ImgFree(img);
}

void BM_Load(benchmark::State& state, const char* extension, const char* options) {
  LoadLoop(state, Picture(extension, options), {0, 0}, 1280 * 720);
}

// The baseline JPEG with an Exif segment of orientation 6 after its start
// marker: the decoded picture is turned a quarter.
void BM_LoadExifRotated(benchmark::State& state) {
  std::string plain = Picture(".jpg", "-quality 90");
  if (plain.empty()) {
    state.SkipWithError("ImageMagick (convert) is needed to make the picture");
    return;
  }
  std::string path = plain + ".exif.jpg";
  std::ifstream in(plain, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const char kExif[] =
      "\xFF\xE1\x00\x22" "Exif\0\0" "II*\0\x08\0\0\0" "\x01\0"
      "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" "\0\0\0\0";
  bytes.insert(2, kExif, sizeof kExif - 1);
  std::ofstream(path, std::ios::binary) << bytes;
  kiv::Qimg img{};
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] { kiv::ImgLoad(path, img, kiv::kNotSet); });
    if (kiv::ErrCode() != 0 || img.width != 720) {
      state.SkipWithError("the picture did not load upright");
      break;
    }
  }
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1280 * 720 / 1e6, benchmark::Counter::kIsRate);
  kiv::ImgFree(img);
}

// The 1280 x 720 JPEG loaded for a movie of the given size: half or less
// of a side decodes scaled.
void BM_LoadWanted(benchmark::State& state, const char* options, int width, int height) {
  LoadLoop(state, Picture(".jpg", options), {width, height}, 1280 * 720);
}

BENCHMARK_CAPTURE(BM_LoadWanted, jpeg_stored_size, "-quality 90", 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadWanted, jpeg_for_640x360, "-quality 90", 640, 360)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadWanted, jpeg_for_320x180, "-quality 90", 320, 180)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadWanted, jpeg_for_160x90, "-quality 90", 160, 90)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadWanted, jpeg_progressive_for_640x360, "-quality 90 -interlace Plane",
                  640, 360)
    ->Unit(benchmark::kMillisecond);

// One picture named by the caller, loaded as the converter loads it.
void BM_File(benchmark::State& state, const std::string& path) {
  LoadLoop(state, path, {0, 0}, 0);
}

// KIV_DECODE_FILES (names separated by spaces) adds a case per file, so
// that bench/decode_compare.sh times our decoding of the pictures it gives
// ffmpeg.
const bool kFilesRegistered = [] {
  const char* list = std::getenv("KIV_DECODE_FILES");
  std::istringstream names(list ? list : "");
  for (std::string path; names >> path;)
    benchmark::RegisterBenchmark(("BM_File/" + path).c_str(), BM_File, path)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

BENCHMARK_CAPTURE(BM_Load, jpeg_baseline, ".jpg", "-quality 90")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, jpeg_progressive, ".jpg", "-quality 90 -interlace Plane")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, jpeg_grey, ".jpg", "-colorspace Gray")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadExifRotated)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, png_rgb, ".png", "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, png_interlaced, ".png", "-interlace PNG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_none, ".tif", "-compress None")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_lzw, ".tif", "-compress LZW")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_packbits, ".tif", "-compress RLE")->Unit(benchmark::kMillisecond);
// The sample path: libtiff's codecs, tiles, planes and 16-bit samples.
BENCHMARK_CAPTURE(BM_Load, tiff_zip, ".tif", "-compress Zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_zip_tiled, ".tif",
                  "-compress Zip -define tiff:tile-geometry=256x256")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_planes, ".tif", "-compress None -interlace Plane")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_16bit, ".tif", "-compress None -depth 16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, tiff_jpeg, ".tif", "-compress JPEG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, png_16bit, ".png", "-depth 16")->Unit(benchmark::kMillisecond);

}  // namespace
