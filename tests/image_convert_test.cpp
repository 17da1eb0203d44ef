// Depth conversion, insert and sprite, flip and channel exchange.
#include "image/convert.h"
#include "image/palette.h"
#include "image_fixtures.h"
#include "runtime/memory.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Image;

// Converts each byte pattern twice, into a second record and over its own, and expects the same
// bytes. 15- and 16-bit pixels are stored low byte first, with blue in the low bits. Narrowing
// drops low bits, widening shifts left and leaves zeros: B 8, G 16, R 24 gives 3 << 11 | 4 << 5 |
// 1 = 0x1881, hence 0x81, 0x18, while 5-bit green 31 becomes 6-bit 62.
TEST(ImgConvBpp, PixelRules) {
  struct Case {
    int from;
    std::vector<uint8_t> in;
    int to;
    std::vector<uint8_t> out;
  } cases[] = {
      {24, {255, 255, 255}, 16, {0xFF, 0xFF}},
      {24, {0x08, 0x10, 0x18}, 16, {0x81, 0x18}},  // R 3, G6 4, B 1
      {24, {0x08, 0x10, 0x18}, 15, {0x41, 0x0C}},  // R 3, G5 2, B 1
      {16, {0xFF, 0xFF}, 24, {248, 252, 248}},
      {15, {0xFF, 0x7F}, 24, {248, 248, 248}},
      {15, {0x1F, 0x00}, 16, {0x1F, 0x00}},
      {15, {0x00, 0x7C}, 16, {0x00, 0xF8}},
      {15, {0xE0, 0x03}, 16, {0xC0, 0x07}},
      {16, {0xE0, 0x07}, 15, {0xE0, 0x03}},  // G6 63 -> G5 31
      {16, {0x20, 0x00}, 15, {0x00, 0x00}},  // G6 1 loses its low bit
      {32, {1, 2, 3, 4, 5, 6, 7, 8}, 24, {1, 2, 3, 5, 6, 7}},
      {24, {1, 2, 3, 5, 6, 7}, 32, {1, 2, 3, 0, 5, 6, 7, 0}},
      {16, {0xFF, 0xFF}, 32, {248, 252, 248, 0}},
      {32, {0xFF, 0xFF, 0xFF, 0x12}, 16, {0xFF, 0xFF}},
      {32, {0x08, 0x10, 0x18, 0x00}, 15, {0x41, 0x0C}},
  };
  for (const Case& c : cases) {
    int pixels = int(c.in.size()) / ((c.from + 7) / 8);
    Image src(pixels, 1, c.from, c.in), dst;
    ASSERT_EQ(Absorbed([&] { ImgConvBpp(src.q, dst.q, c.to); }), 0);
    EXPECT_EQ(dst.q.bitsPerPixel, c.to);
    EXPECT_EQ(dst.Bytes(), c.out) << c.from << " -> " << c.to;
    // The same conversion over one record.
    ASSERT_EQ(Absorbed([&] { ImgConvBpp(src.q, src.q, c.to); }), 0);
    EXPECT_EQ(src.Bytes(), c.out) << c.from << " -> " << c.to << " in place";
    // One block for src and one for dst: the in-place conversion must have released the block it
    // replaced.
    EXPECT_EQ(MemCount(), 2);
  }
}

TEST(ImgConvBpp, FromEightBitsThroughPalette) {
  Image src(3, 1, 8, {0, 1, 2});
  const uint8_t pal[3][3] = {{255, 255, 255}, {0x08, 0x10, 0x18}, {1, 2, 3}};
  std::memcpy(src.q.palette, pal, sizeof pal);
  Image d24, d16, d32;
  ASSERT_EQ(Absorbed([&] {
              ImgConvBpp(src.q, d24.q, 24);
              ImgConvBpp(src.q, d16.q, 16);
              ImgConvBpp(src.q, d32.q, 32);
            }),
            0);
  EXPECT_EQ(d24.Bytes(), (std::vector<uint8_t>{255, 255, 255, 8, 16, 24, 1, 2, 3}));
  // The last colour {1, 2, 3} falls below the lowest bit kept in each channel and turns black.
  EXPECT_EQ(d16.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0x81, 0x18, 0, 0}));
  EXPECT_EQ(d32.Bytes(), (std::vector<uint8_t>{255, 255, 255, 0, 8, 16, 24, 0, 1, 2, 3, 0}));
}

