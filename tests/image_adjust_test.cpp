// Tone curves and 3x3 filters.
#include <functional>
#include <random>

#include "image/adjust.h"
#include "image_fixtures.h"
#include "runtime/memory.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Image;

// A 256 x 1 image whose pixel i is (i, i, i): after a tone operation the
// channels of pixel i are the three tables at i.
struct Ramp : Image {
  Ramp() : Image(256, 1, 24) {
    for (int i = 0; i < 256; ++i) q.data[3 * i] = q.data[3 * i + 1] = q.data[3 * i + 2] = uint8_t(i);
  }
  int Blue(int i) const { return q.data[3 * i]; }
  int Green(int i) const { return q.data[3 * i + 1]; }
  int Red(int i) const { return q.data[3 * i + 2]; }
};

// Runs one operation per case in place on a fresh ramp and samples the resulting curve at a few
// inputs. The brightness rows fit a shift of 255 * v / 100 cut toward zero: +50 gives 127, so 128
// becomes exactly 255, and -1 gives -2, so 255 becomes 253. The gamma rows fit 255 * (i / 255)^(1
// / g), rounded: for g = 2, input 64 gives 127.75, hence 128.
TEST(ToneCurves, TableValues) {
  using Op = std::function<void(Qimg&)>;
  struct Case {
    const char* name;
    Op op;
    std::vector<std::pair<int, int>> map;  // input -> output, all channels
  } cases[] = {
      {"brightness +50", [](Qimg& q) { Brightness(q, q, 50, 50, 50); }, {{0, 127}, {200, 255}, {128, 255}}},
      {"brightness -50", [](Qimg& q) { Brightness(q, q, -50, -50, -50); }, {{100, 0}, {200, 73}, {255, 128}}},
      {"brightness +1", [](Qimg& q) { Brightness(q, q, 1, 1, 1); }, {{0, 2}, {254, 255}}},
      {"brightness -1", [](Qimg& q) { Brightness(q, q, -1, -1, -1); }, {{1, 0}, {255, 253}}},
      {"brightness 300", [](Qimg& q) { Brightness(q, q, 300, 300, 300); }, {{0, 255}}},
      {"contrast +100", [](Qimg& q) { Contrast(q, q, 100, 100, 100); }, {{127, 0}, {128, 255}, {0, 0}, {255, 255}}},
      {"contrast -100", [](Qimg& q) { Contrast(q, q, -100, -100, -100); }, {{0, 128}, {127, 128}, {128, 128}, {255, 128}}},
      {"contrast +50",
       [](Qimg& q) { Contrast(q, q, 50, 50, 50); },
       {{0, 0}, {100, 86}, {127, 126}, {128, 129}, {200, 237}, {255, 255}}},
      {"contrast +64 (m = 2)", [](Qimg& q) { Contrast(q, q, 64, 64, 64); }, {{127, 125}, {128, 130}}},
      {"contrast -50", [](Qimg& q) { Contrast(q, q, -50, -50, -50); }, {{0, 64}, {255, 191}, {127, 128}}},
      {"gamma 2", [](Qimg& q) { Gamma(q, q, 2, 2, 2); }, {{64, 128}, {0, 0}, {255, 255}}},
      {"gamma 0.01", [](Qimg& q) { Gamma(q, q, 0.01, 0.01, 0.01); }, {{1, 0}, {200, 0}, {254, 172}, {255, 255}}},
      {"gamma 5", [](Qimg& q) { Gamma(q, q, 5, 5, 5); }, {{1, 84}, {64, 193}}},
      {"gamma (100, 100, 99) clamps to 5", [](Qimg& q) { Gamma(q, q, 100, 100, 99); }, {{1, 84}, {64, 193}}},
      {"gamma 1", [](Qimg& q) { Gamma(q, q, 1, 1, 1); }, {{1, 1}, {64, 64}, {254, 254}}},
  };
  for (const Case& c : cases) {
    Ramp ramp;
    ASSERT_EQ(Absorbed([&] { c.op(ramp.q); }), 0) << c.name;
    for (auto [in, out] : c.map) {
      EXPECT_EQ(ramp.Blue(in), out) << c.name << " at " << in;
      EXPECT_EQ(ramp.Green(in), out) << c.name << " at " << in;
      EXPECT_EQ(ramp.Red(in), out) << c.name << " at " << in;
    }
  }
}

