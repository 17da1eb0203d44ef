// Our Cinepak frames as libavcodec's and GStreamer's decoders read them.
#include "platform/cinepak_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/avi/avi_writer.h"
#include "platform/icm.h"
#include "platform/libav_handles.h"
#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Rgb;

// A photo-like frame: soft shading, a few hard edges and some grain, moved
// by (dx, dy) from frame to frame.
Rgb Scene(int width, int height, int dx, int dy) {
  Rgb img{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int u = x + dx, v = y + dy;
      double shade = 110 + 70 * std::sin(u * 0.021) * std::cos(v * 0.017);
      bool disc = (u % 97 - 48) * (u % 97 - 48) + (v % 83 - 41) * (v % 83 - 41) < 900;
      uint32_t h = uint32_t(u) * 2654435761u ^ uint32_t(v) * 40503u;
      int grain = int((h >> 13) % 9) - 4;
      uint8_t* p = &img.pixels[(size_t(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(shade + (disc ? 60 : 0) + grain, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(shade * 0.8 + 20 + grain, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(
          std::clamp(200 - shade * 0.6 + (disc ? -50 : 30) + grain, 0.0, 255.0));
    }
  }
  return img;
}

// libavcodec's Cinepak decoder, one packet in, one RGB picture out.
class Decoder {
 public:
  Decoder(int width, int height) : width_(width), height_(height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
    EXPECT_NE(codec, nullptr);
    ctx_.reset(avcodec_alloc_context3(codec));
    ctx_->width = width;
    ctx_->height = height;
    ctx_->bits_per_coded_sample = 24;
    EXPECT_EQ(avcodec_open2(ctx_.get(), codec, nullptr), 0);
  }

  // False when the decoder refuses the packet or gives no picture.
  bool Decode(std::span<const uint8_t> bytes, Rgb& out, bool* key = nullptr) {
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return false;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(ctx_.get(), packet.get()) < 0) return false;
    FramePtr frame(av_frame_alloc());
    if (avcodec_receive_frame(ctx_.get(), frame.get()) < 0) return false;
    if (key) *key = frame->key_frame != 0;
    out = Rgb{width_, height_, std::vector<uint8_t>(size_t(width_) * height_ * 3)};
    SwsContext* sws = sws_getContext(width_, height_, AVPixelFormat(frame->format), width_, height_,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return false;
    uint8_t* dst[4] = {out.pixels.data()};
    int stride[4] = {width_ * 3};
    sws_scale(sws, frame->data, frame->linesize, 0, height_, dst, stride);
    sws_freeContext(sws);
    return true;
  }

 private:
  int width_, height_;
  CodecContextPtr ctx_;
};

std::unique_ptr<CinepakEncoder> Encoder(int width, int height, int32_t quality = -1,
                                        int32_t bytesPerFrame = 0) {
  auto e = CinepakEncoder::Create({width, height, quality, bytesPerFrame});
  EXPECT_NE(e, nullptr) << width << "x" << height;
  return e;
}

std::span<const uint8_t> Encode(CinepakEncoder& e, const Rgb& img, bool key) {
  return e.Encode(img.pixels.data(), ptrdiff_t(img.width) * 3, key);
}

uint32_t Be(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + i];
  return v;
}

// The layout decoders rely on: the frame length and every strip and chunk
// length add up exactly; key strips carry whole codebooks, inter strips
// partial ones and skip flags; strips stack to the padded height.
::testing::AssertionResult WellFormed(std::span<const uint8_t> f, int width, int height, bool key) {
  if (f.size() < 10 || Be(f, 1, 3) != f.size())
    return ::testing::AssertionFailure() << "frame length";
  if (f[0] != (key ? 0 : 1)) return ::testing::AssertionFailure() << "frame flags " << int(f[0]);
  if (Be(f, 4, 2) != uint32_t(width) || Be(f, 6, 2) != uint32_t(height))
    return ::testing::AssertionFailure() << "frame size";
  uint32_t strips = Be(f, 8, 2), rows = 0;
  size_t at = 10;
  const std::string allowed = key ? "\x20\x22\x30\x32" : "\x21\x23\x31";
  for (uint32_t s = 0; s < strips; ++s) {
    if (at + 12 > f.size()) return ::testing::AssertionFailure() << "strip " << s << " cut";
    size_t end = at + Be(f, at + 1, 3);
    if (f[at] != (key ? 0x10 : 0x11) || end > f.size() || Be(f, at + 4, 4) != 0 ||
        Be(f, at + 10, 2) != uint32_t(width))
      return ::testing::AssertionFailure() << "strip " << s << " header";
    rows += Be(f, at + 8, 2);
    for (at += 12; at < end;) {
      uint32_t length = Be(f, at + 1, 3);
      if (allowed.find(char(f[at])) == std::string::npos || length < 4 || at + length > end)
        return ::testing::AssertionFailure() << "strip " << s << " chunk " << int(f[at]);
      at += length;
    }
  }
  if (at != f.size()) return ::testing::AssertionFailure() << "bytes after the strips";
  if (key ? rows != uint32_t((height + 3) & ~3) : rows > uint32_t((height + 3) & ~3))
    return ::testing::AssertionFailure() << "strips cover " << rows << " rows";
  return ::testing::AssertionSuccess();
}

// Key, inter, inter, key frames of a panning scene at every size: the
// decoder takes each, and keeps the picture within the floor. The floors
// are what 4:2:0 chroma and 256-entry codebooks leave of this grainy
// content at the default quality, a few dB under what we measure, so that
// a broken mode, a shifted strip or a stale codebook (all far below) fail.
TEST(CinepakEncoder, DecodesAtEverySize) {
  struct Case {
    int width, height;
    double floor;  // dB
  } cases[] = {{1, 1, 31},   {3, 2, 31}, {4, 4, 31},     {8, 8, 31},
               {100, 4, 31}, {6, 5, 31}, {322, 242, 30}, {640, 480, 30}};
  for (const Case& c : cases) {
    auto encoder = Encoder(c.width, c.height);
    ASSERT_NE(encoder, nullptr);
    Decoder decoder(c.width, c.height);
    const bool keys[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i) {
      Rgb source = Scene(c.width, c.height, 3 * i, i);
      std::span<const uint8_t> bytes = Encode(*encoder, source, keys[i]);
      Rgb decoded;
      bool key = false;
      EXPECT_TRUE(WellFormed(bytes, c.width, c.height, keys[i]))
          << c.width << "x" << c.height << " frame " << i;
      ASSERT_TRUE(decoder.Decode(bytes, decoded, &key))
          << c.width << "x" << c.height << " frame " << i;
      EXPECT_EQ(key, keys[i]) << c.width << "x" << c.height << " frame " << i;
      double psnr = test::Psnr(source, decoded);
      EXPECT_GE(psnr, c.floor) << c.width << "x" << c.height << " frame " << i;
    }
  }
}

// Pictures whose codebooks come out very small (one colour, two colours),
// smooth or all grain, at the ends of the quality scale and in between:
// key and inter frames stay well formed, decode, keep their floor, and a
// key frame later in the movie is the one a new encoder makes.
TEST(CinepakEncoder, FewColoursAndGrainAtEveryQuality) {
  const int w = 96, h = 64;
  auto picture = [&](int kind, int t) {
    Rgb img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &img.pixels[(size_t(y) * w + x) * 3];
        uint32_t n =
            (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(t) * 83492791u);
        n = (n ^ (n >> 15)) * 2246822519u;
        switch (kind) {
          case 0:  // one grey
            p[0] = p[1] = p[2] = 128;
            break;
          case 1:  // two colours, a moving edge
            p[0] = x + 4 * t < w / 2 ? 250 : 10;
            p[1] = 40;
            p[2] = x + 4 * t < w / 2 ? 20 : 230;
            break;
          case 2:  // a smooth colour ramp
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>(128 + 2 * t);
            break;
          default:  // grain over the whole range, new in every frame
            p[0] = static_cast<uint8_t>(n >> 24);
            p[1] = static_cast<uint8_t>(n >> 16);
            p[2] = static_cast<uint8_t>(n >> 8);
            break;
        }
      }
    }
    return img;
  };
  struct Case {
    int kind;
    int32_t quality;
    double floor;  // dB, a few under what we measure
  } cases[] = {{0, 0, 60}, {0, -1, 60}, {0, 10000, 60}, {1, 0, 45}, {1, -1, 45}, {1, 10000, 45},
               {2, 0, 24}, {2, -1, 33}, {2, 10000, 35}, {3, 0, 9},  {3, -1, 11}, {3, 10000, 11}};
  for (const Case& c : cases) {
    auto encoder = Encoder(w, h, c.quality);
    ASSERT_NE(encoder, nullptr);
    Decoder decoder(w, h);
    const bool keys[] = {true, false, false, true, false};
    for (int i = 0; i < 5; ++i) {
      Rgb source = picture(c.kind, i), decoded;
      std::span<const uint8_t> bytes = Encode(*encoder, source, keys[i]);
      std::vector<uint8_t> copy(bytes.begin(), bytes.end());
      std::string what = "kind " + std::to_string(c.kind) + " quality " +
                         std::to_string(c.quality) + " frame " + std::to_string(i);
      // A key frame owes nothing to the frames before it, nor to what the
      // encoder kept from them: a new encoder makes the same bytes.
      if (keys[i]) {
        auto fresh = Encoder(w, h, c.quality);
        ASSERT_NE(fresh, nullptr);
        std::span<const uint8_t> again = Encode(*fresh, source, true);
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), again.begin(), again.end())) << what;
      }
      EXPECT_TRUE(WellFormed(copy, w, h, keys[i])) << what;
      ASSERT_TRUE(decoder.Decode(copy, decoded)) << what;
      EXPECT_GE(test::Psnr(source, decoded), c.floor) << what;
    }
  }
}