TEST(ImgConvBpp, SameDepthCopiesOrDoesNothing) {
  Image a(2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), b;
  uint8_t* data = a.q.data;
  ASSERT_EQ(Absorbed([&] { ImgConvBpp(a.q, a.q, 24); }), 0);
  EXPECT_EQ(a.q.data, data);
  ASSERT_EQ(Absorbed([&] { ImgConvBpp(a.q, b.q, 24); }), 0);
  EXPECT_EQ(b.Bytes(), a.Bytes());
  EXPECT_NE(b.q.data, a.q.data);
  Image empty;
  // Source and target depth are both 0 and the record is the same, so the call is accepted without
  // pixels. Copying an empty record into another one is refused, as BadInput shows.
  EXPECT_EQ(Absorbed([&] { ImgConvBpp(empty.q, empty.q, 0); }), 0);
}

TEST(ImgConvBpp, ToEightBitsReducesThePalette) {
  // Four colours of one image get palette entries of their own; the 15-bit
  // source goes through 24 bits.
  Image src(4, 1, 24, {0, 0, 0, 200, 100, 40, 255, 255, 255, 40, 200, 100});
  Image dst;
  ASSERT_EQ(Absorbed([&] { ImgConvBpp(src.q, dst.q, 8); }), 0);
  ASSERT_EQ(dst.q.bitsPerPixel, 8);
  test::Rgb rgb = test::ToRgb(dst.q);
  // ToRgb lists red first, so the source triple 200, 100, 40 comes back as 40, 100, 200. Four
  // colours fit in the palette, so none is merged or altered.
  EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{0, 0, 0, 40, 100, 200, 255, 255, 255, 100, 200, 40}));
  EXPECT_EQ(dst.q.data[0], 0);  // black is entry 0
  EXPECT_EQ(MemCount(), 2);  // the builder it used is gone

  Image wide(2, 1, 15, {0xFF, 0x7F, 0x00, 0x00});
  ASSERT_EQ(Absorbed([&] { ImgConvBpp(wide.q, wide.q, 8); }), 0);
  EXPECT_EQ(wide.q.bitsPerPixel, 8);
  EXPECT_EQ(test::ToRgb(wide.q).pixels, (std::vector<uint8_t>{248, 248, 248, 0, 0, 0}));
  EXPECT_EQ(MemCount(), 3);
}

// Two kinds of refusal: a depth without a conversion rule, on either side, raises kErrImageOp; a
// source without pixels raises kErrImgFunction, even when the depths match and a plain copy would
// do.
TEST(ImgConvBpp, BadInput) {
  Image four(2, 2, 24);
  ImgSetSize(four.q, 2, 2, 4);  // a depth no rule knows
  Image dst;
  EXPECT_EQ(Absorbed([&] { ImgConvBpp(four.q, dst.q, 24); }), kErrImageOp);
  Image img(2, 2, 24);
  EXPECT_EQ(Absorbed([&] { ImgConvBpp(img.q, dst.q, 12); }), kErrImageOp);
  Image empty;
  empty.q.bitsPerPixel = 16;
  EXPECT_EQ(Absorbed([&] { ImgConvBpp(empty.q, dst.q, 24); }), kErrImgFunction);
  EXPECT_EQ(Absorbed([&] { ImgConvBpp(empty.q, dst.q, 16); }), kErrImgFunction);
  EXPECT_EQ(MemCount(), 2);
}

// A destination whose padding holds a marker, so writes past its pixels show.
struct Canvas : Image {
  // Taken once at construction, so it describes the block only while the operation under test
  // keeps that block. After a depth change PaddingIntact would go by a stale size.
  size_t padded;
  Canvas(int w, int h, int bits, uint8_t fill) : Image(w, h, bits) {
    padded = size_t(MemPaddedSize(q.size));
    std::memset(q.data, fill, padded);
  }
  bool PaddingIntact(uint8_t fill) const {
    for (size_t i = size_t(q.size); i < padded; ++i)
      if (q.data[i] != fill) return false;
    return true;
  }
};

