// Cinepak at 640 x 480 on one core: our encoder against libavcodec's, both
// through the compressor layer the AVI writer uses, on a photo-like pan.
// BM_CinepakEncode gives frames/s; BM_CinepakSameSize sets our quality so
// that the movie is as large as libavcodec's (within 5 %) and reports both
// PSNRs (decoded by libavcodec, RGB over all frames).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/avi/avi_writer.h"
#include "platform/icm.h"

namespace kiv {
namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 30, kKeyEvery = 15;

// Smooth value noise over a few octaves, coloured, with a sharp-edged
// pattern: something like a photograph's mix of soft areas and detail.
struct Scene {
  static constexpr int kSize = 1024;
  std::vector<float> luma, tint;
  Scene() : luma(kSize * kSize), tint(kSize * kSize) {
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
  }
  // Frame i of the pan as top-down RGB.
  std::vector<uint8_t> Frame(int i) const {
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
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
    return rgb;
  }
};

struct Pan {
  std::vector<std::vector<uint8_t>> rgb;  // top-down RGB, for PSNR
  std::vector<std::vector<uint8_t>> dib;  // bottom-up BGR, as the writer hands them over
  Pan() {
    Scene scene;
    for (int i = 0; i < kFrames; ++i) {
      rgb.push_back(scene.Frame(i));
      std::vector<uint8_t> d(rgb.back().size());
      for (int y = 0; y < kHeight; ++y) {
        const uint8_t* src = &rgb.back()[size_t(kHeight - 1 - y) * kWidth * 3];
        uint8_t* dst = &d[size_t(y) * kWidth * 3];
        for (int x = 0; x < kWidth; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
      }
      dib.push_back(std::move(d));
    }
  }
};

const Pan& ThePan() {
  static const Pan pan;
  return pan;
}

// Compresses the pan; packets when asked for.
int64_t CompressPan(bool libav, int32_t quality, std::vector<std::vector<uint8_t>>* packets) {
  const Pan& pan = ThePan();
  BITMAPINFOHEADER in;
  FillBitmapInfo_(&in, kWidth, kHeight, nullptr, 3);
  HIC hic = ICOpen(kIcTypeVideo, FourCC("cvid"), kIcModeCompress);
  IcmEncoder owner;
  owner.cinepakThroughLibav = libav;
  int64_t bytes = 0;
  if (!hic || ICCompressBegin(owner, hic, &in,
                              IcmCompressParams{kKeyEvery, quality, 0, 1, 15, nullptr}) != kIcOk)
    return -1;
  auto drain = [&] {
    IcmPacket packet{};
    while (ICCompressPacket(owner, packet) == 1) {
      bytes += packet.size;
      if (packets) packets->emplace_back(packet.data, packet.data + packet.size);
    }
  };
  for (const std::vector<uint8_t>& frame : pan.dib) {
    ICCompressFrame(owner, frame.data());
    drain();
  }
  ICCompressFrame(owner, nullptr);
  drain();
  ICCompressEnd(owner);
  return bytes;
}

// Mean PSNR of the packets as libavcodec decodes them.
double PanPsnr(const std::vector<std::vector<uint8_t>>& packets) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kWidth;
  ctx->height = kHeight;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < packets.size() && i < ThePan().rgb.size(); ++i) {
    av_new_packet(packet, static_cast<int>(packets[i].size()));
    std::memcpy(packet->data, packets[i].data(), packets[i].size());
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) break;
    av_packet_unref(packet);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AVPixelFormat(frame->format), kWidth, kHeight,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {rgb.data()};
    int stride[4] = {kWidth * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, kHeight, dst, stride);
    sws_freeContext(sws);
    double se = 0;
    const std::vector<uint8_t>& src = ThePan().rgb[i];
    for (size_t k = 0; k < rgb.size(); ++k) se += double(rgb[k] - src[k]) * (rgb[k] - src[k]);
    sum += 10 * std::log10(255.0 * 255.0 * rgb.size() / std::max(se, 1.0));
    ++n;
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return n ? sum / n : 0;
}

// range(0): 0 ours, 1 libavcodec's.
void BM_CinepakEncode(benchmark::State& state) {
  bool libav = state.range(0) == 1;
  state.SetLabel(libav ? "libavcodec" : "ours");
  ThePan();
  int64_t bytes = 0;
  for (auto _ : state) bytes = CompressPan(libav, -1, nullptr);
  if (bytes < 0) state.SkipWithError("no cvid compressor");
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["kB/frame"] = double(bytes) / kFrames / 1024;
}
BENCHMARK(BM_CinepakEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// Our size and PSNR along the quality scale.
void BM_CinepakQuality(benchmark::State& state) {
  int32_t quality = static_cast<int32_t>(state.range(0));
  std::vector<std::vector<uint8_t>> packets;
  int64_t bytes = 0;
  for (auto _ : state) {
    packets.clear();
    bytes = CompressPan(false, quality, &packets);
  }
  state.counters["dB"] = PanPsnr(packets);
  state.counters["kB/frame"] = double(bytes) / kFrames / 1024;
}
BENCHMARK(BM_CinepakQuality)
    ->Arg(0)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(7500)
    ->Arg(9000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// range(0): libavcodec's quality (-1 its default); ours is searched to the
// same size.
void BM_CinepakSameSize(benchmark::State& state) {
  int32_t libavQuality = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> theirs, ours;
    int64_t target = CompressPan(true, libavQuality, &theirs);
    if (target <= 0) {
      state.SkipWithError("no libavcodec cinepak encoder");
      return;
    }
    int32_t low = 0, high = 10000, quality = 5000;
    int64_t bytes = 0;
    for (int step = 0; step < 14; ++step) {
      ours.clear();
      bytes = CompressPan(false, quality, &ours);
      if (std::abs(double(bytes - target)) <= 0.05 * double(target)) break;
      (bytes < target ? low : high) = quality;
      quality = (low + high) / 2;
    }
    state.counters["libav_dB"] = PanPsnr(theirs);
    state.counters["ours_dB"] = PanPsnr(ours);
    state.counters["libav_kB"] = double(target) / 1024;
    state.counters["ours_kB"] = double(bytes) / 1024;
    state.counters["ours_quality"] = quality;
  }
}
BENCHMARK(BM_CinepakSameSize)
    ->Arg(-1)
    ->Arg(3000)
    ->Arg(7000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