// A frame like the one before costs a few dozen bytes and changes nothing;
// a changed corner is coded and the rest skipped.
TEST(CinepakEncoder, UnchangedBlocksAreSkipped) {
  const int w = 320, h = 240;
  auto encoder = Encoder(w, h);
  ASSERT_NE(encoder, nullptr);
  Decoder decoder(w, h);
  Rgb source = Scene(w, h, 0, 0), first, second;
  size_t keyBytes = Encode(*encoder, source, true).size();
  ASSERT_TRUE(decoder.Decode(Encode(*encoder, source, true), first));
  std::span<const uint8_t> same = Encode(*encoder, source, false);
  EXPECT_LE(same.size(), 64u);
  EXPECT_TRUE(WellFormed(same, w, h, false));
  ASSERT_TRUE(decoder.Decode(same, second));
  EXPECT_TRUE(test::SamePixels(first, second));

  Rgb changed = source;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      std::memset(&changed.pixels[(size_t(y) * w + x) * 3], 255 - x * 4, 3);
  std::span<const uint8_t> corner = Encode(*encoder, changed, false);
  EXPECT_LT(corner.size(), keyBytes / 4);
  Rgb third;
  ASSERT_TRUE(decoder.Decode(corner, third));
  EXPECT_GE(test::Psnr(changed, third), 30.0);
  // Outside the corner the picture is the previous one, byte for byte.
  for (int y = 40; y < h; ++y)
    ASSERT_EQ(std::memcmp(&third.pixels[size_t(y) * w * 3], &second.pixels[size_t(y) * w * 3],
                          size_t(w) * 3),
              0)
        << "row " << y;
}

