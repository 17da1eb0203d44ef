// Load speed of the GIF, TGA and PCX readers, and the GIF frame scan, on
// pictures ImageMagick writes from the sample frames at 1280 x 960.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "formats/file_info.h"
#include "formats/image_load.h"
#include "formats/gif/gif_reader.h"
#include "image/qimg.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace {

const std::string kDir = "/tmp/kiv131_still_readers_bench";
const std::string kFrame = std::string(KIV_SOURCE_DIR) + "/samples/frames/frame07.bmp";
const std::string kFrames = std::string(KIV_SOURCE_DIR) + "/samples/frames/frame*.bmp";

// Writes name with ImageMagick once; false when that is not possible.
bool Make(const std::string& name, const std::string& options, const std::string& input = kFrame) {
  // The "!" forces exactly 1280 x 960 whatever the aspect ratio. Paths are left unquoted so that
  // the shell expands the wildcard in kFrames.
  std::string command = "mkdir -p " + kDir + " && convert " + input + " -resize 1280x960! " +
                        options + " " + kDir + "/" + name;
  // With "&&" the status is zero only if both the directory and the picture could be made.
  return std::system(command.c_str()) == 0;
}

void Load(benchmark::State& state, const std::string& name, const std::string& options) {
  // The picture is written before the loop, so ImageMagick's time is not measured.
  if (!Make(name, options)) return state.SkipWithError("ImageMagick could not write the picture");
  std::string path = kDir + "/" + name;
  kiv::Qimg img{};
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] { kiv::ImgLoad(path, img, kiv::kNotSet); });
    if (kiv::ErrCode() != 0) return state.SkipWithError("load failed");
  }
  // The rate is in bytes of the loaded picture: at 8 bits per pixel that is 1280 * 960 = 1228800,
  // at 24 bits three times as much. Palette and true-colour results are therefore not directly
  // comparable.
  state.SetBytesProcessed(state.iterations() * int64_t(img.size));
  kiv::ImgFree(img);
}

void BM_GIFLoad(benchmark::State& state) { Load(state, "b.gif", "-colors 256"); }
void BM_GIFLoadInterlaced(benchmark::State& state) {
  // Same frame and colour count as BM_GIFLoad, under another file name, so the two differ in row
  // order alone.
  Load(state, "bi.gif", "-colors 256 -interlace GIF");
}
void BM_TGALoad(benchmark::State& state) { Load(state, "b.tga", ""); }
void BM_TGALoadRLE(benchmark::State& state) { Load(state, "br.tga", "-compress RLE"); }
void BM_PCXLoad24(benchmark::State& state) { Load(state, "b.pcx", ""); }
void BM_PCXLoad8(benchmark::State& state) { Load(state, "b8.pcx", "-colors 256 -type palette"); }

// The full scan of a 36-frame animation.
void BM_GIFScan(benchmark::State& state) {
  // The wildcard hands convert several pictures, which it stores as the frames of one GIF.
  if (!Make("anim.gif", "-colors 256", kFrames))
    return state.SkipWithError("ImageMagick could not write the animation");
  std::string path = kDir + "/anim.gif";
  kiv::QFFInfo info;
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] { kiv::FFInfo(path, 4, info); });
    // Checking the count as well as the error keeps a scan that ended early from being reported as
    // a fast one.
    if (kiv::ErrCode() != 0 || info.video.frames != 36) return state.SkipWithError("scan failed");
  }
}

BENCHMARK(BM_GIFLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIFLoadInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIFScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGALoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TGALoadRLE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PCXLoad24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PCXLoad8)->Unit(benchmark::kMillisecond);

}  // namespace
