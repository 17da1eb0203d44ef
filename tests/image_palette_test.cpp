// Palette building by median cut, remapping and error diffusion.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <thread>

#include "image/palette.h"
#include "image_fixtures.h"
#include "kiv131.h"
#include "runtime/fault_injection.h"
#include "runtime/memory.h"
#include "runtime/shared_routines.h"
#include "support/movie_probe.h"
#include "support/palette_movies.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Bgr;
using test::Image;

// Cell coordinates, each 0 to 63.
struct Cell {
  int r, g, b;
};

// Holds a builder for one test; it ends with the test.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Absorbed([&] { pal_.emplace(); }), 0); }
  PaletteBuilder& P() { return *pal_; }
  PalQuant& Q() { return pal_->quant(); }

  // Counts one pixel of each cell's colour.
  void AddCells(const std::vector<Cell>& coords) {
    std::vector<Bgr> colours;
    for (const Cell& c : coords) colours.push_back({4 * c.b, 4 * c.g, 4 * c.r});
    Image img(int(colours.size()), 1, 24, test::BytesOf(colours));
    ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  }
  void Reduce(int n) { ASSERT_EQ(Absorbed([&] { P().reduce(n); }), 0); }
  Bgr Entry(int i) { return {Q().palette[i][0], Q().palette[i][1], Q().palette[i][2]}; }

  std::optional<PaletteBuilder> pal_;
};

TEST(PaletteBuilder, RecordIsTrackedAndFreedWithItsOwner) {
  {
    std::optional<PaletteBuilder> pal;
    ASSERT_EQ(Absorbed([&] { pal.emplace(); }), 0);
    EXPECT_EQ(MemCount(), 1);
    EXPECT_EQ(MemEntryName(MemCount() - 1), "PaletteBuilder: quant");
    // A failing frame that used the builder leaves it to its owner.
    Image img(2, 2, 24, std::vector<uint8_t>(12, 9));
    EXPECT_EQ(Absorbed([&] {
                pal->add(img.q);
                Raise(kErrImgCorrupted);
              }),
              kErrImgCorrupted);
    EXPECT_EQ(MemCount(), 2);
    EXPECT_EQ(pal->quant().cells[PalCell(9, 9, 9)], 3);
    // Moving hands the record over; nothing is freed twice.
    PaletteBuilder moved = std::move(*pal);
    pal.reset();
    EXPECT_EQ(MemCount(), 2);
    EXPECT_EQ(moved.quant().cells[PalCell(9, 9, 9)], 3);
  }
  EXPECT_EQ(MemCount(), 0);
  // Without memory for the record there is no builder.
#ifdef KIV_FAULT_INJECTION
  FaultArm(1, 0);
  EXPECT_EQ(Absorbed([&] { PaletteBuilder pal; }), kErrMemAlloc);
  FaultArm(0, 0);
  EXPECT_EQ(MemCount(), 0);
#endif
}

TEST_F(PaletteTest, Counting) {
  Image frame(10, 10, 24, std::vector<uint8_t>(300, 77));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Absorbed([&] { P().add(frame.q); }), 0);
  EXPECT_EQ(Q().cells[PalCell(77, 77, 77)], 299);
  // 8-bit pixels count through their palette entries; other depths are ignored.
  Image idx(3, 1, 8, {1, 1, 2});
  idx.q.palette[1][0] = 4;   // blue 4 -> cell (0, 0, 1)
  idx.q.palette[2][2] = 255;  // red 255 -> cell (63, 0, 0)
  Image w16(4, 1, 16);
  ASSERT_EQ(Absorbed([&] {
              P().add(idx.q);
              P().add(w16.q);
            }),
            0);
  EXPECT_EQ(Q().cells[PalCell(4, 0, 0)], 1);
  EXPECT_EQ(Q().cells[PalCell(0, 0, 255)], 0);
  EXPECT_EQ(Q().cells[0], -1);
  // Counts saturate.
  Q().cells[PalCell(77, 77, 77)] = INT32_MAX - 1;
  ASSERT_EQ(Absorbed([&] { P().add(frame.q); }), 0);
  EXPECT_EQ(Q().cells[PalCell(77, 77, 77)], INT32_MAX);
  Image empty;
  empty.q.bitsPerPixel = 24;
  EXPECT_EQ(Absorbed([&] { P().add(empty.q); }), kErrImgFunction);
}

