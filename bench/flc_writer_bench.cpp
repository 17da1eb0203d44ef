// FLIC writing speed: a moving pattern over a gradient, so that frames mix
// unchanged rows, small changes and whole new rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "formats/movie.h"
#include "image/qimg.h"
#include "runtime/monitor.h"

namespace {

// Draws frame t. t / 8 is an integer division, so the gradient shifts once in eight frames: from t
// = 7 to t = 8 each of its pixels changes, while from t = 1 to t = 2 rows with y % 97 of 30 or
// more stay the same.
void Fill(kiv::Qimg& img, int t) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      bool object = (x - 4 * t) % img.width < 40 && y % 97 < 30;
      // The mask keeps the gradient within 0 to 127, so 250 stands out from it everywhere.
      img.data[y * img.width + x] = object ? 250 : static_cast<uint8_t>((x + y + t / 8) & 127);
    }
}

void WriteMovie(benchmark::State& state, int width, int height, const char* ext) {
  const int frames = 30;
  std::string path = (std::filesystem::temp_directory_path() / "kiv_flc_bench").string() + ext;
  kiv::Qimg img{};
  kiv::MonitoredAbsorb([&] { kiv::ImgAlloc(img, width, height, 8); });
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] {
      kiv::QMovie movie{};
      double fps = 25;
      kiv::MviCreate(movie, path, fps, frames);
      for (int t = 0; t < frames; ++t) {
        // Drawing is timed along with the writing, as are create and close.
        Fill(img, t);
        kiv::MviImgSave(movie, img);
      }
      kiv::MviClose(movie);
    });
    if (kiv::ErrCode() != 0) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * frames);
  // Size of the whole 30-frame movie from the last pass, read before the file is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  kiv::MonitoredAbsorb([&] { kiv::ImgFree(img); });
  std::filesystem::remove(path);
}

void BM_FlcWrite(benchmark::State& state) {
  WriteMovie(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), ".flc");
}
void BM_FliWrite(benchmark::State& state) { WriteMovie(state, 320, 200, ".fli"); }

BENCHMARK(BM_FlcWrite)->Args({320, 240})->Args({641, 481})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FliWrite)->Unit(benchmark::kMillisecond);

}  // namespace
