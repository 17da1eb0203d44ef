// HAV compression of 24-bit sequences: the shipped sample frames and
// camera-like pans (320 x 240 and 1280 x 720) over a large generated
// picture. Reports stored bytes per frame (strip data plus the container's
// per-frame records and file overhead, spread over the frames) and frames
// per second. BM_Hav runs the compressors alone, one strip per frame, for
// FAST, BEST and BEST-P, coded with the writer's rules: key frames every 25
// frames, difference frames against the previous frame, strips that do not
// compress stored raw. BM_HavWriter runs the writer itself, strips and
// threads included (t1: one thread, tall: one per core).
//
// With HAV_BENCH_DUMP_DIR set, the pans are also written there as raw
// blue-green-red frames (pan_WxH.bgr) so that other encoders can be
// measured on the same pictures (bench/hav_compare.sh).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formats/hav/hav_compress.h"
#include "formats/hav/hav_writer.h"
#include "image/qimg.h"
#include "runtime/monitor.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Sequence {
  int32_t width = 0, height = 0;
  std::vector<Bytes> frames;  // blue, green, red, top row first
};

// 24-bit uncompressed BMP, rows bottom-up padded to 4 bytes.
bool LoadBmp(const std::string& path, Sequence& seq) {
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24) return false;
  const int32_t w = static_cast<int32_t>(u32(18)), h = static_cast<int32_t>(u32(22));
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4, data = u32(10);
  if (w <= 0 || h <= 0 || data + stride * h > file.size()) return false;
  Bytes frame(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&frame[static_cast<size_t>(y) * w * 3], &file[data + stride * (h - 1 - y)],
                static_cast<size_t>(w) * 3);
  seq.width = w, seq.height = h;
  seq.frames.push_back(std::move(frame));
  return true;
}

const Sequence& Samples() {
  static const Sequence seq = [] {
    Sequence s;
    char name[64];
    for (int i = 1; i <= 36; ++i) {
      std::snprintf(name, sizeof name, "/samples/frames/frame%02d.bmp", i);
      if (!LoadBmp(std::string(KIV_SOURCE_DIR) + name, s)) break;
    }
    return s;
  }();
  return seq;
}

// Smooth value noise of several octaves, in 0..1.
class ValueNoise {
 public:
  explicit ValueNoise(uint32_t seed) {
    std::mt19937 rng(seed);
    for (float& v : grid_) v = static_cast<float>(rng() % 10000) / 10000.0f;
  }
  float At(float x, float y) const {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int octave = 0; octave < 6; ++octave, x *= 2.03f, y *= 2.03f, amplitude *= 0.5f) {
      sum += amplitude * Smooth(x, y);
      total += amplitude;
    }
    return sum / total;
  }

 private:
  static constexpr int kSize = 256;
  float G(int x, int y) const { return grid_[(y & (kSize - 1)) * kSize + (x & (kSize - 1))]; }
  float Smooth(float x, float y) const {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
    const float top = G(xi, yi) + (G(xi + 1, yi) - G(xi, yi)) * fx;
    const float bottom = G(xi, yi + 1) + (G(xi + 1, yi + 1) - G(xi, yi + 1)) * fx;
    return top + (bottom - top) * fy;
  }
  float grid_[kSize * kSize];
};

// A landscape-like picture: cloudy sky, textured hills, a few flat-coloured
// houses.
Bytes Landscape(int32_t w, int32_t h) {
  ValueNoise sky(1), ground(2), grain(3);
  Bytes out(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      const float horizon = static_cast<float>(h) * (0.45f + 0.15f * ground.At(fx / 300, 3.7f));
      float b, g, r;
      if (fy < horizon) {
        const float c = sky.At(fx / 120, fy / 60);
        b = 200 + 55 * c, g = 140 + 90 * c, r = 90 + 120 * c;
      } else {
        const float c = ground.At(fx / 40, fy / 40), t = grain.At(fx / 6, fy / 6);
        b = 30 + 40 * c, g = 80 + 90 * c + 30 * t, r = 50 + 60 * c + 20 * t;
      }
      const bool house =
          (x / 90) % 3 == 1 && fy > horizon && fy < horizon + 50 && x % 90 > 20 && x % 90 < 70;
      if (house) b = 40 + 20 * ((x / 90) % 4), g = 60, r = 160 + 30 * ((x / 270) % 2);
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 3];
      const float values[3] = {b, g, r};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(values[c] > 255 ? 255 : values[c]);
    }
  }
  return out;
}