TEST_F(PaletteTest, DirectPathKeepsCellOrderAndMovesBlack) {
  // Ten colours, black the sixth in cell order.
  std::vector<Cell> coords = {{0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {0, 2, 5}, {1, 0, 0},
                             {0, 0, 0}, {3, 3, 3}, {0, 0, 9}, {7, 0, 0}, {63, 63, 63}};
  AddCells(coords);
  Reduce(256);
  EXPECT_EQ(Q().colourCount, 10);
  std::vector<int> cells;
  for (const Cell& c : coords) cells.push_back(c.r + 64 * c.g + 4096 * c.b);
  std::vector<int> order = cells;
  std::sort(order.begin(), order.end());  // black (cell 0) comes first anyway
  for (int k = 0; k < 10; ++k) {
    int cell = order[k];
    Bgr expected{4 * (cell >> 12), 4 * ((cell >> 6) & 63), 4 * (cell & 63)};
    EXPECT_EQ(Entry(k), expected) << k;
    EXPECT_EQ(Q().cells[cell], k);
  }
  for (int k = 10; k < 256; ++k) EXPECT_EQ(Entry(k), (Bgr{255, 255, 255})) << k;
}

TEST_F(PaletteTest, BlackMovesToEntryZero) {
  // Cell 40 (red 160) comes first, but blue 20 (cell 20480) is nearer black.
  AddCells({{0, 0, 5}, {40, 0, 0}});
  Reduce(256);
  EXPECT_EQ(Entry(0), (Bgr{20, 0, 0}));
  EXPECT_EQ(Entry(1), (Bgr{0, 0, 160}));
  EXPECT_EQ(Q().cells[20480], 0);
  EXPECT_EQ(Q().cells[40], 1);
}

TEST_F(PaletteTest, ExactColoursKeepAllEightBits) {
  Image img(2, 1, 24, {255, 255, 255, 3, 1, 2});
  ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  Reduce(256);
  Image out;
  ASSERT_EQ(Absorbed([&] { P().remap24(img.q, out.q); }), 0);
  EXPECT_EQ(out.q.bitsPerPixel, 8);
  EXPECT_EQ(test::ToRgb(out.q).pixels, (std::vector<uint8_t>{255, 255, 255, 2, 1, 3}));
  EXPECT_EQ(MemEntryName(MemCount() - 1), "Remap24: (Qimg) ih8");
}

// Colours that differ only in their low two bits share a cell; each still
// gets its own entry and comes back exactly, with and without dithering,
// from 24-bit and from 8-bit sources.
TEST_F(PaletteTest, ColoursSharingACellStayApart) {
  const std::vector<uint8_t> bgr = {255, 255, 255, 254, 254, 254, 252, 253, 255, 9, 9, 9, 0, 0, 0};
  Image img(5, 1, 24, bgr);
  ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  Reduce(236);
  EXPECT_EQ(Q().colourCount, 3);
  EXPECT_EQ(Q().exactCount, 5);
  EXPECT_TRUE(PalIsShared(Q().cells[PalCell(255, 255, 255)]));
  EXPECT_EQ(Entry(0), (Bgr{0, 0, 0}));
  const test::Rgb want = [&] {
    Image copy(5, 1, 24, bgr);
    return test::ToRgb(copy.q);
  }();
  for (bool dither : {false, true}) {
    Image src(5, 1, 24, bgr), out;
    ASSERT_EQ(Absorbed([&] { P().remap(src.q, out.q, dither); }), 0);
    EXPECT_EQ(test::ToRgb(out.q), want) << dither;
  }
  Image idx(5, 1, 8, {0, 1, 2, 3, 4});
  for (int i = 0; i < 5; ++i) std::memcpy(idx.q.palette[i], &bgr[3 * i], 3);
  ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
  ASSERT_EQ(Absorbed([&] { P().add(idx.q); }), 0);
  Reduce(236);
  Image out;
  ASSERT_EQ(Absorbed([&] { P().remap(idx.q, out.q, false); }), 0);
  EXPECT_EQ(test::ToRgb(out.q), want);
}

// Which path reduce takes: exact colours while they fit, else median cut
// over the exact colours (few) or the cells' means (many).
TEST_F(PaletteTest, ExactThenMedianCut) {
  auto greys = [](int count, int step) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), 3, uint8_t(i * step));
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> bgr;
    int exact, cells;
  } cases[] = {{greys(236, 1), 236, 59}, {greys(237, 1), 237, 60}, {greys(64, 4), 64, 64}};
  const int merged = 1;  // 237 greys in 236 entries: one pair shares an entry
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact);
    ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
    int n = int(c.bgr.size() / 3);
    Image img(n, 1, 24, c.bgr);
    ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
    Reduce(236);
    EXPECT_EQ(Q().exactCount, c.exact);
    EXPECT_EQ(Q().colourCount, c.cells);
    Image out;
    ASSERT_EQ(Absorbed([&] { P().remap24(img.q, out.q); }), 0);
    test::Rgb got = test::ToRgb(out.q);
    int off = 0;
    for (int i = 0; i < n; ++i) {
      const int v = c.bgr[3 * i], error = std::abs(got.pixels[3 * i] - v);
      EXPECT_LE(error, 1) << i;
      off += error != 0;
    }
    EXPECT_EQ(off, c.exact <= 236 ? 0 : merged);
  }
  // Two colours of one cell against a far one: the two share their mean.
  ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
  Image mixed(3, 1, 24, {8, 9, 10, 11, 8, 9, 200, 100, 50});
  ASSERT_EQ(Absorbed([&] { P().add(mixed.q); }), 0);
  Reduce(2);
  EXPECT_EQ(Q().exactCount, 3);
  EXPECT_EQ(Entry(0), (Bgr{10, 8, 10}));  // 9.5, 8.5, 9.5 to even
  EXPECT_EQ(Entry(1), (Bgr{200, 100, 50}));
  // Median cut: a lone white cell keeps 255, a box of two greys their mean.
  ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
  Image img(3, 1, 24, {255, 255, 255, 10, 10, 10, 21, 21, 21});
  ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  Reduce(2);
  EXPECT_EQ(Entry(1), (Bgr{255, 255, 255}));
  EXPECT_EQ(Entry(0), (Bgr{16, 16, 16}));  // 15.5 to even
}