// Which destination pixels of a w x h 8-bit canvas hold value v.
std::vector<int> Marked(const Qimg& img, uint8_t v) {
  // Needs one byte per pixel. Indices come out ascending, row by row, so the first and last are
  // the top left and bottom right of a marked rectangle.
  std::vector<int> out;
  for (int i = 0; i < img.width * img.height; ++i)
    if (img.data[i] == v) out.push_back(i);
  return out;
}

// The destination index is y * 4 + x. At (3, 2) the source's first pixel lands on 2 * 4 + 3 = 11
// and the rest falls outside; at (-1, -1) its last pixel lands on 0. The INT32 extremes check that
// clipping does not overflow: INT32_MAX + 2 has no 32-bit value.
TEST(ImgInsert, ClipsAtEveryEdge) {
  struct Case {
    int x, y;
    std::vector<int> marked;  // pixels of the 4 x 3 destination covered
  } cases[] = {
      {0, 0, {0, 1, 4, 5}},      {3, 2, {11}},           {-1, -1, {0}},  {-1, 2, {8}},
      {2, -1, {2, 3}},           {4, 0, {}},              {0, 3, {}},     {-2, 0, {}},
      {1, -2, {}},               {INT32_MIN, INT32_MIN, {}}, {INT32_MAX, 0, {}},
  };
  for (const Case& c : cases) {
    Canvas dst(4, 3, 8, 0);
    Image src(2, 2, 8, {9, 9, 9, 9});
    ASSERT_EQ(Absorbed([&] { ImgInsert(src.q, dst.q, c.x, c.y); }), 0);
    EXPECT_EQ(Marked(dst.q, 9), c.marked) << c.x << "," << c.y;
    // Writes past the right edge of an inner row show up in Marked as extra pixels; those past the
    // last row show up here.
    EXPECT_TRUE(dst.PaddingIntact(0));
  }
}