// Parameters come as red, green, blue while pixels store blue first, so the first argument shows
// up in Red() and the third in Blue().
TEST(ToneCurves, ChannelsAreSeparate) {
  Ramp ramp;
  ASSERT_EQ(Absorbed([&] { Contrast(ramp.q, ramp.q, 10, 0, 0); }), 0);
  // Contrast 0 next to a non-zero channel still moves one step from the middle.
  EXPECT_EQ((std::vector<int>{ramp.Green(127), ramp.Green(128), ramp.Green(0), ramp.Green(255)}),
            (std::vector<int>{126, 129, 0, 255}));
  EXPECT_EQ(ramp.Blue(127), 126);
  // 100 lies 27 below the middle value 127: one fixed step plus 27 * 10 / 100 = 2 in integer
  // arithmetic, so 97 is expected.
  EXPECT_EQ(ramp.Red(100), 100 - 1 - 27 * 10 / 100);
  Ramp bright;
  ASSERT_EQ(Absorbed([&] { Brightness(bright.q, bright.q, 0, 10, -10); }), 0);
  EXPECT_EQ((std::vector<int>{bright.Blue(100), bright.Green(100), bright.Red(100)}),
            (std::vector<int>{75, 125, 100}));
}

// Zero is neutral for brightness and contrast, and 100 in all three channels is neutral for gamma.
// A neutral call on one record must not convert it, since that alone would turn the 16-bit data
// into 24.
TEST(ToneCurves, NeutralValuesAndDepths) {
  const std::vector<uint8_t> pixels = {0x34, 0x12, 0xFF, 0x7F};
  Image w16(2, 1, 16, pixels);
  ASSERT_EQ(Absorbed([&] {
              Brightness(w16.q, w16.q, 0, 0, 0);
              Contrast(w16.q, w16.q, 0, 0, 0);
              Gamma(w16.q, w16.q, 100, 100, 100);
            }),
            0);
  EXPECT_EQ(w16.q.bitsPerPixel, 16);
  EXPECT_EQ(w16.Bytes(), pixels);
  // Gamma 1 is processed: the same picture, but at 24 bits.
  test::Rgb before = test::ToRgb(w16.q);
  ASSERT_EQ(Absorbed([&] { Gamma(w16.q, w16.q, 1, 1, 1); }), 0);
  EXPECT_EQ(w16.q.bitsPerPixel, 24);
  EXPECT_TRUE(test::SamePixels(before, test::ToRgb(w16.q)));
  // A neutral operation into another record copies.
  Image copy;
  ASSERT_EQ(Absorbed([&] { Brightness(w16.q, copy.q, 0, 0, 0); }), 0);
  EXPECT_EQ(copy.Bytes(), w16.Bytes());
  // One block each for w16 and copy; a scratch image left by the conversion would make it three.
  EXPECT_EQ(MemCount(), 2);
}

// The curve is applied to the 256 palette entries. The pixel bytes stay as they are, being indices
// and not intensities.
TEST(ToneCurves, EightBitImagesChangeOnlyTheirPalette) {
  Image img(3, 1, 8, {0, 7, 255});
  // With a grey identity palette, entry i simply has to become i + 25 (10 percent of 255, cut),
  // capped at 255.
  for (int i = 0; i < 256; ++i) img.q.palette[i][0] = img.q.palette[i][1] = img.q.palette[i][2] = uint8_t(i);
  Image out;
  ASSERT_EQ(Absorbed([&] { Brightness(img.q, out.q, 10, 10, 10); }), 0);
  EXPECT_EQ(out.q.bitsPerPixel, 8);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 7, 255}));
  bool raised = true;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) raised &= out.q.palette[i][c] == std::min(i + 25, 255);
  EXPECT_TRUE(raised);
  EXPECT_EQ(img.q.palette[7][0], 7);  // the source is left alone
  ASSERT_EQ(Absorbed([&] { Brightness(img.q, img.q, 10, 10, 10); }), 0);
  EXPECT_EQ(img.Bytes(), (std::vector<uint8_t>{0, 7, 255}));
  EXPECT_EQ(img.q.palette[7][2], 32);
}

TEST(ToneCurves, BadInput) {
  Image empty;
  empty.q.bitsPerPixel = 24;
  EXPECT_EQ(Absorbed([&] { Brightness(empty.q, empty.q, 10, 0, 0); }), kErrImgFunction);
  Image dst;
  // Gamma 100 is neutral, yet the copy it comes down to still needs source pixels, and dst must
  // gain no block from the refused call.
  EXPECT_EQ(Absorbed([&] { Gamma(empty.q, dst.q, 100, 100, 100); }), kErrImgFunction);
  EXPECT_EQ(MemCount(), 0);
}

using Filter = void (*)(Qimg&, Qimg&);

// Direct 3 x 3 convolution with replicated edges, for comparison.
std::vector<uint8_t> Convolved(const Qimg& img, const int (&w)[9], int shift) {
  // Expects a non-empty 24-bit image. The result is packed without padding, so it compares
  // directly with Image::Bytes().
  std::vector<uint8_t> out(size_t(img.width) * img.height * 3);
  auto at = [&](int x, int y, int c) {
    // Clamping the coordinate makes a neighbour outside the image read the nearest edge pixel,
    // e.g. x = -1 reads column 0.
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    return int(img.data[(size_t(y) * img.width + x) * 3 + c]);
  };
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        // j walks the weights row by row: j = 5 gives the offsets x + 1, y + 0, the right-hand
        // neighbour.
        for (int j = 0; j < 9; ++j) sum += w[j] * at(x + j % 3 - 1, y + j / 3 - 1, c);
        out[(size_t(y) * img.width + x) * 3 + c] = uint8_t(std::clamp(sum >> shift, 0, 255));
      }
  return out;
}