// Two entries for colours on the red axis (cell units, pixels each): the
// cut goes where the squared error of the halves is least, not at the
// median or the middle of the range, and sums stay wide.
TEST_F(PaletteTest, SplitWhereTheErrorDropsMost) {
  struct Case {
    std::vector<std::pair<int, int32_t>> reds;  // cell, pixels
    int low, high;                              // red of the entries
  } cases[] = {
      // Six close colours and two far ones: the far pair is a box.
      {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {40, 1}, {63, 1}}, 10, 206},
      // Three pixels at 8 and one at 24 join, 60 stays alone.
      {{{8, 3}, {24, 1}, {60, 1}}, 48, 240},
      // Saturated counts (2^31 pixels each) would overflow 32-bit sums.
      {{{10, INT32_MAX}, {12, INT32_MAX}, {60, INT32_MAX}}, 44, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
    std::vector<Cell> cells;
    for (auto [red, pixels] : c.reds) cells.push_back({red, 0, 0});
    AddCells(cells);
    for (auto [red, pixels] : c.reds) Q().cells[red] = pixels == INT32_MAX ? INT32_MAX : pixels - 1;
    Reduce(2);
    EXPECT_EQ(Entry(0), (Bgr{0, 0, c.low}));
    EXPECT_EQ(Entry(1), (Bgr{0, 0, c.high}));
  }
  // Counted cells map to their entry; the others wait for remapping, which
  // gives them the nearest entry.
  EXPECT_EQ(Q().cells[12], 0);
  EXPECT_EQ(Q().cells[60], 1);
  EXPECT_EQ(Q().cells[13], -1);
  Image far(1, 1, 24, {0, 0, 200});
  Image out;
  ASSERT_EQ(Absorbed([&] { P().remap24(far.q, out.q); }), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(Q().cells[PalCell(0, 0, 200)], 1);
}

// Median cut alone leaves entries off their clusters' centres when a box
// straddles two clusters; refinement moves them. Four tight clusters of
// unequal size along the diagonal, three entries: the two small clusters
// share one entry, each large one gets its own centre.
TEST_F(PaletteTest, RefinementFindsTheClusterCentres) {
  std::vector<uint8_t> bgr;
  auto cluster = [&](int v, int copies) {
    for (int i = 0; i < copies; ++i)
      for (int d : {-2, -1, 0, 1, 2}) bgr.insert(bgr.end(), 3, uint8_t(v + d));
  };
  cluster(40, 40);
  cluster(120, 2);
  cluster(140, 2);
  cluster(220, 40);
  Image img(int(bgr.size() / 3), 1, 24, bgr);
  ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  Reduce(3);
  std::vector<int> greys;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Entry(i).b, Entry(i).g);
    EXPECT_EQ(Entry(i).g, Entry(i).r);
    greys.push_back(Entry(i).g);
  }
  std::sort(greys.begin(), greys.end());
  EXPECT_EQ(greys, (std::vector<int>{40, 130, 220}));
}

