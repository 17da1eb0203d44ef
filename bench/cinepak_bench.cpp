// Cinepak at 640 x 480 on one thread: our encoder against libavcodec's, both
// through the compressor layer the AVI writer uses, on 120 frames (key
// frames 15 apart, the rest inter frames) of three scenes: a photo-like pan,
// ffmpeg's testsrc2 and a moving plasma with fresh grain in every frame.
// BM_CinepakEncode gives frames/s; BM_CinepakQuality our size and PSNR along
// the quality scale; BM_CinepakSameSize sets our quality so that the movie
// is as large as libavcodec's (within 5 %) and reports both encoders' speed,
// size and PSNR (decoded by libavcodec, RGB, mean over the frames) with the
// ratios. bench/cinepak_compare.sh runs them pinned to one core.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/avi/avi_writer.h"
#include "platform/icm.h"

namespace kiv {
namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 120, kKeyEvery = 15;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

enum SceneId { kPan, kTestsrc2, kPlasma, kScenes };
const char* const kSceneNames[kScenes] = {"pan", "testsrc2", "plasma"};

using Picture = std::vector<uint8_t>;  // top-down RGB24

// Smooth value noise over a few octaves, coloured, with a sharp-edged
// pattern: something like a photograph's mix of soft areas and detail.
// The frames pan across it by (3, 1) pixels a frame.
std::vector<Picture> PanFrames() {
  constexpr int kSize = 1024;
  std::vector<float> luma(kSize * kSize), tint(kSize * kSize);
  auto lattice = [](uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0F;
  };
  auto noise = [&](float x, float y, uint32_t seed) {
    float sum = 0, amp = 0.5F;
    for (int octave = 0; octave < 5; ++octave) {
      float cell = 128.0F / float(1 << octave);
      float fx = x / cell, fy = y / cell;
      int ix = int(fx), iy = int(fy);
      float tx = fx - ix, ty = fy - iy;
      tx = tx * tx * (3 - 2 * tx);
      ty = ty * ty * (3 - 2 * ty);
      float a = lattice(ix, iy, seed + octave), b = lattice(ix + 1, iy, seed + octave);
      float c = lattice(ix, iy + 1, seed + octave), d = lattice(ix + 1, iy + 1, seed + octave);
      sum += amp * (a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty);
      amp *= 0.5F;
    }
    return sum;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      float edge = (x / 64 + y / 48) % 5 == 0 ? 0.25F : 0;
      luma[y * kSize + x] = std::min(noise(float(x), float(y), 1) + edge, 1.0F);
      tint[y * kSize + x] = noise(float(x), float(y), 7);
    }
  }
  static_assert(3 * kFrames + kWidth <= kSize && kFrames + kHeight <= kSize);
  std::vector<Picture> frames;
  for (int i = 0; i < kFrames; ++i) {
    Picture rgb(kFrameBytes);
    int ox = 3 * i, oy = i;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        float l = luma[(y + oy) * kSize + x + ox] * 255, t = tint[(y + oy) * kSize + x + ox] - 0.5F;
        uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        p[0] = uint8_t(std::clamp(l + 160 * t, 0.0F, 255.0F));
        p[1] = uint8_t(std::clamp(l * 0.9F + 10, 0.0F, 255.0F));
        p[2] = uint8_t(std::clamp(l - 140 * t, 0.0F, 255.0F));
      }
    }
    frames.push_back(std::move(rgb));
  }
  return frames;
}

// ffmpeg's moving test card: flat colours, text, gradients and a sweep.
// Empty when ffmpeg cannot be run.
std::vector<Picture> Testsrc2Frames() {
  std::string command =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
      std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
      " -f rawvideo -pix_fmt rgb24 -";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<Picture> frames;
  if (!pipe) return frames;
  for (int i = 0; i < kFrames; ++i) {
    Picture rgb(kFrameBytes);
    if (std::fread(rgb.data(), 1, rgb.size(), pipe.get()) != rgb.size()) return {};
    frames.push_back(std::move(rgb));
  }
  return frames;
}

