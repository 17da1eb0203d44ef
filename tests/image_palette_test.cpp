// Palette building by median cut, remapping and error diffusion.
#include <algorithm>
#include <climits>

#include "image/palette.h"
#include "image_fixtures.h"
#include "kiv131.h"
#include "runtime/memory.h"
#include "runtime/shared_routines.h"
#include "support/movie_probe.h"
#include "support/palette_movies.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Bgr;
using test::Image;

// Cell coordinates, each 0 to 63.
struct Cell {
  int r, g, b;
};

// Holds the working record for one test and frees it at the end.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Absorbed([] { PalInit(); PalBegin(); }), 0); }
  void TearDown() override { PalDone(); }
  PalQuant& Q() { return *PalWorking(); }

  // Counts one pixel of each cell's colour.
  void AddCells(const std::vector<Cell>& coords) {
    std::vector<Bgr> colours;
    for (const Cell& c : coords) colours.push_back({4 * c.b, 4 * c.g, 4 * c.r});
    Image img(int(colours.size()), 1, 24, test::BytesOf(colours));
    ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
  }
  void Reduce(int n) { ASSERT_EQ(Absorbed([&] { PalReduce(n); }), 0); }
  Bgr Entry(int i) { return {Q().palette[i][0], Q().palette[i][1], Q().palette[i][2]}; }
};

TEST_F(PaletteTest, RecordIsTrackedAndReused) {
  PalQuant* q = PalWorking();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(MemEntryName(MemCount() - 1), "PalInit: quant");
  ASSERT_EQ(Absorbed([] { PalInit(); }), 0);
  EXPECT_EQ(PalWorking(), q);
  EXPECT_EQ(MemCount(), 1);
  PalDone();
  EXPECT_EQ(PalWorking(), nullptr);
  EXPECT_EQ(MemCount(), 0);
  // A failing frame releases a record it obtained; the next PalInit gets a
  // new one.
  EXPECT_EQ(Absorbed([] {
              PalInit();
              Raise(kErrImgCorrupted);
            }),
            kErrImgCorrupted);
  EXPECT_EQ(PalWorking(), nullptr);
  ASSERT_EQ(Absorbed([] { PalInit(); PalBegin(); }), 0);
  EXPECT_NE(PalWorking(), nullptr);
  // Without a record nothing can be counted or remapped.
  PalDone();
  Image img(1, 1, 24);
  EXPECT_EQ(Absorbed([&] { PalAdd(img.q); }), kErrImgFunction);
  EXPECT_EQ(Absorbed([&] { PalReduce(236); }), kErrImgFunction);
  ASSERT_EQ(Absorbed([] { PalInit(); PalBegin(); }), 0);
}

TEST_F(PaletteTest, Counting) {
  Image frame(10, 10, 24, std::vector<uint8_t>(300, 77));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Absorbed([&] { PalAdd(frame.q); }), 0);
  EXPECT_EQ(Q().cells[PalCell(77, 77, 77)], 299);
  // 8-bit pixels count through their palette entries; other depths are ignored.
  Image idx(3, 1, 8, {1, 1, 2});
  idx.q.palette[1][0] = 4;   // blue 4 -> cell (0, 0, 1)
  idx.q.palette[2][2] = 255;  // red 255 -> cell (63, 0, 0)
  Image w16(4, 1, 16);
  ASSERT_EQ(Absorbed([&] {
              PalAdd(idx.q);
              PalAdd(w16.q);
            }),
            0);
  EXPECT_EQ(Q().cells[PalCell(4, 0, 0)], 1);
  EXPECT_EQ(Q().cells[PalCell(0, 0, 255)], 0);
  EXPECT_EQ(Q().cells[0], -1);
  // Counts saturate.
  Q().cells[PalCell(77, 77, 77)] = INT32_MAX - 1;
  ASSERT_EQ(Absorbed([&] { PalAdd(frame.q); }), 0);
  EXPECT_EQ(Q().cells[PalCell(77, 77, 77)], INT32_MAX);
  Image empty;
  empty.q.bitsPerPixel = 24;
  EXPECT_EQ(Absorbed([&] { PalAdd(empty.q); }), kErrImgFunction);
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
  ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
  Reduce(256);
  Image out;
  ASSERT_EQ(Absorbed([&] { Remap24(img.q, out.q); }), 0);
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
  ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
  Reduce(236);
  EXPECT_EQ(Q().colourCount, 3);
  EXPECT_EQ(Q().exactCount, 5);
  EXPECT_EQ(Q().cells[PalCell(255, 255, 255)], kPalShared);
  EXPECT_EQ(Entry(0), (Bgr{0, 0, 0}));
  const test::Rgb want = [&] {
    Image copy(5, 1, 24, bgr);
    return test::ToRgb(copy.q);
  }();
  for (bool dither : {false, true}) {
    Image src(5, 1, 24, bgr), out;
    ASSERT_EQ(Absorbed([&] { PalRemap(src.q, out.q, dither); }), 0);
    EXPECT_EQ(test::ToRgb(out.q), want) << dither;
  }
  Image idx(5, 1, 8, {0, 1, 2, 3, 4});
  for (int i = 0; i < 5; ++i) std::memcpy(idx.q.palette[i], &bgr[3 * i], 3);
  ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
  ASSERT_EQ(Absorbed([&] { PalAdd(idx.q); }), 0);
  Reduce(236);
  Image out;
  ASSERT_EQ(Absorbed([&] { PalRemap(idx.q, out.q, false); }), 0);
  EXPECT_EQ(test::ToRgb(out.q), want);
}