// Remapping without dithering gives every pixel an entry at the least
// distance, as PalNearest measures it, whether the palette was built from
// the exact colours (few) or from the cells' means (many; here each cell
// holds one colour, so its mean is that colour).
TEST_F(PaletteTest, RemapFindsTheNearestEntry) {
  std::mt19937 rng(5);
  struct Case {
    int colours, step;
  } cases[] = {{3000, 1}, {80000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
    const int w = 400, h = 300;
    std::vector<uint8_t> table(size_t(c.colours) * 3);
    for (uint8_t& v : table) v = uint8_t(c.step * (rng() % (256 / c.step)));
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) std::memcpy(&bgr[i], &table[3 * (rng() % c.colours)], 3);
    Image img(w, h, 24, bgr), out;
    ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
    Reduce(236);
    ASSERT_EQ(Absorbed([&] { P().remap24(img.q, out.q); }), 0);
    auto distance = [&](const uint8_t* p, int e) {
      int64_t d = 0;
      for (int k = 0; k < 3; ++k) d += int64_t{kPalScale[k]} * kPalScale[k] * (Q().palette[e][k] - p[k]) * (Q().palette[e][k] - p[k]);
      return d;
    };
    int wrong = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const uint8_t* p = &bgr[3 * i];
      wrong += distance(p, out.q.data[i]) != distance(p, PalNearest(p[2], p[1], p[0], Q().palette));
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A colour never counted maps as its cell's middle does, so the result
// does not depend on which colours or frames came first (frames may be
// remapped on several threads).
TEST_F(PaletteTest, NeverCountedCellsDoNotDependOnOrder) {
  const std::vector<uint8_t> reds = {0, 0, 0, 0, 0, 12};
  std::vector<uint8_t> first[2];
  for (int order = 0; order < 2; ++order) {
    ASSERT_EQ(Absorbed([&] { P().begin(); }), 0);
    Image entries(2, 1, 24, reds);
    ASSERT_EQ(Absorbed([&] { P().add(entries.q); }), 0);
    Reduce(236);
    // Reds 5 and 7 share a cell never counted; 5 is nearer entry 0, 7
    // nearer 12, the cell's middle (6) as near to both.
    Image a(1, 1, 24, {0, 0, 5}), b(1, 1, 24, {0, 0, 7}), outA, outB;
    Image* frames[2] = {order ? &b : &a, order ? &a : &b};
    for (Image* f : frames) ASSERT_EQ(Absorbed([&] { P().remap24(f->q, (f == &a ? outA : outB).q); }), 0);
    first[order] = outA.Bytes();
    first[order].push_back(outB.Bytes()[0]);
  }
  EXPECT_EQ(first[0], first[1]);
  EXPECT_EQ(first[0], (std::vector<uint8_t>{0, 0}));
}

TEST_F(PaletteTest, NearestColour) {
  uint8_t pal[256][3];
  for (auto& e : pal) e[0] = e[1] = e[2] = 255;
  const uint8_t red[3] = {0, 0, 30}, green[3] = {0, 20, 0};
  std::memcpy(pal[3], red, 3);
  std::memcpy(pal[7], green, 3);
  // Red counts double, green triple: (2*30)^2 = 3600 = (3*20)^2, the tie
  // goes to the lower index.
  EXPECT_EQ(PalNearest(0, 0, 0, pal), 3);
  EXPECT_EQ(PalNearest(0, 1, 0, pal), 7);
  // Blue counts double too: blue 30 ties with red 30.
  const uint8_t blue[3] = {30, 0, 0};
  std::memcpy(pal[2], blue, 3);
  EXPECT_EQ(PalNearest(0, 0, 0, pal), 2);
  std::memcpy(pal[1], green, 3);
  EXPECT_EQ(PalNearest(0, 0, 0, pal), 1);
  EXPECT_EQ(PalNearest(255, 255, 255, pal), 0);
}

TEST_F(PaletteTest, Remap8AndWrongDepths) {
  Image src(3, 1, 8, {0, 1, 2});
  const uint8_t pal[3][3] = {{40, 40, 40}, {255, 255, 255}, {8, 8, 8}};
  std::memcpy(src.q.palette, pal, sizeof pal);
  ASSERT_EQ(Absorbed([&] { P().add(src.q); }), 0);
  Q().cells[PalCell(8, 8, 8)] = -1;  // a colour never counted
  Reduce(236);
  Image out;
  ASSERT_EQ(Absorbed([&] { P().remap(src.q, out.q, true); }), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(out.q.palette[1][0], 255);
  EXPECT_EQ(MemEntryName(MemCount() - 1), "Remap8: (Qimg) ih2");

  EXPECT_EQ(Absorbed([&] { P().remap24(src.q, out.q); }), kErrImageOp);
  EXPECT_EQ(Absorbed([&] { P().remap24Dither(src.q, out.q); }), kErrImageOp);
  Image deep(1, 1, 24);
  EXPECT_EQ(Absorbed([&] { P().remap8(deep.q, out.q); }), kErrImageOp);
  Image empty;
  EXPECT_EQ(Absorbed([&] { P().remap24(empty.q, out.q); }), kErrImgFunction);
  Image w16(1, 1, 16, {1, 2});
  ASSERT_EQ(Absorbed([&] { P().remap(w16.q, out.q, false); }), 0);  // ignored
  EXPECT_EQ(out.q.width, 3);
}

TEST_F(PaletteTest, RemapReusesALargerBlockAndTheSameRecord) {
  Image img(2, 1, 24, {0, 0, 0, 255, 255, 255});
  ASSERT_EQ(Absorbed([&] { P().add(img.q); }), 0);
  Reduce(256);
  Image big(10, 10, 8);
  uint8_t* block = big.q.data;
  ASSERT_EQ(Absorbed([&] { P().remap24(img.q, big.q); }), 0);
  EXPECT_EQ(big.q.data, block);
  EXPECT_EQ(big.q.width, 2);
  EXPECT_EQ(big.q.height, 1);
  ASSERT_EQ(Absorbed([&] { P().remap24(img.q, img.q); }), 0);
  EXPECT_EQ(img.q.bitsPerPixel, 8);
  EXPECT_EQ(img.Bytes(), (std::vector<uint8_t>{0, 1}));
  // Many colours over several rows, into the source's own record or another.
  std::vector<uint8_t> bytes(size_t(9) * 7 * 3);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 % 251);
  Image many(9, 7, 24, bytes);
  ASSERT_EQ(Absorbed([&] { P().begin(); P().add(many.q); }), 0);
  Reduce(16);
  for (bool dither : {false, true}) {
    Image apart(9, 7, 24, bytes), same(9, 7, 24, bytes), out;
    ASSERT_EQ(Absorbed([&] { P().remap(apart.q, out.q, dither); }), 0);
    ASSERT_EQ(Absorbed([&] { P().remap(same.q, same.q, dither); }), 0);
    EXPECT_EQ(same.Bytes(), out.Bytes()) << dither;
  }
}

// A palette of one grey (100) with white beyond it: greys up to 175 map to
// the grey (colours never counted map as their cell's middle), so a
// neighbour's error shows where it tips one over.
class DitherTest : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    Image grey(1, 1, 24, {100, 100, 100});
    ASSERT_EQ(Absorbed([&] { P().add(grey.q); }), 0);
    Reduce(236);
  }
  // Dithers a 3 x 2 image of the greys and returns the entries; the source
  // stays as it was.
  std::vector<uint8_t> Dithered(const std::vector<int>& greys) {
    Image img(int(greys.size()) / 2, 2, 24);
    for (size_t i = 0; i < greys.size(); ++i) std::memset(img.q.data + 3 * i, greys[i], 3);
    const std::vector<uint8_t> before = img.Bytes();
    Image out;
    EXPECT_EQ(Absorbed([&] { P().remap24Dither(img.q, out.q); }), 0);
    EXPECT_EQ(img.Bytes(), before);
    return out.Bytes();
  }
};