// A plasma of drifting sines, saturated colours, and grain (+-6) drawn anew
// for every frame: no block ever repeats exactly.
std::vector<Picture> PlasmaFrames() {
  std::vector<Picture> frames;
  for (int i = 0; i < kFrames; ++i) {
    Picture rgb(kFrameBytes);
    float t = float(i) * 0.08F;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        float fx = float(x), fy = float(y);
        float v =
            std::sin(fx * 0.021F + t) + std::sin(fy * 0.017F - 1.3F * t) +
            std::sin((fx + fy) * 0.011F + 0.7F * t) +
            std::sin(std::sqrt((fx - 320) * (fx - 320) + (fy - 240) * (fy - 240)) * 0.03F - t);
        uint32_t h =
            (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(i) * 83492791u);
        h = (h ^ (h >> 15)) * 2246822519u;
        float grain = float((h >> 16) % 13) - 6;
        uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
        p[0] = uint8_t(std::clamp(128 + 110 * std::sin(v * 1.6F) + grain, 0.0F, 255.0F));
        p[1] = uint8_t(std::clamp(128 + 110 * std::sin(v * 1.6F + 2.1F) + grain, 0.0F, 255.0F));
        p[2] = uint8_t(std::clamp(128 + 110 * std::sin(v * 1.6F + 4.2F) + grain, 0.0F, 255.0F));
      }
    }
    frames.push_back(std::move(rgb));
  }
  return frames;
}

struct Clip {
  std::vector<Picture> rgb;  // top-down RGB, for PSNR
  std::vector<Picture> dib;  // bottom-up BGR, as the writer hands them over
};

// Each scene made once, on first use.
const Clip& TheClip(int scene) {
  static std::array<Clip, kScenes> clips;
  static std::array<std::once_flag, kScenes> made;
  std::call_once(made[scene], [scene] {
    Clip& clip = clips[scene];
    clip.rgb = scene == kPan ? PanFrames() : scene == kTestsrc2 ? Testsrc2Frames() : PlasmaFrames();
    for (const Picture& rgb : clip.rgb) {
      Picture d(rgb.size());
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* src = &rgb[size_t(kHeight - 1 - y) * kWidth * 3];
        uint8_t* dst = &d[size_t(y) * kWidth * 3];
        for (int x = 0; x < kWidth; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
      }
      clip.dib.push_back(std::move(d));
    }
  });
  return clips[scene];
}

// Compresses the clip; packets when asked for. -1 when it cannot.
int64_t Compress(const Clip& clip, bool libav, int32_t quality,
                 std::vector<std::vector<uint8_t>>* packets) {
  if (clip.dib.empty()) return -1;
  BITMAPINFOHEADER in;
  FillBitmapInfo_(&in, kWidth, kHeight, nullptr, 3);
  HIC hic = ICOpen(kIcTypeVideo, FourCC("cvid"), kIcModeCompress);
  IcmEncoder owner;
  owner.cinepakThroughLibav = libav;
  int64_t bytes = 0;
  if (!hic || ICCompressBegin(owner, hic, &in,
                              IcmCompressParams{kKeyEvery, quality, 0, 1, 25, nullptr}) != kIcOk)
    return -1;
  auto drain = [&] {
    IcmPacket packet{};
    while (ICCompressPacket(owner, packet) == 1) {
      bytes += packet.size;
      if (packets) packets->emplace_back(packet.data, packet.data + packet.size);
    }
  };
  for (const Picture& frame : clip.dib) {
    ICCompressFrame(owner, frame.data());
    drain();
  }
  ICCompressFrame(owner, nullptr);
  drain();
  ICCompressEnd(owner);
  return bytes;
}

// Mean PSNR of the packets as libavcodec decodes them; 0 when a packet
// fails to decode or frames are missing.
double Psnr(const Clip& clip, const std::vector<std::vector<uint8_t>>& packets) {
  if (packets.size() != clip.rgb.size()) return 0;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kWidth;
  ctx->height = kHeight;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  Picture rgb(kFrameBytes);
  double sum = 0;
  size_t n = 0;
  for (; n < packets.size(); ++n) {
    av_new_packet(packet, static_cast<int>(packets[n].size()));
    std::memcpy(packet->data, packets[n].data(), packets[n].size());
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) break;
    av_packet_unref(packet);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AVPixelFormat(frame->format), kWidth, kHeight,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {rgb.data()};
    int stride[4] = {kWidth * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, kHeight, dst, stride);
    sws_freeContext(sws);
    double se = 0;
    const Picture& src = clip.rgb[n];
    for (size_t k = 0; k < rgb.size(); ++k) se += double(rgb[k] - src[k]) * (rgb[k] - src[k]);
    sum += 10 * std::log10(255.0 * 255.0 * double(rgb.size()) / std::max(se, 1.0));
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return n == packets.size() ? sum / double(n) : 0;
}

