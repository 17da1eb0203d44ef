// MPEG-1 and MPEG-2 encoding speed at 640 x 480, next to ffmpeg encoding
// the same pictures with the same encoder settings.
//
// Each iteration writes ten seconds of movie (240 frames at 24000/1001 per
// second, the default data rate) through the movie dispatch, then has ffmpeg
// encode the same frames from a raw file. The time reported is ours; the
// counters give both rates and their ratio (above 1: we are faster). ffmpeg's
// time includes starting the process and reading its input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "formats/movie.h"
#include "formats/mpeg/mpeg_writer.h"
#include "image/qimg.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSamples = 36;
constexpr int kFrames = 240;
constexpr int64_t kFrameBytes = int64_t{kWidth} * kHeight * 3;

struct Content {
  std::string dir;
  std::string raw;  // kFrames pictures, blue-green-red, for ffmpeg
  Qimg frames[kSamples];
};

// The sample frames scaled to 640 x 480 by ImageMagick, once.
Content& Samples() {
  static Content* content = [] {
    auto* c = new Content{};
    c->dir = "/tmp/kiv_mpeg_bench";
    c->raw = c->dir + "/frames.bgr";
    std::string convert = "mkdir -p " + c->dir + " && convert " KIV_SOURCE_DIR
                          "/samples/frames/frame*.bmp -resize 640x480! " +
                          c->dir + "/f%02d.bgr";
    if (std::system(convert.c_str()) != 0) std::fprintf(stderr, "convert failed\n");
    std::vector<std::vector<char>> pictures;
    for (int i = 0; i < kSamples; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%02d.bgr", i);
      std::ifstream in(c->dir + name, std::ios::binary);
      pictures.emplace_back(kFrameBytes);
      in.read(pictures.back().data(), kFrameBytes);
    }
    std::ofstream out(c->raw, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kFrames; ++i) out.write(pictures[i % kSamples].data(), kFrameBytes);
    MonitoredAbsorb([&] {
      for (int i = 0; i < kSamples; ++i) {
        ImgAlloc(c->frames[i], kWidth, kHeight, 24);
        std::copy(pictures[i].begin(), pictures[i].end(), c->frames[i].data);
      }
    });
    return c;
  }();
  return *content;
}

void WriteOurs(Content& c, const std::string& path) {
  MonitoredAbsorb([&] {
    QMovie movie{};
    // A rate MPEG codes, so that every picture is one frame as in ffmpeg's
    // run (at 15 fps each would be coded twice, at 30).
    double fps = 24000.0 / 1001;
    MviCreate(movie, path, fps, kFrames);
    for (int i = 0; i < kFrames; ++i) MviImgSave(movie, c.frames[i % kSamples]);
    MviClose(movie);
  });
  if (ErrCode() != 0) std::fprintf(stderr, "writing %s failed: %s\n", path.c_str(), ErrLastText().c_str());
}

// The settings our encoder uses at this size and rate: constant 4 915 200
// bit/s, half a second of buffer (MPEG-2 Main Level allows 1 835 008 bits),
// groups of 12 with two B pictures, one thread.
void WriteFfmpeg(Content& c, const std::string& path, bool mpeg2, int threads) {
  std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 640x480 -framerate 24000/1001 -i " +
                    c.raw + " -sws_flags bicubic+accurate_rnd -pix_fmt yuv420p -c:v " +
                    (mpeg2 ? "mpeg2video -bufsize 1835008" : "mpeg1video -bufsize 2457600") +
                    " -b:v 4915200 -minrate 4915200 -maxrate 4915200 -g 12 -bf 2" +
                    (threads > 0 ? " -threads " + std::to_string(threads) : std::string()) + " " +
                    path;
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// range(0): 1 for MPEG-2; range(1): ffmpeg's thread count, 0 for its default.
void BM_MpegEncode640x480(benchmark::State& state) {
  Content& c = Samples();
  bool mpeg2 = state.range(0) != 0;
  int threads = static_cast<int>(state.range(1));
  std::string ext = mpeg2 ? ".m2v" : ".m1v";
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    WriteOurs(c, c.dir + "/ours" + ext);
    auto t1 = std::chrono::steady_clock::now();
    WriteFfmpeg(c, c.dir + "/ffmpeg" + ext, mpeg2, threads);
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    ours += Seconds(t0, t1);
    theirs += Seconds(t1, t2);
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["kiv_fps"] = kFrames * runs / ours;
  state.counters["ffmpeg_fps"] = kFrames * runs / theirs;
  state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_MpegEncode640x480)
    ->ArgNames({"mpeg2", "ffmpeg_threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