TEST_F(DitherTest, ErrorDiffusion) {
  struct Case {
    const char* what;
    std::vector<int> greys;
    std::vector<uint8_t> entries;
  } cases[] = {
      {"alone, 174 stays grey", {100, 100, 174, 100, 100, 100}, {0, 0, 0, 0, 0, 0}},
      // +10 passes 9 on: 7/16 of it (4) to the right.
      {"an error ahead", {100, 110, 174, 100, 100, 100}, {0, 0, 1, 0, 0, 0}},
      // Errors beyond 47 (an edge) pass nothing on.
      {"a large error", {100, 150, 174, 100, 100, 100}, {0, 0, 0, 0, 0, 0}},
      // 5/16 straight down, with what the row below gathers on its way.
      {"an error below", {100, 110, 100, 100, 175, 100}, {0, 0, 0, 0, 1, 0}},
      // 3/16 down to the left: 2 more make 175 a white.
      {"an error below left", {100, 100, 110, 100, 175, 100}, {0, 0, 0, 0, 1, 0}},
      {"alone, 175 stays grey", {100, 100, 100, 100, 175, 100}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Dithered(c.greys), c.entries) << c.what;
}

TEST_F(DitherTest, SumsAreClampedAndNearestIsCached) {
  // Error +19 passes 18 on, 8 of it to 250, past 255: the cell of 255 is
  // filled with its nearest entry (white), that of 250 never looked at.
  EXPECT_EQ(Dithered({100, 119, 250, 100, 100, 100}), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Q().cells[PalCell(255, 255, 255)], 1);
  EXPECT_EQ(Q().cells[PalCell(250, 250, 250)], -1);
  EXPECT_EQ(Q().cells[PalCell(119, 119, 119)], 0);
}

// A frame set of 13 colours through the driver to 8-bit AVI, dithered or
// not: ffmpeg shows every input pixel exactly, whatever the codec.
TEST(EightBitAvi, ThirteenColoursComeOutExact) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  const int w = 75, h = 41;
  std::vector<test::Rgb> frames = test::ThirteenColourFrames(w, h, 4);
  std::string masks = test::WriteFrames(dir, frames);
  for (const char* codec : {"DIB ", "ZMBV", "MPNG"}) {
    for (int dither : {0, 1}) {
      SCOPED_TRACE(std::string(codec) + (dither ? " dithered" : ""));
      std::string out = dir + "/" + codec + std::to_string(dither) + ".avi";
      kiv_opt opt;
      kiv_init_opt(&opt);
      kiv_bpp(&opt, 8);
      kiv_dither(&opt, dither);
      kiv_avi_codec(&opt, codec[0] | codec[1] << 8 | codec[2] << 16 | codec[3] << 24);
      ASSERT_EQ(kiv_convert_opt(masks.c_str(), out.c_str(), 15, &opt), KIV_OK) << kiv_get_status_msg();
      EXPECT_EQ(test::ProbeStream(out, "v:0", "pix_fmt")["pix_fmt"], "pal8");
      std::vector<test::Rgb> decoded = test::DecodeVideo(out, w, h);
      ASSERT_EQ(decoded.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(test::SamePixels(frames[i], decoded[i])) << "frame " << i;
    }
  }
}


// Mean squared error of decoded frames against the sources, in dB.
double Psnr(const std::vector<test::Rgb>& want, const std::vector<test::Rgb>& got) {
  double sum = 0, count = 0;
  for (size_t f = 0; f < want.size(); ++f)
    for (size_t i = 0; i < want[f].pixels.size(); ++i) {
      const double d = double(want[f].pixels[i]) - got[f].pixels[i];
      sum += d * d;
      ++count;
    }
  return 10 * std::log10(255.0 * 255.0 * count / sum);
}

// A pan over a photo-like scene (gradients, soft shapes and noise, many
// colours) through the driver to 8-bit AVI, with and without dithering,
// comes out no worse than ffmpeg's palettegen + paletteuse at 236 colours
// and at its own 256.
TEST(EightBitAvi, NoWorseThanFfmpegsPalette) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  const int w = 160, h = 120, frameCount = 6, stride = 8, sceneWidth = w + stride * frameCount;
  std::mt19937 rng(11);
  std::vector<uint8_t> scene(size_t(sceneWidth) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < sceneWidth; ++x) {
      uint8_t* p = &scene[(size_t(y) * sceneWidth + x) * 3];
      const int noise = int(rng() % 13) - 6;
      const double blob = std::exp(-((x - 90.0) * (x - 90.0) + (y - 60.0) * (y - 60.0)) / 800.0);
      p[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x / 17.0) * (1 - blob)) + noise, 0, 255));
      p[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(y / 13.0 + x / 29.0) + 100 * blob) + noise, 0, 255));
      p[2] = uint8_t(std::clamp((x + y) * 255 / (sceneWidth + h) + noise, 0, 255));
    }
  std::vector<test::Rgb> frames;
  for (int f = 0; f < frameCount; ++f) {
    test::Rgb frame{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
      std::memcpy(&frame.pixels[size_t(y) * w * 3], &scene[(size_t(y) * sceneWidth + f * stride) * 3], size_t(w) * 3);
    frames.push_back(frame);
  }
  std::string masks = test::WriteFrames(dir, frames);
  for (int dither : {0, 1}) {
    SCOPED_TRACE(dither ? "dithered" : "plain");
    std::string ours = dir + "/kiv" + std::to_string(dither) + ".avi";
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_bpp(&opt, 8);
    kiv_dither(&opt, dither);
    kiv_avi_codec(&opt, 'D' | 'I' << 8 | 'B' << 16 | ' ' << 24);
    ASSERT_EQ(kiv_convert_opt(masks.c_str(), ours.c_str(), 15, &opt), KIV_OK) << kiv_get_status_msg();
    std::vector<test::Rgb> a = test::DecodeVideo(ours, w, h);
    ASSERT_EQ(a.size(), frames.size());
    const double kiv = Psnr(frames, a);
    for (int colours : {236, 256}) {
      std::string theirs = dir + "/ffmpeg" + std::to_string(dither) + "-" + std::to_string(colours) + ".avi";
      ASSERT_EQ(test::Run("ffmpeg -v error -nostdin -y -framerate 15 -i " + test::Quote(dir + "/f%03d.ppm") +
                          " -lavfi 'split[a][b];[a]palettegen=max_colors=" + std::to_string(colours) +
                          ":stats_mode=full[p];[b][p]paletteuse=dither=" + (dither ? "floyd_steinberg" : "none") +
                          "' -c:v rawvideo -pix_fmt pal8 " + test::Quote(theirs)),
                0);
      std::vector<test::Rgb> b = test::DecodeVideo(theirs, w, h);
      ASSERT_EQ(b.size(), frames.size());
      const double ffmpeg = Psnr(frames, b);
      EXPECT_GE(kiv, ffmpeg) << colours;
      RecordProperty("psnr_" + std::to_string(dither) + "_" + std::to_string(colours),
                     std::to_string(kiv) + " vs " + std::to_string(ffmpeg));
    }
  }
}