// The scene of range(0); null, with the benchmark skipped, when its frames
// could not be made (only testsrc2 needs a program: ffmpeg).
const Clip* ClipOf(benchmark::State& state) {
  const Clip& clip = TheClip(static_cast<int>(state.range(0)));
  if (!clip.rgb.empty()) return &clip;
  state.SkipWithError("no frames: ffmpeg could not make testsrc2");
  return nullptr;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// range(0): scene; range(1): 0 ours, 1 libavcodec's.
void BM_CinepakEncode(benchmark::State& state) {
  const Clip* scene = ClipOf(state);
  if (!scene) return;
  const Clip& clip = *scene;
  bool libav = state.range(1) == 1;
  state.SetLabel(std::string(kSceneNames[state.range(0)]) + (libav ? " libavcodec" : " ours"));
  int64_t bytes = 0;
  for (auto _ : state) bytes = Compress(clip, libav, -1, nullptr);
  if (bytes < 0) state.SkipWithError("no cvid compressor");
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  state.counters["kB/frame"] = double(bytes) / kFrames / 1024;
}
BENCHMARK(BM_CinepakEncode)
    ->ArgsProduct({{kPan, kTestsrc2, kPlasma}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
// libavcodec's takes a minute a run: one run each.
BENCHMARK(BM_CinepakEncode)
    ->ArgsProduct({{kPan, kTestsrc2, kPlasma}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// range(0): scene, range(1): our quality; our size and PSNR along the scale.
void BM_CinepakQuality(benchmark::State& state) {
  const Clip* scene = ClipOf(state);
  if (!scene) return;
  const Clip& clip = *scene;
  int32_t quality = static_cast<int32_t>(state.range(1));
  state.SetLabel(kSceneNames[state.range(0)]);
  std::vector<std::vector<uint8_t>> packets;
  int64_t bytes = 0;
  for (auto _ : state) {
    packets.clear();
    bytes = Compress(clip, false, quality, &packets);
  }
  if (bytes < 0) state.SkipWithError("no cvid compressor");
  state.counters["dB"] = Psnr(clip, packets);
  state.counters["kB/frame"] = double(bytes) / kFrames / 1024;
}
BENCHMARK(BM_CinepakQuality)
    ->ArgsProduct({{kPan, kTestsrc2, kPlasma}, {0, 2500, 5000, 7500, 9000, 10000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// range(0): scene; range(1): libavcodec's quality (-1 its default). Ours is
// searched to the same size (within 5 %), then both are timed: libavcodec's
// run once, ours the best of three.
void BM_CinepakSameSize(benchmark::State& state) {
  const Clip* scene = ClipOf(state);
  if (!scene) return;
  const Clip& clip = *scene;
  int32_t libavQuality = static_cast<int32_t>(state.range(1));
  state.SetLabel(kSceneNames[state.range(0)]);
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> theirs, ours;
    auto start = std::chrono::steady_clock::now();
    int64_t target = Compress(clip, true, libavQuality, &theirs);
    double theirSeconds = Seconds(start);
    if (target <= 0) {
      state.SkipWithError("no libavcodec cinepak encoder");
      return;
    }
    int32_t low = 0, high = 10000, quality = 7500;
    int64_t bytes = 0;
    for (int step = 0; step < 14; ++step) {
      ours.clear();
      bytes = Compress(clip, false, quality, &ours);
      if (std::abs(double(bytes - target)) <= 0.05 * double(target)) break;
      (bytes < target ? low : high) = quality;
      quality = (low + high) / 2;
    }
    double ourSeconds = 1e30;
    for (int run = 0; run < 3; ++run) {
      start = std::chrono::steady_clock::now();
      Compress(clip, false, quality, nullptr);
      ourSeconds = std::min(ourSeconds, Seconds(start));
    }
    double ourDb = Psnr(clip, ours), theirDb = Psnr(clip, theirs);
    state.counters["ours_fps"] = kFrames / ourSeconds;
    state.counters["libav_fps"] = kFrames / theirSeconds;
    state.counters["speed_x"] = theirSeconds / ourSeconds;
    state.counters["ours_dB"] = ourDb;
    state.counters["libav_dB"] = theirDb;
    state.counters["dB_gain"] = ourDb - theirDb;
    state.counters["ours_kB"] = double(bytes) / 1024;
    state.counters["libav_kB"] = double(target) / 1024;
    state.counters["size_x"] = double(bytes) / double(target);
    state.counters["ours_q"] = quality;
    std::fprintf(stderr,
                 "cinepak %s (libavcodec quality %d): ours %.1f fps, %.2f dB, %.0f kB; "
                 "libavcodec %.2f fps, %.2f dB, %.0f kB; speed x%.1f, size x%.3f, %+.2f dB\n",
                 kSceneNames[state.range(0)], libavQuality, kFrames / ourSeconds, ourDb,
                 double(bytes) / 1024, kFrames / theirSeconds, theirDb, double(target) / 1024,
                 theirSeconds / ourSeconds, double(bytes) / double(target), ourDb - theirDb);
  }
}
BENCHMARK(BM_CinepakSameSize)
    ->ArgsProduct({{kPan, kTestsrc2, kPlasma}, {-1}})
    ->Args({kPan, 3000})
    ->Args({kPan, 7000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
