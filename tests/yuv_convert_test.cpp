// Our colour conversion before the encoders, against BT.601 computed in
// floating point: every format, sizes that are not multiples of the
// chroma blocks, coded sizes larger than the picture, bottom-up rows, and
// bands that must give the bytes of one pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/yuv_convert.h"

namespace kiv {
namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> bgr;  // top-down
  // Coordinates past the right or bottom edge give the last column or row: in a picture 37 wide, x
  // = 40 reads column 36. This is the edge repetition expected of the converters. Negative
  // coordinates are not handled.
  const uint8_t* at(int x, int y) const {
    return &bgr[(size_t(std::min(y, height - 1)) * width + size_t(std::min(x, width - 1))) * 3];
  }
};

// Noise with the corners of the colour cube (pure blue and red saturate
// full-range chroma) and greys.
Picture Noise(int width, int height) {
  // The generator starts from a fixed seed, so each run tests the same pixels and a failure can be
  // repeated.
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
  uint32_t state = 12345;
  for (size_t i = 0; i < p.bgr.size(); i += 3) {
    state = state * 1664525u + 1013904223u;
    // Two bits choose the sort of pixel: 0 gives a corner of the cube, 1 a grey, 2 and 3 plain
    // noise.
    const uint32_t kind = (state >> 28) & 3;
    for (int c = 0; c < 3; ++c) {
      state = state * 1664525u + 1013904223u;
      const uint8_t v = uint8_t(state >> 24);
      // For a corner the lowest bit of the random byte decides between 0 and 255.
      p.bgr[i + size_t(c)] = kind == 0 ? (v & 1 ? 255 : 0) : v;
    }
    if (kind == 1) p.bgr[i + 1] = p.bgr[i + 2] = p.bgr[i];
  }
  return p;
}

// The pointers in plane lead into this object's own vectors, so a copy would still write to the
// original. The vectors must stay declared before plane, and u before v, since the initializers
// use them in that order. Chroma sizes round up: 37 pixels at a shift of 1 need 19.
struct Planes {
  std::vector<uint8_t> y, u, v;
  uint8_t* plane[3];
  int stride[3];
  Planes(int width, int height, int sx, int sy)
      : y(size_t(width) * height), u(size_t((width + sx) >> sx) * ((height + sy) >> sy)), v(u.size()),
        plane{y.data(), u.data(), v.data()}, stride{width, (width + sx) >> sx, (width + sx) >> sx} {}
};

// What BT.601 gives, in floating point, for the mean of the block's pixels.
double Expected(const Picture& p, int channel, int x0, int y0, int sx, int sy, bool full) {
  double r = 0, g = 0, b = 0;
  // The number of pixels that share one chroma sample: 4 when both shifts are 1, and 1 for luma.
  const int n = (1 << sx) * (1 << sy);
  for (int dy = 0; dy < 1 << sy; ++dy)
    for (int dx = 0; dx < 1 << sx; ++dx) {
      const uint8_t* q = p.at(x0 + dx, y0 + dy);
      b += q[0] / double(n), g += q[1] / double(n), r += q[2] / double(n);
    }
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), which bring both differences into
  // -127.5..127.5.
  const double cb = (b - y) / 1.772, cr = (r - y) / 1.402;
  if (channel == 0) return full ? y : 16 + y * 219 / 255;
  const double c = channel == 1 ? cb : cr;
  // Pure blue in full range gives 128 + 127.5 = 255.5, more than a byte holds. The lower end is
  // 0.5, so no other bound is needed.
  return std::min(255.0, 128 + c * (full ? 1.0 : 224.0 / 255.0));
}