// Quality trades bytes for fidelity; a data rate holds the frame size near
// its target once the control has settled.
TEST(CinepakEncoder, QualityAndDataRateSteerTheSize) {
  const int w = 320, h = 240;
  struct Result {
    double bytes = 0, psnr = 0;
  };
  auto run = [&](int32_t quality, int32_t bytesPerFrame, int frames, int keyEvery) {
    auto encoder = Encoder(w, h, quality, bytesPerFrame);
    Decoder decoder(w, h);
    Result r;
    for (int i = 0; i < frames; ++i) {
      Rgb source = Scene(w, h, 4 * i, 2 * i), decoded;
      std::span<const uint8_t> bytes = Encode(*encoder, source, i % keyEvery == 0);
      EXPECT_TRUE(decoder.Decode(bytes, decoded));
      if (i >= frames / 2) {
        r.bytes += double(bytes.size()) / (frames - frames / 2);
        r.psnr += test::Psnr(source, decoded) / (frames - frames / 2);
      }
    }
    return r;
  };
  Result low = run(1000, 0, 4, 1), mid = run(5000, 0, 4, 1), high = run(9500, 0, 4, 1);
  std::printf("quality 10: %.0f B %.2f dB, 50: %.0f B %.2f dB, 95: %.0f B %.2f dB\n", low.bytes,
              low.psnr, mid.bytes, mid.psnr, high.bytes, high.psnr);
  EXPECT_LT(low.bytes, mid.bytes);
  EXPECT_LT(mid.bytes, high.bytes);
  EXPECT_LT(low.psnr, mid.psnr);
  EXPECT_LT(mid.psnr, high.psnr);
  for (int32_t target : {4000, 12000}) {
    Result r = run(-1, target, 30, 10);
    std::printf("target %d B/frame: %.0f B\n", target, r.bytes);
    EXPECT_NEAR(r.bytes, target, target * 0.25) << target;
  }
}

