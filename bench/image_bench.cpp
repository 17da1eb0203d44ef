// Resampling, palette reduction with dithering, and the 3x3 filters on
// 640 x 480 frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image/adjust.h"
#include "image/convert.h"
#include "image/palette.h"
#include "image/qimg.h"

namespace kiv {
namespace {

// Owns its pixels for one benchmark; never moved.
struct Frame {
  // Starts zeroed, so a default Frame can serve as the destination of an image function, and the
  // destructor's ImgFree has a defined value to work on even if nothing was ever allocated.
  Qimg q{};
  Frame() = default;
  Frame(int width, int height, unsigned seed) {
    ImgAlloc(q, width, height, 24);
    // Smooth gradients with a little noise: many colours, like a photo.
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows are taken as packed, width * 3 bytes each with no padding, which at 640 pixels is
        // 1920 bytes.
        uint8_t* p = q.data + (size_t(y) * width + x) * 3;
        // One draw from -4 to 4 per pixel, shared by all three channels; the clamps below keep the
        // sum in a byte at both ends of a gradient.
        int noise = int(rng() % 9) - 4;
        p[0] = uint8_t(std::clamp((x * 255) / width + noise, 0, 255));
        p[1] = uint8_t(std::clamp((y * 255) / height + noise, 0, 255));
        // The seed shifts this diagonal gradient by 40 steps, so the frames of a sequence differ
        // in colour as well as in noise. The sum can pass 255 and wraps: with seed 4 the last
        // pixel of 640 x 480 gives 1278 * 255 / 1120 = 290, which becomes 34 before the noise.
        p[2] = uint8_t(std::clamp(((x + y + int(seed) * 40) * 255) / (width + height) % 256 + noise, 0, 255));
      }
  }
  ~Frame() { ImgFree(q); }
  // A copy would hold the same pixel pointer and free it a second time. Arrays of Frame still
  // work, because each braced element is constructed in place.
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

void BM_ResampleDown(benchmark::State& state) {
  Frame src(640, 480, 1), dst;
  for (auto _ : state) ImgResample(src.q, dst.q, 320, 240);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResampleDown)->Unit(benchmark::kMillisecond);

void BM_ResampleUp(benchmark::State& state) {
  Frame src(640, 480, 1), dst;
  for (auto _ : state) ImgResample(src.q, dst.q, 1280, 960);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResampleUp)->Unit(benchmark::kMillisecond);

constexpr int kFrames = 4;

// The 8-bit output of a sequence: count every frame, build 236 colours,
// remap every frame with dithering (from copies, as the movie pass does).
void BM_PaletteSequence(benchmark::State& state) {
  Frame frames[kFrames] = {{640, 480, 1}, {640, 480, 2}, {640, 480, 3}, {640, 480, 4}};
  Frame work(640, 480, 0), out;
  PaletteBuilder pal;
  for (auto _ : state) {
    pal.begin();
    for (Frame& f : frames) pal.add(f.q);
    pal.reduce(236);
    for (Frame& f : frames) {
      state.PauseTiming();
      // Gives each remap the frame's own pixels, whatever the previous one left in work. The copy
      // fits because work is allocated with the same size and depth as the frames.
      std::memcpy(work.q.data, f.q.data, size_t(f.q.size));
      state.ResumeTiming();
      pal.remap24Dither(work.q, out.q);
    }
  }
  // One iteration handles kFrames pictures, so the rate reads as frames per second.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_PaletteSequence)->Unit(benchmark::kMillisecond);

// The three steps of the sequence on their own, per frame.
void BM_PalAdd(benchmark::State& state) {
  Frame frame(640, 480, 1);
  PaletteBuilder pal;
  for (auto _ : state) pal.add(frame.q);
}
BENCHMARK(BM_PalAdd)->Unit(benchmark::kMillisecond);

void BM_PalReduce236(benchmark::State& state) {
  Frame frames[kFrames] = {{640, 480, 1}, {640, 480, 2}, {640, 480, 3}, {640, 480, 4}};
  PaletteBuilder pal;
  for (auto _ : state) {
    state.PauseTiming();
    pal.begin();
    // Counting is repeated for every iteration but kept off the clock, so only reduce is measured.
    for (Frame& f : frames) pal.add(f.q);
    state.ResumeTiming();
    pal.reduce(236);
  }
}
BENCHMARK(BM_PalReduce236)->Unit(benchmark::kMillisecond);

// The worst histogram: every one of the 64^3 cells counted.
void BM_PalReduce236EveryCell(benchmark::State& state) {
  Frame all;
  ImgAlloc(all.q, 512, 512, 24);
  for (int32_t i = 0; i < kPalCells; ++i) {
    uint8_t* p = all.q.data + size_t(i) * 3;
    // Each of the 512 * 512 = 64^3 pixels spells its own index, six bits per channel, in the upper
    // bits of the three bytes. The low two bits only vary the value within a cell: i = 4162 gives
    // 6, 5, 10, which is cell 1, 1, 2.
    p[0] = uint8_t(4 * (i >> 12) + (i & 3));
    p[1] = uint8_t(4 * ((i >> 6) & 63) + 1);
    p[2] = uint8_t(4 * (i & 63) + 2);
  }
  PaletteBuilder pal;
  for (auto _ : state) {
    state.PauseTiming();
    pal.begin();
    pal.add(all.q);
    state.ResumeTiming();
    pal.reduce(236);
  }
}
BENCHMARK(BM_PalReduce236EveryCell)->Unit(benchmark::kMillisecond);

void BM_Remap24(benchmark::State& state) {
  Frame frame(640, 480, 1), out;
  PaletteBuilder pal;
  pal.add(frame.q);
  pal.reduce(236);
  for (auto _ : state) pal.remap24(frame.q, out.q);
}
BENCHMARK(BM_Remap24)->Unit(benchmark::kMillisecond);

void BM_Remap24Dither(benchmark::State& state) {
  Frame frame(640, 480, 1), work(640, 480, 0), out;
  PaletteBuilder pal;
  pal.add(frame.q);
  pal.reduce(236);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.q.data, frame.q.data, size_t(frame.q.size));
    state.ResumeTiming();
    pal.remap24Dither(work.q, out.q);
  }
}
BENCHMARK(BM_Remap24Dither)->Unit(benchmark::kMillisecond);

// Dithering to a palette that holds every colour: almost no pixel carries
// an error.
void BM_Remap24DitherExact(benchmark::State& state) {
  Frame frame(640, 480, 1), out;
  // Keeping two bits per channel leaves at most 4^3 = 64 colours, fewer than the 236 asked for
  // below; 200, for example, becomes 192.
  for (size_t i = 0; i < size_t(frame.q.size); ++i) frame.q.data[i] = uint8_t(frame.q.data[i] & 0xC0);
  PaletteBuilder pal;
  pal.add(frame.q);
  pal.reduce(236);
  for (auto _ : state) pal.remap24Dither(frame.q, out.q);
}
BENCHMARK(BM_Remap24DitherExact)->Unit(benchmark::kMillisecond);

template <void (*Filter)(Qimg&, Qimg&)>
void BM_Filter(benchmark::State& state) {
  Frame src(640, 480, 1), dst;
  for (auto _ : state) Filter(src.q, dst.q);
  state.SetItemsProcessed(state.iterations());
}
// Name replaces the template expression that would otherwise appear in the report.
BENCHMARK(BM_Filter<Soften>)->Name("BM_Soften")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter<Sharpen>)->Name("BM_Sharpen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter<EdgeEnhance>)->Name("BM_EdgeEnhance")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