TEST(YuvConvert, EveryFormatMatchesTheStandardWithinOneLevel) {
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P,
                                   AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P};
  // The picture comes first, then the coded size. 37x23 in 48x32 needs columns and rows repeated,
  // 250x9 in 250x10 just one row.
  struct Size {
    int width, height, codedWidth, codedHeight;
  } sizes[] = {{64, 48, 64, 48}, {37, 23, 48, 32}, {1, 1, 16, 16}, {250, 9, 250, 10}};
  for (AVPixelFormat format : formats)
    for (const Size& s : sizes) {
      const Picture p = Noise(s.width, s.height);
      YuvTarget t;  // first for its chroma shifts
      // The first call gets null planes, because the chroma shifts it returns are needed to size
      // the real ones. The second call then sets the target up with those.
      uint8_t* none[3] = {};
      const int noStride[3] = {};
      ASSERT_TRUE(YuvTargetOf(format, none, noStride, s.codedWidth, s.codedHeight, t));
      Planes out(s.codedWidth, s.codedHeight, t.chromaShiftX, t.chromaShiftY);
      ASSERT_TRUE(YuvTargetOf(format, out.plane, out.stride, s.codedWidth, s.codedHeight, t));
      // Bottom-up rows, as a bitmap holds them.
      std::vector<uint8_t> bottomUp(p.bgr.size());
      const size_t row = size_t(s.width) * 3;
      for (int y = 0; y < s.height; ++y)
        std::copy_n(&p.bgr[size_t(y) * row], row, &bottomUp[size_t(s.height - 1 - y) * row]);
      // Starts at the last stored row, which is the top of the picture, and walks back through
      // memory with a negative stride.
      BgrToYuv(&bottomUp[size_t(s.height - 1) * row], -ptrdiff_t(row), s.width, s.height, t, 0, s.codedHeight);
      const std::string label = std::to_string(format) + " " + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + " in " + std::to_string(s.codedWidth) + "x" +
                                std::to_string(s.codedHeight);
      double worst = 0;
      for (int c = 0; c < 3; ++c) {
        // Luma is not subsampled, so the shifts apply to planes 1 and 2 only.
        const int sx = c ? t.chromaShiftX : 0, sy = c ? t.chromaShiftY : 0;
        for (int y = 0; y < (s.codedHeight + sy) >> sy; ++y)
          for (int x = 0; x < (s.codedWidth + sx) >> sx; ++x) {
            const double want = Expected(p, c, x << sx, y << sy, sx, sy, t.fullRange);
            const int got = out.plane[c][size_t(y) * size_t(out.stride[c]) + size_t(x)];
            worst = std::max(worst, std::abs(got - want));
          }
      }
      // The reference is not rounded, so a byte one level away from the rounded value can differ
      // from it by up to 1.5.
      EXPECT_LE(worst, 1.5) << label;
      // Bands of even rows give the bytes of one pass.
      Planes banded(s.codedWidth, s.codedHeight, t.chromaShiftX, t.chromaShiftY);
      YuvTarget bt;
      ASSERT_TRUE(YuvTargetOf(format, banded.plane, banded.stride, s.codedWidth, s.codedHeight, bt));
      // Bands start at multiples of 4, so no chroma block of two rows is split. Ten rows give
      // 0..4, 4..8 and 8..10. The source is top-down this time, so equal planes also show that
      // both row orders agree.
      for (int y = 0; y < s.codedHeight; y += 4)
        BgrToYuv(p.bgr.data(), ptrdiff_t(row), s.width, s.height, bt, y, std::min(y + 4, s.codedHeight));
      EXPECT_EQ(banded.y, out.y) << label;
      EXPECT_EQ(banded.u, out.u) << label;
      EXPECT_EQ(banded.v, out.v) << label;
    }
}

TEST(YuvConvert, PackedTargetsReorderAndRepeatTheEdges) {
  // Widths about the vector steps (four and five pixels, six left over).
  for (int sourceWidth : {37, 1, 5, 6, 7, 11, 12})
    for (AVPixelFormat format : {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0}) {
      const Picture p = Noise(sourceWidth, 23);
      ASSERT_TRUE(IsPackedTarget(format));
      // The 8 spare bytes make the stride differ from the row length, 152 against 144 for RGB24,
      // so code that mixes up the two fails.
      const int bytes = format == AV_PIX_FMT_BGR0 ? 4 : 3, width = 48, height = 32,
                stride = width * bytes + 8;
      std::vector<uint8_t> out(size_t(stride) * height);
      BgrToPackedOnTeam(p.bgr.data(), ptrdiff_t(p.width) * 3, p.width, p.height, format, out.data(),
                        stride, width, height, nullptr);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint8_t* s = p.at(x, y);
          const uint8_t* d = &out[size_t(y) * stride + size_t(x) * bytes];
          // The source is stored blue first. BGR0 keeps that order and must have 255 in its fourth
          // byte; RGB24 swaps red and blue.
          const std::vector<int> want = bytes == 4 ? std::vector<int>{s[0], s[1], s[2], 255}
                                                   : std::vector<int>{s[2], s[1], s[0]};
          ASSERT_EQ(std::vector<int>(d, d + bytes), want)
              << format << " at " << x << ", " << y << " of " << sourceWidth;
        }
    }
}

TEST(YuvConvert, OtherFormatsAreNotOurs) {
  uint8_t* plane[3] = {};
  int stride[3] = {};
  YuvTarget t;
  // The formats that IsPackedTarget accepts must be refused here, and YUV420P the other way round
  // below, so that a format has a single route.
  for (AVPixelFormat f : {AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB24, AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV410P})
    EXPECT_FALSE(YuvTargetOf(f, plane, stride, 16, 16, t)) << f;
  for (AVPixelFormat f : {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P})
    EXPECT_FALSE(IsPackedTarget(f)) << f;
}

}  // namespace
}  // namespace kiv