// A pan of `frames` frames of w x h over a landscape.
Sequence MakePan(int32_t w, int32_t h, int32_t frames) {
  const int32_t stepX = 3, stepY = 1;
  const int32_t bigW = w + stepX * frames, bigH = h + stepY * frames;
  const Bytes picture = Landscape(bigW, bigH);
  Sequence s{w, h, {}};
  std::mt19937 rng(4);
  for (int32_t t = 0; t < frames; ++t) {
    Bytes frame(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(&frame[static_cast<size_t>(y) * w * 3],
                  &picture[(static_cast<size_t>(y + stepY * t) * bigW + stepX * t) * 3],
                  static_cast<size_t>(w) * 3);
    // A camera's own noise differs from frame to frame: +-1 on two
    // samples in nine.
    for (uint8_t& v : frame) {
      const uint32_t n = rng() % 9;
      if (n == 0 && v < 255) ++v;
      if (n == 1 && v > 0) --v;
    }
    s.frames.push_back(std::move(frame));
  }
  if (const char* dir = std::getenv("HAV_BENCH_DUMP_DIR")) {
    std::ofstream out(std::string(dir) + "/pan_" + std::to_string(w) + "x" + std::to_string(h) +
                          ".bgr",
                      std::ios::binary);
    for (const Bytes& f : s.frames)
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
  return s;
}

const Sequence& Pan() {
  static const Sequence seq = MakePan(320, 240, 60);
  return seq;
}

const Sequence& Pan720() {
  static const Sequence seq = MakePan(1280, 720, 30);
  return seq;
}

enum class Codec { kFast, kBest, kBestP };

// Bytes a HAV file of the sequence takes, coded like the writer does.
int64_t Encode(const Sequence& seq, Codec codec, Bytes& output, Bytes& previous, Bytes& predicted) {
  const int32_t frameSize = seq.width * seq.height * 3;
  int64_t total = kiv::kHAVFirstGroupOffset + kiv::kHAVGroupTableSize;
  for (size_t n = 0; n < seq.frames.size(); ++n) {
    const uint8_t* source = seq.frames[n].data();
    if (codec == Codec::kBestP) {
      kiv::HAVPredict(frameSize / 3, predicted.data(), source);
      source = predicted.data();
    }
    const bool difference = !kiv::HAVIsKeyFrame(static_cast<int32_t>(n), kiv::kHAVKeyInterval);
    const auto compress = codec == Codec::kFast ? kiv::HAVCFast : kiv::HAVCBest;
    const int32_t stored =
        compress(source, output.data(), previous.data(), difference, 3, seq.height, seq.width);
    total += 16 + 16 + 20 + (stored ? stored : frameSize);
    std::memcpy(previous.data(), source, static_cast<size_t>(frameSize));
  }
  return total;
}

void BM_Hav(benchmark::State& state, const Sequence& (*sequence)(), Codec codec) {
  const Sequence& seq = sequence();
  if (seq.frames.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  const size_t frameSize = static_cast<size_t>(seq.width) * seq.height * 3;
  Bytes output(frameSize + kiv::kHAVOutputSlack), previous(frameSize), predicted(frameSize);
  int64_t bytes = 0;
  for (auto _ : state) bytes = Encode(seq, codec, output, previous, predicted);
  const double frames = static_cast<double>(seq.frames.size());
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / frames;
  state.counters["raw_bytes_per_frame"] = static_cast<double>(frameSize);
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

// The writer itself on `threads` threads (0: one per core): the file's
// bytes and frames per second, strips and all.
void BM_HavWriter(benchmark::State& state, const Sequence& (*sequence)(), int32_t codec,
                  int32_t threads) {
  const Sequence& seq = sequence();
  if (seq.frames.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  if (threads == 0) threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("hav_bench_" + std::to_string(::getpid()) + ".hav"))
                               .string();
  kiv::Qimg img{};
  kiv::ImgAlloc(img, seq.width, seq.height, 24);
  int64_t bytes = 0;
  for (auto _ : state) {
    kiv::WriterPresets presets{};
    presets.havCodec = codec;
    presets.threads = threads;
    kiv::HavWriter writer(presets);
    const int32_t code = kiv::CodeOf([&] {
      double fps = 25;
      writer.create(path, fps, static_cast<int32_t>(seq.frames.size()));
      for (const Bytes& f : seq.frames) {
        std::memcpy(img.data, f.data(), f.size());
        writer.save(img);
      }
      writer.close();
    });
    if (code != 0) {
      state.SkipWithError("the writer failed");
      break;
    }
    bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  }
  kiv::ImgFree(img);
  std::filesystem::remove(path);
  const double frames = static_cast<double>(seq.frames.size());
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / frames;
  state.counters["raw_bytes_per_frame"] = static_cast<double>(seq.width) * seq.height * 3;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Hav, samples_FAST, Samples, Codec::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, samples_BEST, Samples, Codec::kBest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, samples_BEST_P, Samples, Codec::kBestP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, pan_FAST, Pan, Codec::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, pan_BEST, Pan, Codec::kBest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, pan_BEST_P, Pan, Codec::kBestP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, pan720_FAST, Pan720, Codec::kFast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hav, pan720_BEST_P, Pan720, Codec::kBestP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HavWriter, pan_writer_FAST_t1, Pan, kiv::kHAVCodecFast, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan_writer_FAST_tall, Pan, kiv::kHAVCodecFast, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan_writer_BEST_t1, Pan, kiv::kHAVCodecBest, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan_writer_BEST_tall, Pan, kiv::kHAVCodecBest, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan720_writer_FAST_t1, Pan720, kiv::kHAVCodecFast, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan720_writer_FAST_tall, Pan720, kiv::kHAVCodecFast, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan720_writer_BEST_t1, Pan720, kiv::kHAVCodecBest, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_HavWriter, pan720_writer_BEST_tall, Pan720, kiv::kHAVCodecBest, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
