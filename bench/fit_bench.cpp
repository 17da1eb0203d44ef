// A phone photo (4032 x 3024) and a portrait one into a 1920 x 1080 frame in
// each fit mode: what the driver does to every frame before writing it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "pipeline/driver.h"
#include "image/fit.h"
#include "image/qimg.h"

namespace kiv {
namespace {

void Fit(benchmark::State& state, int width, int height, int32_t mode) {
  Qimg source{}, frame{}, spare{};
  ImgAlloc(source, width, height, 24);
  for (int i = 0; i < source.size; ++i) source.data[i] = uint8_t(i * 7 + i / 4099);
  QOutFileRec job{};
  job.width = 1920;
  job.height = 1080;
  job.fit = mode;
  for (auto _ : state) {
    // Each round starts from the loaded picture, as a frame does.
    ImgAlloc(frame, width, height, 24);
    std::memcpy(frame.data, source.data, size_t(source.size));
    ApplyAdjustments(frame, spare, job);
    benchmark::DoNotOptimize(frame.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
  ImgFree(source);
  ImgFree(frame);
  ImgFree(spare);
}

void BM_FitLandscapeStretch(benchmark::State& s) { Fit(s, 4032, 3024, kFitStretch); }
void BM_FitLandscapeLetterbox(benchmark::State& s) { Fit(s, 4032, 3024, kFitLetterbox); }
void BM_FitLandscapeCrop(benchmark::State& s) { Fit(s, 4032, 3024, kFitCrop); }
void BM_FitPortraitLetterbox(benchmark::State& s) { Fit(s, 3024, 4032, kFitLetterbox); }
void BM_FitPortraitCrop(benchmark::State& s) { Fit(s, 3024, 4032, kFitCrop); }
// The copy each round makes, to subtract from the figures above.
void BM_FitCopyOnly(benchmark::State& state) {
  Qimg source{}, frame{};
  ImgAlloc(source, 4032, 3024, 24);
  for (auto _ : state) {
    ImgAlloc(frame, 4032, 3024, 24);
    std::memcpy(frame.data, source.data, size_t(source.size));
    benchmark::DoNotOptimize(frame.data);
  }
  ImgFree(source);
  ImgFree(frame);
}
BENCHMARK(BM_FitLandscapeStretch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitLandscapeLetterbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitLandscapeCrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPortraitLetterbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPortraitCrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitCopyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