// The palette and the remapped frames depend on the frames counted, not
// on the order they were counted in, nor on the builder.
TEST(PaletteBuilder, SameFramesInAnyOrderGiveTheSameResult) {
  std::mt19937 random(3);
  std::deque<Image> frames;  // Image does not move
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> bytes(size_t(80) * 60 * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i / 3 % 80) * (i % 3 + 1) + random() % 24 + 40 * f);
    frames.emplace_back(80, 60, 24, bytes);
  }
  auto run = [&](const std::vector<int>& order, bool dither) {
    std::vector<uint8_t> result;
    EXPECT_EQ(Absorbed([&] {
                PaletteBuilder pal;
                for (int f : order) pal.add(frames[size_t(f)].q);
                pal.reduce(236);
                result.assign(&pal.palette()[0][0], &pal.palette()[0][0] + 768);
                for (Image& f : frames) {
                  Image out;
                  pal.remap(f.q, out.q, dither);
                  result.insert(result.end(), out.q.data, out.q.data + out.q.size);
                }
              }),
              0);
    return result;
  };
  for (bool dither : {false, true}) {
    const std::vector<uint8_t> first = run({0, 1, 2}, dither);
    for (const std::vector<int>& order : std::vector<std::vector<int>>{{0, 1, 2}, {2, 0, 1}, {1, 2, 0}})
      EXPECT_EQ(run(order, dither), first) << dither << " " << order[0];
  }
}

