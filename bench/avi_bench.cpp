// Frames per second of the AVI writer with each compressor, on the sample
// frames resampled to 640 x 480 (24 bits, and 8 bits for the compressors
// that keep palettes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/avi/avi_writer.h"
#include "image/convert.h"
#include "platform/vfw_records.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {
namespace {

constexpr int kSamples = 36;

// The sample frames at 640 x 480, loaded once; never moved.
struct Samples {
  Qimg frames[kSamples] = {};
  bool ok = true;
  Samples() {
    MonitoredAbsorb([&] {
      Qimg loaded{};
      for (int i = 0; i < kSamples; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/samples/frames/frame%02d.bmp", KIV_SOURCE_DIR, i + 1);
        ImgLoad(name, loaded, kNotSet);
        ImgResample(loaded, frames[i], 640, 480);
      }
      ImgFree(loaded);
    });
    ok = ErrCode() == 0;
  }
};

Samples& Frames() {
  static Samples samples;
  return samples;
}

const char* const kCodecs[] = {"cvid", "DIB ", "MSVC", "MJPG", "XVID", "H264",
                               "FFV1", "HFYU", "ZMBV", "MPNG"};

// Writes frames while the benchmark runs; the close (delayed frames, the
// index) is part of the time.
void BM_AviWrite(benchmark::State& state) {
  Samples& samples = Frames();
  const char* codec = kCodecs[state.range(0)];
  int bits = static_cast<int>(state.range(1));
  state.SetLabel(std::string(codec) + " " + std::to_string(bits) + " bits");
  if (!samples.ok) {
    state.SkipWithError("sample frames not loaded");
    return;
  }
  Qimg frames[kSamples] = {};
  for (int i = 0; i < kSamples; ++i) MonitoredAbsorb([&] { ImgConvBpp(samples.frames[i], frames[i], bits); });
  std::string path = "/tmp/kiv_avi_bench_" + std::to_string(::getpid()) + ".avi";
  WriterPresets presets;
  presets.aviCodec = static_cast<int32_t>(FourCC(codec));
  QMovie movie{};
  double fps = 25;
  int32_t code = 0;
  MonitoredAbsorb([&] { MviCreate(movie, path, fps, 0, presets); });
  int64_t n = 0;
  for (auto _ : state) {
    MonitoredAbsorb([&] { MviImgSave(movie, frames[n++ % kSamples]); });
    if ((code = ErrCode()) != 0) break;
  }
  MonitoredAbsorb([&] { MviClose(movie); });
  for (Qimg& f : frames) ImgFree(f);
  std::remove(path.c_str());
  if (code != 0) state.SkipWithError(("error " + std::to_string(code)).c_str());
  state.SetItemsProcessed(state.iterations());
}

void Codecs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < int(std::size(kCodecs)); ++i) b->Args({i, 24});
  for (const char* palettized : {"DIB ", "ZMBV", "MPNG"})
    for (int i = 0; i < int(std::size(kCodecs)); ++i)
      if (std::string(kCodecs[i]) == palettized) b->Args({i, 8});
}
BENCHMARK(BM_AviWrite)->Apply(Codecs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace kiv
