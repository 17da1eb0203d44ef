// Resampling: vertical reduction, horizontal reduction or enlargement, and
// vertical enlargement in place.
#include <functional>

#include "image/convert.h"
#include "image_fixtures.h"
#include "runtime/memory.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Avg;
using test::Bgr;
using test::Image;

// Pixels whose averages all differ and truncate (odd sums).
std::vector<Bgr> Distinct(int n) {
  std::vector<Bgr> p;
  for (int i = 0; i < n; ++i) p.push_back({(10 + 37 * i) % 256, (200 + 227 * i) % 256, (3 + 50 * i) % 256});
  return p;
}

std::vector<Bgr> Resampled(int w0, int h0, const std::vector<Bgr>& pixels, int w1, int h1) {
  Image src(w0, h0, 24, test::BytesOf(pixels)), dst;
  EXPECT_EQ(Absorbed([&] { ImgResample(src.q, dst.q, w1, h1); }), 0);
  EXPECT_EQ(dst.q.width, w1);
  EXPECT_EQ(dst.q.height, h1);
  EXPECT_EQ(dst.q.bitsPerPixel, 24);
  EXPECT_EQ(MemCount(), 2);  // working block and scratch image are gone
  return test::PixelsOf(dst.q);
}

TEST(ImgResample, Examples) {
  const std::vector<Bgr> p = Distinct(6);
  struct Case {
    const char* name;
    int w0, h0, w1, h1;
    std::vector<Bgr> expected;
  } cases[] = {
      {"2x1 -> 5x1", 2, 1, 5, 1, {p[0], Avg(p[0], Avg(p[0], p[1])), Avg(p[0], p[1]), p[1], p[1]}},
      {"3x1 -> 4x1", 3, 1, 4, 1, {p[0], Avg(p[0], p[1]), p[1], p[2]}},
      {"6x1 -> 4x1", 6, 1, 4, 1, {Avg(p[0], p[1]), Avg(p[2], p[3]), p[4], p[5]}},
      {"1x6 -> 1x4", 1, 6, 1, 4, {Avg(p[0], p[1]), p[2], Avg(p[3], p[4]), p[5]}},
      {"1x3 -> 1x2", 1, 3, 1, 2, {Avg(p[0], p[1]), p[2]}},
      {"1x2 -> 1x4", 1, 2, 1, 4, {p[0], p[0], Avg(p[0], p[1]), p[1]}},
      {"1x2 -> 1x3", 1, 2, 1, 3, {p[0], Avg(p[0], p[1]), p[1]}},
      {"1x3 -> 1x4", 1, 3, 1, 4, {p[0], p[1], Avg(p[1], p[2]), p[2]}},
      {"1x2 -> 1x5", 1, 2, 1, 5, {p[0], p[0], p[0], Avg(p[0], p[1]), p[1]}},
      {"3x2 same size", 3, 2, 3, 2, {p[0], p[1], p[2], p[3], p[4], p[5]}},
      {"1x1 -> 1x1", 1, 1, 1, 1, {p[0]}},
      {"1x1 -> 2x2", 1, 1, 2, 2, {p[0], p[0], p[0], p[0]}},
      {"2x1 -> 4x1", 2, 1, 4, 1, {p[0], Avg(p[0], p[1]), p[1], p[1]}},
      // Two doublings: the second runs downward.
      {"1x2 -> 1x8", 1, 2, 1, 8,
       {p[0], p[0], p[0], Avg(p[0], Avg(p[0], p[1])), Avg(p[0], p[1]), Avg(Avg(p[0], p[1]), p[1]), p[1],
        p[1]}},
  };
  for (const Case& c : cases) {
    std::vector<Bgr> src(p.begin(), p.begin() + c.w0 * c.h0);
    EXPECT_EQ(Resampled(c.w0, c.h0, src, c.w1, c.h1), c.expected) << c.name;
  }
}

TEST(ImgResample, RowsAndColumnsTogether) {
  // 6 x 2 -> 4 x 4: columns as 6 -> 4 in each row, then 2 -> 4 rows.
  const std::vector<Bgr> p = Distinct(12);
  auto row = [&](int y) {
    const Bgr* r = &p[6 * y];
    return std::vector<Bgr>{Avg(r[0], r[1]), Avg(r[2], r[3]), r[4], r[5]};
  };
  std::vector<Bgr> r0 = row(0), r1 = row(1), expected;
  for (int i = 0; i < 4; ++i) expected.push_back(r0[i]);
  for (int i = 0; i < 4; ++i) expected.push_back(r0[i]);
  for (int i = 0; i < 4; ++i) expected.push_back(Avg(r0[i], r1[i]));
  for (int i = 0; i < 4; ++i) expected.push_back(r1[i]);
  EXPECT_EQ(Resampled(6, 2, p, 4, 4), expected);
}