// Two builders fed different frames on two threads at once give the palettes
// and the remapped frames each gives alone.
// Frames counted on four threads into a tally of three parts give the
// palette and the remapped frames the same frames counted on one thread do.
TEST(PaletteBuilder, TallyOnThreadsGivesTheOneThreadPalette) {
  std::mt19937 random(11);
  std::deque<Image> frames;
  for (int f = 0; f < 12; ++f) {
    std::vector<uint8_t> bgr(size_t(64) * 48 * 3);
    const int spread = f % 3 == 0 ? 8 : 256;  // some frames of few colours
    for (uint8_t& v : bgr) v = uint8_t(random() % spread * (256 / spread));
    frames.emplace_back(64, 48, 24, bgr);
  }
  for (int colours : {236, 40}) {
    PaletteBuilder alone, threaded;
    std::optional<PaletteTally> tally;
    ASSERT_EQ(Absorbed([&] { tally.emplace(3); }), 0);
    for (Image& f : frames) alone.add(f.q);
    std::vector<std::thread> threads;
    std::vector<int32_t> codes(4);
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        codes[size_t(t)] = Absorbed([&] {
          for (size_t i = size_t(t); i < frames.size(); i += 4) tally->add(frames[i].q);
        });
      });
    for (std::thread& t : threads) t.join();
    for (int32_t code : codes) ASSERT_EQ(code, 0);
    ASSERT_EQ(Absorbed([&] {
      tally->gather(threaded);
      alone.reduce(colours);
      threaded.reduce(colours);
    }), 0);
    EXPECT_EQ(std::memcmp(alone.palette(), threaded.palette(), 256 * 3), 0) << colours;
    for (Image& f : frames) {
      Image a(1, 1, 24, std::vector<uint8_t>(3, 0)), b(1, 1, 24, std::vector<uint8_t>(3, 0));
      ASSERT_EQ(Absorbed([&] {
        alone.remap(f.q, a.q, false);
        threaded.remap(f.q, b.q, false);
      }), 0);
      EXPECT_EQ(std::memcmp(a.q.data, b.q.data, size_t(f.q.width) * size_t(f.q.height)), 0) << colours;
    }
  }
}