// Through the compressor layer the AVI writer uses: bytes per second become
// a frame target at the movie's rate, and key frames come as asked.
TEST(CinepakEncoder, CompressorLayerKeepsKeyFramesAndDataRate) {
  const int w = 320, h = 240, frames = 30;
  BITMAPINFOHEADER in;
  FillBitmapInfo_(&in, w, h, nullptr, 3);
  HIC hic = ICLocate(kIcTypeVideo, FourCC("cvid"), &in, kIcModeCompress);
  ASSERT_TRUE(hic);
  IcmEncoder owner;
  // 60000 B/s at 10 frames/s.
  ASSERT_EQ(ICCompressBegin(owner, hic, &in, IcmCompressParams{10, -1, 60000, 1, 10, nullptr}),
            kIcOk);
  Decoder decoder(w, h);
  std::string keys;
  double settled = 0;
  for (int i = 0; i < frames; ++i) {
    Rgb source = Scene(w, h, 4 * i, 2 * i);
    std::vector<uint8_t> dib(source.pixels.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &source.pixels[(size_t(h - 1 - y) * w + x) * 3];
        uint8_t* q = &dib[(size_t(y) * w + x) * 3];
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    }
    ASSERT_EQ(ICCompressFrame(owner, dib.data()), kIcOk);
    IcmPacket packet{};
    ASSERT_EQ(ICCompressPacket(owner, packet), 1) << "frame " << i;
    keys += packet.key ? 'K' : '_';
    if (i >= frames / 2) settled += packet.size / double(frames - frames / 2);
    Rgb decoded;
    ASSERT_TRUE(decoder.Decode({packet.data, size_t(packet.size)}, decoded));
    EXPECT_GE(test::Psnr(source, decoded), 28.0) << "frame " << i;
    EXPECT_EQ(ICCompressPacket(owner, packet), 0);
  }
  ICCompressEnd(owner);
  EXPECT_EQ(keys, "K_________K_________K_________");
  EXPECT_NEAR(settled, 6000, 1500);
}

TEST(CinepakEncoder, RefusesSizesTheFormatCannotCarry) {
  EXPECT_TRUE(CinepakEncoder::Supports(1, 1));
  EXPECT_TRUE(CinepakEncoder::Supports(65535, 4));
  EXPECT_FALSE(CinepakEncoder::Supports(0, 4));
  EXPECT_FALSE(CinepakEncoder::Supports(65536, 4));
  EXPECT_FALSE(CinepakEncoder::Supports(16384, 16384));  // beyond the 24-bit frame length
  EXPECT_EQ(CinepakEncoder::Create({4, 0, -1, 0}), nullptr);
}

// The default AVI codec through the kiv tool: ffmpeg and GStreamer both
// decode the movie, and agree with each other.
TEST(CinepakEncoder, KivMoviesDecodeInFfmpegAndGstreamer) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  ASSERT_EQ(test::Run("gst-inspect-1.0 avdec_cinepak >/dev/null 2>&1"), 0)
      << "avdec_cinepak missing";
  std::string dir = test::TempDir();
  const int w = 322, h = 242, frames = 6;
  std::vector<Rgb> sources;
  for (int i = 0; i < frames; ++i) sources.push_back(Scene(w, h, 5 * i, 0));
  const std::string masks = test::WriteFrames(dir, sources);
  std::string movie = dir + "/pan.avi";
  ASSERT_EQ(test::Run(test::Quote(KIV_TOOL) + " convert " + test::Quote(masks) + " " +
                      test::Quote(movie) + " >/dev/null"),
            0);
  auto probe =
      test::ProbeStream(movie, "v:0", "codec_name,codec_tag_string,width,height,nb_read_frames");
  EXPECT_EQ(probe["codec_name"], "cinepak");
  EXPECT_EQ(probe["codec_tag_string"], "cvid");
  EXPECT_EQ(probe["width"], std::to_string(w));
  EXPECT_EQ(probe["height"], std::to_string(h));
  EXPECT_EQ(test::DecodeWarnings(movie), "");
  std::vector<Rgb> viaFfmpeg = test::DecodeVideo(movie, w, h);
  ASSERT_EQ(viaFfmpeg.size(), size_t(frames));
  for (int i = 0; i < frames; ++i)
    EXPECT_GE(test::Psnr(sources[i], viaFfmpeg[i]), 28.0) << "frame " << i;

  std::string raw = dir + "/gst.rgb";
  std::string pipeline =
      "gst-launch-1.0 -q filesrc location=" + test::Quote(movie) +
      " ! avidemux ! avdec_cinepak ! videoconvert ! video/x-raw,format=RGB ! filesink location=" +
      test::Quote(raw);
  ASSERT_EQ(test::Run(pipeline + " >/dev/null 2>&1"), 0) << pipeline;
  std::vector<uint8_t> bytes = test::ReadFile(raw);
  // GStreamer pads RGB rows to 4 bytes.
  size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  ASSERT_EQ(bytes.size(), stride * h * frames);
  for (int i = 0; i < frames; ++i) {
    Rgb frame{w, h, {}};
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = &bytes[(size_t(i) * h + y) * stride];
      frame.pixels.insert(frame.pixels.end(), row, row + size_t(w) * 3);
    }
    EXPECT_TRUE(test::SamePixels(viaFfmpeg[i], frame)) << "frame " << i;
  }
}

}  // namespace
}  // namespace kiv