// Which path PalReduce takes: exact colours while they fit, else one entry
// per cell (the mean of the colours seen in it), else median cut.
TEST_F(PaletteTest, ExactThenCellThenMedianCut) {
  auto greys = [](int count, int step) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), 3, uint8_t(i * step));
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> bgr;
    int exact, cells;
  } cases[] = {{greys(236, 1), 236, 59}, {greys(237, 1), 237, 60}, {greys(64, 4), 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact);
    ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
    int n = int(c.bgr.size() / 3);
    Image img(n, 1, 24, c.bgr);
    ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
    Reduce(236);
    EXPECT_EQ(Q().exactCount, c.exact);
    EXPECT_EQ(Q().colourCount, c.cells);
    Image out;
    ASSERT_EQ(Absorbed([&] { Remap24(img.q, out.q); }), 0);
    test::Rgb got = test::ToRgb(out.q);
    for (int i = 0; i < n; ++i) {
      int v = c.bgr[3 * i];
      // One entry per cell: the greys 4k..4k+3 present share their mean,
      // rounded to even.
      int low = 4 * (v / 4), high = std::min(low + 3, n - 1);
      int want = c.exact <= 236 ? v : int(RoundEven((low + high) / 2.0));
      EXPECT_EQ(got.pixels[3 * i], want) << i;
    }
  }
  // One entry per cell, each component the mean of its own low bits.
  ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
  Image mixed(3, 1, 24, {8, 9, 10, 11, 8, 9, 200, 100, 50});
  ASSERT_EQ(Absorbed([&] { PalAdd(mixed.q); }), 0);
  Reduce(2);
  EXPECT_EQ(Q().exactCount, 3);
  EXPECT_EQ(Entry(0), (Bgr{10, 8, 10}));  // 9.5, 8.5, 9.5 to even
  EXPECT_EQ(Entry(1), (Bgr{200, 100, 50}));
  // Median cut: a lone white cell keeps 255, a box of two greys their mean.
  ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
  Image img(3, 1, 24, {255, 255, 255, 10, 10, 10, 21, 21, 21});
  ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
  Reduce(2);
  EXPECT_EQ(Entry(1), (Bgr{255, 255, 255}));
  EXPECT_EQ(Entry(0), (Bgr{16, 16, 16}));  // 15.5 to even
}

TEST_F(PaletteTest, SplitGoesByColoursThenByExtent) {
  // Red coordinates only: a tight cluster of six and two far apart.
  AddCells({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {40, 0, 0}, {63, 0, 0}});
  Reduce(4);
  ASSERT_EQ(Q().boxCount, 4);
  // Box 0 (six colours) was split before box 1 (two colours, wider); then
  // box 1 (widest) before the halves of box 0 (more colours each).
  auto range = [&](int i) { return std::pair{Q().boxes[i].rMin, Q().boxes[i].rMax}; };
  EXPECT_EQ(range(0), std::pair(0, 2));
  EXPECT_EQ(range(1), std::pair(40, 40));
  EXPECT_EQ(range(2), std::pair(3, 5));
  EXPECT_EQ(range(3), std::pair(63, 63));
  EXPECT_EQ(Q().boxes[2].occupied, 3);
  EXPECT_EQ(Q().boxes[0].extent, 8);
}