TEST(ImgResample, LargeReductionsAverage) {
  // 600 and 5000 -> 1 in both directions: values of 200 and 255 alternating
  // average to 227; 16-bit sums with an 8-bit count would not.
  for (int n : {600, 5000}) {
    std::vector<Bgr> line;
    for (int i = 0; i < n; ++i) line.push_back(i % 2 ? Bgr{255, 255, 255} : Bgr{200, 200, 200});
    EXPECT_EQ(Resampled(n, 1, line, 1, 1), (std::vector<Bgr>{{227, 227, 227}})) << n;
    EXPECT_EQ(Resampled(1, n, line, 1, 1), (std::vector<Bgr>{{227, 227, 227}})) << n;
  }
  // 300 -> 2 keeps the halves apart.
  std::vector<Bgr> halves(150, Bgr{10, 20, 30});
  halves.insert(halves.end(), 150, Bgr{90, 80, 70});
  EXPECT_EQ(Resampled(300, 1, halves, 2, 1), (std::vector<Bgr>{{10, 20, 30}, {90, 80, 70}}));
}

TEST(ImgResample, EnlargementsInPlaceMatchAReference) {
  // Vertical enlargement works inside the destination; a reference that
  // reads from a separate copy must give the same rows: every pair of
  // heights up to 40 (upward and downward final passes), and pairs where
  // the last rows written land on rows not yet read (upward 464 -> 465,
  // downward after one doubling 232 -> 465).
  std::vector<std::pair<int, int>> pairs = {{464, 465}, {232, 465}, {329, 330}, {1000, 1003}};
  for (int h0 = 1; h0 <= 20; ++h0)
    for (int h1 = h0; h1 <= 40; ++h1) pairs.push_back({h0, h1});
  for (auto [h0, h1] : pairs) {
    {
      std::vector<Bgr> col = Distinct(h0);
      // Reference: the same passes on a separate vector.
      std::vector<Bgr> img = col;
      int factor = h1 / h0, d = -1;
      while (factor > 1) {
        std::vector<Bgr> next;
        int n = int(img.size());
        if (d < 0) {
          for (int i = n - 1; i >= 0; --i) {
            next.insert(next.begin(), img[i]);
            next.insert(next.begin(), Avg(img[i], img[i > 0 ? i - 1 : i]));
          }
        } else {
          for (int i = 0; i < n; ++i) {
            next.push_back(img[i]);
            next.push_back(Avg(img[i], img[i + 1 < n ? i + 1 : i]));
          }
        }
        img = next;
        factor /= 2;
        d = -d;
      }
      int h = int(img.size());
      int64_t step = int64_t(h) * 100000 / h1;
      std::vector<Bgr> out(h1);
      if (step < 100000) {
        int64_t acc = 0, pos = 0;
        int read = d < 0 ? h - 1 : 0, o = d < 0 ? h1 - 1 : 0;
        while (o >= 0 && o < h1) {
          int nr = d < 0 ? std::max(read - 1, 0) : std::min(read + 1, h - 1);
          out[o] = img[read];
          o += d;
          pos += 100000;
          acc += step;
          if (acc < pos) {
            if (o >= 0 && o < h1) out[o] = Avg(img[read], img[nr]);
            o += d;
            acc += step;
          }
          read = nr;
        }
      } else {
        out = img;
      }
      ASSERT_EQ(Resampled(1, h0, col, 1, h1), out) << h0 << " -> " << h1;
    }
  }
}

TEST(ImgResample, OtherDepthsAndOneRecord) {
  Image pal(2, 1, 8, {0, 1});
  pal.q.palette[0][0] = 100;
  pal.q.palette[1][0] = 201;
  ASSERT_EQ(Absorbed([&] { ImgResample(pal.q, pal.q, 3, 1); }), 0);
  EXPECT_EQ(pal.q.bitsPerPixel, 24);
  EXPECT_EQ(test::PixelsOf(pal.q), (std::vector<Bgr>{{100, 0, 0}, {150, 0, 0}, {201, 0, 0}}));
  Image w16(2, 2, 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), out;
  ASSERT_EQ(Absorbed([&] { ImgResample(w16.q, out.q, 2, 2); }), 0);
  EXPECT_EQ(test::PixelsOf(out.q), std::vector<Bgr>(4, Bgr{248, 252, 248}));
  EXPECT_EQ(MemCount(), 3);
}

TEST(ImgResample, BadInput) {
  Image src(4, 4, 24), dst;
  for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -7}})
    EXPECT_EQ(Absorbed([&] { ImgResample(src.q, dst.q, w, h); }), kErrImageOp) << w << "x" << h;
  Image empty;
  EXPECT_EQ(Absorbed([&] { ImgResample(empty.q, dst.q, 4, 4); }), kErrImgFunction);
  EXPECT_EQ(Absorbed([&] { ImgResample(src.q, dst.q, 70000, 70000); }), kErrMemAlloc);
  EXPECT_EQ(MemCount(), 1);
}

}  // namespace
}  // namespace kiv