// The weights of each kernel below add up to 1 << shift (soften 16, sharpen and edge enhance 4),
// which is why a uniform area keeps its value.
struct FilterCase {
  const char* name;
  Filter filter;
  int weights[9];
  int shift;
};
const FilterCase kFilters[] = {
    {"soften", Soften, {1, 1, 1, 1, 8, 1, 1, 1, 1}, 4},
    {"sharpen", Sharpen, {0, -1, 0, -1, 8, -1, 0, -1, 0}, 2},
    {"edge enhance", EdgeEnhance, {-1, -2, -1, -2, 16, -2, -1, -2, -1}, 2},
};

TEST(Filters, MatchDirectConvolutionAtEverySize) {
  std::mt19937 rng(7);
  // Sizes with a side of 1 or 2 have no interior pixel, so each result there depends on edge
  // replication.
  for (auto [w, h] : {std::pair{7, 5}, {1, 4}, {2, 3}, {5, 1}, {1, 1}, {2, 2}}) {
    Image src(w, h, 24);
    for (int i = 0; i < src.q.size; ++i) src.q.data[i] = uint8_t(rng());
    for (const FilterCase& f : kFilters) {
      Image dst;
      ASSERT_EQ(Absorbed([&] { f.filter(src.q, dst.q); }), 0);
      EXPECT_EQ(dst.Bytes(), Convolved(src.q, f.weights, f.shift)) << f.name << " " << w << "x" << h;
    }
  }
}

TEST(Filters, SinglePixelExamples) {
  // 5 x 5 black with the centre at v: the 3 x 3 block around it, one channel.
  auto around = [](Filter filter, uint8_t v) {
    Image img(5, 5, 24, std::vector<uint8_t>(75, 0));
    std::memset(img.q.data + 12 * 3, v, 3);
    // EXPECT is needed here: a fatal assertion returns without a value, which a lambda returning a
    // vector cannot do.
    EXPECT_EQ(Absorbed([&] { filter(img.q, img.q); }), 0);
    std::vector<int> block;
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) block.push_back(img.q.data[(y * 5 + x) * 3 + 1]);
    return block;
  };
  // The centre weighs 8, so it becomes 8 * 255 >> 4 = 127; each neighbour sees it once, 255 >> 4 =
  // 15.
  EXPECT_EQ(around(Soften, 255), (std::vector<int>{15, 15, 15, 15, 127, 15, 15, 15, 15}));
  // 8 * 200 >> 2 = 400 is capped at 255. The four direct neighbours go negative and are raised to
  // 0; the diagonal ones have weight 0.
  EXPECT_EQ(around(Sharpen, 200), (std::vector<int>{0, 0, 0, 0, 255, 0, 0, 0, 0}));
  // Sharpen of a uniform area changes nothing.
  Image flat(4, 3, 24, std::vector<uint8_t>(36, 90));
  ASSERT_EQ(Absorbed([&] { Sharpen(flat.q, flat.q); }), 0);
  EXPECT_EQ(flat.Bytes(), std::vector<uint8_t>(36, 90));
  EXPECT_EQ(MemCount(), 1);  // scratch image and table are gone
}

TEST(Filters, OtherDepthsBecome24Bits) {
  Image img(2, 1, 8, {1, 1});
  // Both pixels are index 1, so the row is uniform and Soften returns the palette colour itself:
  // 40 * 16 >> 4 = 40.
  img.q.palette[1][0] = 40;
  Image w16(2, 1, 16, {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(Absorbed([&] {
              Soften(img.q, img.q);
              EdgeEnhance(w16.q, w16.q);
            }),
            0);
  EXPECT_EQ(img.q.bitsPerPixel, 24);
  EXPECT_EQ(img.Bytes(), (std::vector<uint8_t>{40, 0, 0, 40, 0, 0}));
  EXPECT_EQ(w16.q.bitsPerPixel, 24);
  // Full 5- and 6-bit channels widen to 31 << 3 = 248 and 63 << 2 = 252, and EdgeEnhance leaves a
  // uniform row alone.
  EXPECT_EQ(w16.Bytes(), (std::vector<uint8_t>{248, 252, 248, 248, 252, 248}));
  Image empty;
  EXPECT_EQ(Absorbed([&] { Soften(empty.q, empty.q); }), kErrImgFunction);
}

}  // namespace
}  // namespace kiv