TEST(PaletteBuilder, TwoBuildersOnTwoThreadsMatchEachAlone) {
  struct Result {
    std::vector<uint8_t> palette, remapped;
    int32_t code = -1;
  };
  auto frames = [](unsigned seed) {
    std::mt19937 random(seed);
    std::deque<Image> out;  // Image does not move
    for (int f = 0; f < 3; ++f) {
      std::vector<uint8_t> bytes(size_t(96) * 64 * 3);
      for (uint8_t& b : bytes) b = uint8_t(random() % (seed == 1 ? 256 : 64) + (seed == 1 ? 0 : 100));
      out.emplace_back(96, 64, 24, bytes);
    }
    return out;
  };
  auto build = [&](unsigned seed, bool dither) {
    Result r;
    std::deque<Image> in = frames(seed);
    r.code = Absorbed([&] {
      PaletteBuilder pal;
      for (Image& f : in) pal.add(f.q);
      pal.reduce(seed == 1 ? 236 : 255);
      r.palette.assign(&pal.palette()[0][0], &pal.palette()[0][0] + 768);
      for (Image& f : in) {
        Image out;
        pal.remap(f.q, out.q, dither);
        r.remapped.insert(r.remapped.end(), out.q.data, out.q.data + out.q.size);
      }
    });
    return r;
  };
  for (bool dither : {false, true}) {
    const Result aloneA = build(1, dither), aloneB = build(2, dither);
    ASSERT_EQ(aloneA.code, 0);
    ASSERT_EQ(aloneB.code, 0);
    ASSERT_NE(aloneA.palette, aloneB.palette);
    Result a, b;
    std::thread ta([&] { a = build(1, dither); }), tb([&] { b = build(2, dither); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(a.palette, aloneA.palette) << dither;
    EXPECT_EQ(b.palette, aloneB.palette) << dither;
    EXPECT_EQ(a.remapped, aloneA.remapped) << dither;
    EXPECT_EQ(b.remapped, aloneB.remapped) << dither;
  }
  EXPECT_EQ(MemCount(), 0);
}

}  // namespace
}  // namespace kiv