TEST(ImgInsert, NegativePositionTakesTheRightPart) {
  Image src(3, 2, 24, test::BytesOf({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}}));
  Canvas dst(2, 2, 24, 0);
  // Column 0 and row 0 of the source are cut off, leaving 5 and 6 for the top row; no source row
  // reaches the bottom one.
  ASSERT_EQ(Absorbed([&] { ImgInsert(src.q, dst.q, -1, -1); }), 0);
  EXPECT_EQ(test::PixelsOf(dst.q), (std::vector<test::Bgr>{{5, 5, 5}, {6, 6, 6}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_TRUE(dst.PaddingIntact(0));
}

TEST(ImgInsert, DepthsAndPalettes) {
  // 8 into 8: the source palette replaces the destination's.
  Image src8(1, 1, 8, {3});
  src8.q.palette[3][2] = 200;
  Image dst8(2, 1, 8, {0, 0});
  dst8.q.palette[3][2] = 7;
  ASSERT_EQ(Absorbed([&] { ImgInsert(src8.q, dst8.q, 1, 0); }), 0);
  EXPECT_EQ(dst8.Bytes(), (std::vector<uint8_t>{0, 3}));
  EXPECT_EQ(dst8.q.palette[3][2], 200);

  // 24 into 8: the destination is raised to 24 bits and keeps its picture.
  Image src24(1, 1, 24, {1, 2, 3});
  Image low(2, 1, 8, {5, 5});
  low.q.palette[5][0] = 50;
  ASSERT_EQ(Absorbed([&] { ImgInsert(src24.q, low.q, 0, 0); }), 0);
  EXPECT_EQ(low.q.bitsPerPixel, 24);
  // Index 5 is looked up in the old palette during the raise, which gives {50, 0, 0}; pixel 0 is
  // covered by the inserted one.
  EXPECT_EQ(low.Bytes(), (std::vector<uint8_t>{1, 2, 3, 50, 0, 0}));

  // 8 into 24: the deeper destination sets the depth; its pixels stay.
  Image deep(2, 1, 24, {9, 9, 9, 9, 9, 9});
  ASSERT_EQ(Absorbed([&] { ImgInsert(src8.q, deep.q, 1, 0); }), 0);
  EXPECT_EQ(deep.q.bitsPerPixel, 24);
  EXPECT_EQ(deep.Bytes(), (std::vector<uint8_t>{9, 9, 9, 0, 0, 200}));
  EXPECT_EQ(MemCount(), 5);  // no scratch image left
}

// Inserting a record into itself, or placing it just outside the right or bottom edge, must raise
// nothing and write nothing.
TEST(ImgInsert, NothingToDo) {
  Image a(2, 2, 24, std::vector<uint8_t>(12, 1));
  Image b(2, 2, 24, std::vector<uint8_t>(12, 2));
  ASSERT_EQ(Absorbed([&] {
              ImgInsert(a.q, a.q, 0, 0);
              ImgInsert(a.q, b.q, 2, 0);
              ImgInsert(a.q, b.q, 0, 2);
            }),
            0);
  EXPECT_EQ(b.Bytes(), std::vector<uint8_t>(12, 2));
}

TEST(ImgSprite, KeyAndClipping) {
  // 10 x 10 at (95, 95) into 100 x 100 copies a 5 x 5 block.
  Image src(10, 10, 8, std::vector<uint8_t>(100, 4));
  Canvas dst(100, 100, 8, 0);
  ASSERT_EQ(Absorbed([&] { ImgSprite(src.q, dst.q, 95, 95, 0); }), 0);
  std::vector<int> marked = Marked(dst.q, 4);
  ASSERT_EQ(marked.size(), 25u);
  EXPECT_EQ(marked.front(), 95 * 100 + 95);
  EXPECT_EQ(marked.back(), 99 * 100 + 99);
  EXPECT_TRUE(dst.PaddingIntact(0));

  // Key 0 over a 24-bit source: black source pixels leave the destination.
  Image s24(3, 1, 24, {0, 0, 0, 1, 0, 0, 0, 0, 1});
  Image d24(3, 1, 24, std::vector<uint8_t>(9, 7));
  ASSERT_EQ(Absorbed([&] { ImgSprite(s24.q, d24.q, 0, 0, 0); }), 0);
  // The comparison takes the whole pixel: {1, 0, 0} and {0, 0, 1} have zero channels but are
  // copied.
  EXPECT_EQ(d24.Bytes(), (std::vector<uint8_t>{7, 7, 7, 1, 0, 0, 0, 0, 1}));
  // The 24-bit key is blue | green << 8 | red << 16; higher bits are ignored.
  ASSERT_EQ(Absorbed([&] { ImgSprite(s24.q, d24.q, 0, 0, 0xFF010000u); }), 0);
  // The low 24 bits are 0x010000, red 1, so pixel 2 is skipped and shows what the first call
  // wrote. Black no longer matches and overwrites the 7s.
  EXPECT_EQ(d24.Bytes(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// The key is cut to the pixel width: at 8 bits 0xAB34 matches as 0x34, at 16 bits 0xFFFF1234
// matches as 0x1234, stored 0x34, 0x12. At 32 bits the fourth byte counts too, so the pixel ending
// in 4 is skipped and the one ending in 5 is copied.
TEST(ImgSprite, KeyWidthFollowsDepth) {
  struct Case {
    int bits;
    std::vector<uint8_t> src;
    uint32_t key;
    std::vector<uint8_t> out;  // over a destination of 0xEE bytes
  } cases[] = {
      {8, {0x34, 0x12}, 0xAB34, {0xEE, 0x12}},
      {16, {0x34, 0x12, 0x35, 0x12}, 0xFFFF1234, {0xEE, 0xEE, 0x35, 0x12}},
      {32, {1, 2, 3, 4, 1, 2, 3, 5}, 0x04030201, {0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3, 5}},
  };
  for (const Case& c : cases) {
    int bpp = (c.bits + 7) / 8;
    Image src(2, 1, c.bits, c.src);
    Image dst(2, 1, c.bits, std::vector<uint8_t>(2 * bpp, 0xEE));
    ASSERT_EQ(Absorbed([&] { ImgSprite(src.q, dst.q, 0, 0, c.key); }), 0);
    EXPECT_EQ(dst.Bytes(), c.out) << c.bits;
  }
}

// Unlike ImgInsert, which raises a shallower destination, a sprite converts the destination to the
// source's depth even when that lowers it. {8, 16, 24} becomes 0x1881 as in PixelRules, and red
// 0xF800 replaces the white pixel.
TEST(ImgSprite, DestinationTakesTheSourceDepth) {
  Image src(1, 1, 16, {0x00, 0xF8});
  Image dst(2, 1, 24, {8, 16, 24, 255, 255, 255});
  ASSERT_EQ(Absorbed([&] { ImgSprite(src.q, dst.q, 1, 0, 0); }), 0);
  EXPECT_EQ(dst.q.bitsPerPixel, 16);
  EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{0x81, 0x18, 0x00, 0xF8}));
}

TEST(ImgFlipV, RowsReversed) {
  // One-byte rows, in place.
  Image tall(1, 5, 8, {1, 2, 3, 4, 5});
  // With five rows the middle one has no partner and must stay in place.
  ASSERT_EQ(Absorbed([&] { ImgFlipV(tall.q, tall.q); }), 0);
  EXPECT_EQ(tall.Bytes(), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  Image three(2, 3, 16, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
  ASSERT_EQ(Absorbed([&] { ImgFlipV(three.q, three.q); }), 0);
  EXPECT_EQ(three.Bytes(), (std::vector<uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
  EXPECT_EQ(three.q.bitsPerPixel, 16);
  // Into another record: the palette comes along.
  tall.q.palette[5][1] = 55;
  Image out;
  ASSERT_EQ(Absorbed([&] { ImgFlipV(tall.q, out.q); }), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(out.q.palette[5][1], 55);
  Image one(3, 1, 32, std::vector<uint8_t>(12, 6));
  ASSERT_EQ(Absorbed([&] { ImgFlipV(one.q, one.q); }), 0);
  EXPECT_EQ(one.Bytes(), std::vector<uint8_t>(12, 6));
}

TEST(ImgXchgRB, PixelsAndPalettes) {
  Image pal(2, 1, 8, {0, 255});
  // Blue rises and red falls with i. Since i = 255 - i has no integer solution, no entry looks the
  // same before and after the swap.
  for (int i = 0; i < 256; ++i) pal.q.palette[i][0] = uint8_t(i), pal.q.palette[i][2] = uint8_t(255 - i);
  ASSERT_EQ(Absorbed([&] { ImgXchgRB(pal.q, pal.q); }), 0);
  EXPECT_EQ(pal.Bytes(), (std::vector<uint8_t>{0, 255}));
  bool swapped = true;
  for (int i = 0; i < 256; ++i)
    swapped &= pal.q.palette[i][0] == 255 - i && pal.q.palette[i][2] == i;
  EXPECT_TRUE(swapped);

  Image px(2, 1, 24, {1, 2, 3, 4, 5, 6}), out;
  ASSERT_EQ(Absorbed([&] { ImgXchgRB(px.q, out.q); }), 0);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  ASSERT_EQ(Absorbed([&] { ImgXchgRB(px.q, px.q); }), 0);
  EXPECT_EQ(px.Bytes(), out.Bytes());

  Image w16(1, 1, 16, {0x1F, 0x00});  // pure blue
  ASSERT_EQ(Absorbed([&] { ImgXchgRB(w16.q, w16.q); }), 0);
  EXPECT_EQ(w16.q.bitsPerPixel, 24);
  // The work is done at 24 bits: blue 31 widens to 248 and moves to the third byte, red.
  EXPECT_EQ(w16.Bytes(), (std::vector<uint8_t>{0, 0, 248}));
}

}  // namespace
}  // namespace kiv