TEST_F(PaletteTest, SplitAxis) {
  struct Case {
    Cell corner;  // extent of the box from (0, 0, 0)
    int axis;    // 0 red, 1 green, 2 blue
  } cases[] = {{{5, 5, 5}, 1}, {{6, 5, 6}, 0}, {{6, 6, 7}, 2}, {{4, 4, 3}, 1}, {{5, 4, 3}, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
    // The third colour sits low on the expected axis only, so the split
    // axis decides which box it joins.
    Cell third = c.corner;
    (c.axis == 0 ? third.r : c.axis == 1 ? third.g : third.b) = 0;
    AddCells({{0, 0, 0}, c.corner, third});
    Reduce(2);
    const PalBox& low = Q().boxes[0];
    EXPECT_EQ(low.occupied, 2) << c.axis;
    EXPECT_EQ(Q().boxes[1].occupied, 1) << c.axis;
  }
}

TEST_F(PaletteTest, SplitRange) {
  struct Case {
    std::vector<Cell> coords;
    std::pair<int, int> low, high;
  } cases[] = {
      {{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {13, 0, 0}}, {10, 11}, {12, 13}},
      {{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}}, {10, 11}, {12, 12}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
    AddCells(c.coords);
    Reduce(2);
    EXPECT_EQ(std::pair(Q().boxes[0].rMin, Q().boxes[0].rMax), c.low);
    EXPECT_EQ(std::pair(Q().boxes[1].rMin, Q().boxes[1].rMax), c.high);
  }
}

TEST_F(PaletteTest, BoxColourIsWeightedMeanWithWideSums) {
  // Two saturated cells (2^31 pixels each) would overflow 32-bit box sums.
  AddCells({{10, 0, 0}, {12, 0, 0}, {60, 0, 0}});
  Q().cells[10] = Q().cells[12] = INT32_MAX;
  Reduce(2);
  EXPECT_EQ(Entry(0), (Bgr{0, 0, 44}));
  EXPECT_EQ(Entry(1), (Bgr{0, 0, 240}));
  // Every cell of a box maps to it, counted or not; cells outside stay -1.
  EXPECT_EQ(Q().cells[11], 0);
  EXPECT_EQ(Q().cells[60], 1);
  EXPECT_EQ(Q().cells[13], -1);
  // Weights: three pixels at 8, one at 24 -> mean 12 -> 48.
  ASSERT_EQ(Absorbed([] { PalBegin(); }), 0);
  AddCells({{8, 0, 0}, {8, 0, 0}, {8, 0, 0}, {24, 0, 0}, {60, 0, 0}});
  Reduce(2);
  EXPECT_EQ(Entry(0).r, 48);
  EXPECT_EQ(Entry(1).r, 240);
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
  std::memcpy(pal[1], green, 3);
  EXPECT_EQ(PalNearest(0, 0, 0, pal), 1);
  EXPECT_EQ(PalNearest(255, 255, 255, pal), 0);
}

TEST_F(PaletteTest, Remap8AndWrongDepths) {
  Image src(3, 1, 8, {0, 1, 2});
  const uint8_t pal[3][3] = {{40, 40, 40}, {255, 255, 255}, {8, 8, 8}};
  std::memcpy(src.q.palette, pal, sizeof pal);
  ASSERT_EQ(Absorbed([&] { PalAdd(src.q); }), 0);
  Q().cells[PalCell(8, 8, 8)] = -1;  // a colour never counted
  Reduce(236);
  Image out;
  ASSERT_EQ(Absorbed([&] { PalRemap(src.q, out.q, true); }), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(out.q.palette[1][0], 255);
  EXPECT_EQ(MemEntryName(MemCount() - 1), "Remap8: (Qimg) ih2");

  EXPECT_EQ(Absorbed([&] { Remap24(src.q, out.q); }), kErrImageOp);
  EXPECT_EQ(Absorbed([&] { Remap24Dither(src.q, out.q); }), kErrImageOp);
  Image deep(1, 1, 24);
  EXPECT_EQ(Absorbed([&] { Remap8(deep.q, out.q); }), kErrImageOp);
  Image empty;
  EXPECT_EQ(Absorbed([&] { Remap24(empty.q, out.q); }), kErrImgFunction);
  Image w16(1, 1, 16, {1, 2});
  ASSERT_EQ(Absorbed([&] { PalRemap(w16.q, out.q, false); }), 0);  // ignored
  EXPECT_EQ(out.q.width, 3);
}

TEST_F(PaletteTest, RemapReusesALargerBlockAndTheSameRecord) {
  Image img(2, 1, 24, {0, 0, 0, 255, 255, 255});
  ASSERT_EQ(Absorbed([&] { PalAdd(img.q); }), 0);
  Reduce(256);
  Image big(10, 10, 8);
  uint8_t* block = big.q.data;
  ASSERT_EQ(Absorbed([&] { Remap24(img.q, big.q); }), 0);
  EXPECT_EQ(big.q.data, block);
  EXPECT_EQ(big.q.width, 2);
  EXPECT_EQ(big.q.height, 1);
  ASSERT_EQ(Absorbed([&] { Remap24(img.q, img.q); }), 0);
  EXPECT_EQ(img.q.bitsPerPixel, 8);
  EXPECT_EQ(img.Bytes(), (std::vector<uint8_t>{0, 1}));
}

// A palette of one grey (100) with white beyond it; a 3 x 2 image whose
// pixel (x, y) = value carries an error of value - 100 to its neighbours.
class DitherTest : public PaletteTest {
 protected:
  void SetUp() override {
    PaletteTest::SetUp();
    Image grey(1, 1, 24, {100, 100, 100});
    ASSERT_EQ(Absorbed([&] { PalAdd(grey.q); }), 0);
    Reduce(236);
  }
  // Dithers pixels (all 100 but the given ones) and returns the blue bytes
  // of the diffused source.
  std::vector<int> Diffused(std::vector<int> greys) {
    Image img(3, 2, 24);
    for (int i = 0; i < 6; ++i) std::memset(img.q.data + 3 * i, greys[i], 3);
    Image out;
    EXPECT_EQ(Absorbed([&] { Remap24Dither(img.q, out.q); }), 0);
    EXPECT_EQ(out.Bytes(), std::vector<uint8_t>(6, 0));
    std::vector<int> blue;
    for (int i = 0; i < 6; ++i) blue.push_back(img.q.data[3 * i]);
    return blue;
  }
};

TEST_F(DitherTest, ErrorDiffusion) {
  // +10 at (1, 0): 4 right, 2 below-left, 3 below, 1 below-right. The
  // neighbours start that far below 100 so they end exactly on it.
  EXPECT_EQ(Diffused({100, 110, 96, 98, 97, 99}), (std::vector<int>{100, 110, 100, 100, 100, 100}));
  // +20 and -60 pass nothing on.
  EXPECT_EQ(Diffused({100, 120, 100, 100, 100, 100}), (std::vector<int>{100, 120, 100, 100, 100, 100}));
  EXPECT_EQ(Diffused({100, 40, 100, 100, 100, 100}), (std::vector<int>{100, 40, 100, 100, 100, 100}));
  // The first pixel of row 0 passes nothing on, that of row 1 does.
  EXPECT_EQ(Diffused({110, 100, 100, 100, 100, 100}), (std::vector<int>{110, 100, 100, 100, 100, 100}));
  EXPECT_EQ(Diffused({100, 100, 100, 110, 96, 100}), (std::vector<int>{100, 100, 100, 110, 100, 100}));
}

TEST_F(DitherTest, SumsAreClampedAndNearestIsCached) {
  // Error +19 (q7 = 8) pushes 250 past 255; the cell of 255 is then filled
  // with its nearest entry (white is nearer than grey).
  Image out;
  Image row(3, 1, 24, {100, 100, 100, 119, 119, 119, 250, 250, 250});
  ASSERT_EQ(Absorbed([&] { Remap24Dither(row.q, out.q); }), 0);
  EXPECT_EQ(row.q.data[6], 255);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(Q().cells[PalCell(255, 255, 255)], 1);
  EXPECT_EQ(Q().cells[PalCell(119, 119, 119)], 0);
}

// A frame set of 13 colours through the driver to 8-bit AVI, dithered or
// not: ffmpeg shows every input pixel exactly, whatever the codec.
TEST(EightBitAvi, ThirteenColoursComeOutExact) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  const int w = 75, h = 41;
  std::vector<test::Rgb> frames = test::ThirteenColourFrames(w, h, 4);
  std::string masks = test::WritePpmFrames(dir, frames);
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

}  // namespace
}  // namespace kiv
