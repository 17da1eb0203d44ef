// Drawing images onto the preview surface: the row rules of bitmap
// transfers, every depth's colours, clipping, palette displays, and fitting
// a size into the preview box.
#if KIV_WITH_DIALOG
#include <QGuiApplication>

#include "image/convert.h"
#include "runtime/memory.h"
#include "support/test_support.h"
#include "ui/preview_box.h"
#include "ui/preview_draw.h"

namespace kiv {
namespace {

// A picture with a different colour in every pixel, at any depth.
Qimg Pattern(int width, int height, int bits) {
  Qimg wide{}, img{};
  ImgAlloc(wide, width, height, 24);
  for (int i = 0; i < width * height; ++i) {
    wide.data[3 * i] = static_cast<uint8_t>(40 * i);
    wide.data[3 * i + 1] = static_cast<uint8_t>(255 - 24 * i);
    wide.data[3 * i + 2] = static_cast<uint8_t>(96 + 8 * i);
  }
  if (bits == 24) return wide;
  ImgConvBpp(wide, img, bits);
  ImgFree(wide);
  return img;
}

QDrawSurface Surface(int width, int height, bool paletteDevice = false) {
  QDrawSurface dc;
  dc.bitmap = QImage(width, height, QImage::Format_RGB32);
  dc.bitmap.fill(qRgb(1, 2, 3));
  dc.paletteDevice = paletteDevice;
  return dc;
}

// The surface's pixels in a rectangle, as red, green, blue.
test::Rgb Area(const QDrawSurface& dc, int x, int y, int width, int height) {
  test::Rgb out{width, height, {}};
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      QRgb p = dc.bitmap.pixel(x + c, y + r);
      out.pixels.insert(out.pixels.end(), {uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))});
    }
  return out;
}

TEST(ImgPut, RowsNotAlignedTo4BytesGoOneTransferPerRow) {
  struct Case {
    int bits, width, calls;
  } cases[] = {
      {24, 3, 5}, {24, 4, 1}, {8, 3, 5}, {8, 4, 1}, {15, 3, 5}, {16, 2, 1}, {16, 3, 5}, {32, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
    Qimg img = Pattern(c.width, 5, c.bits);
    QDrawSurface dc = Surface(12, 9);
    int mark = MemCount();
    ImgPut(img, dc, 2, 3);
    EXPECT_EQ(dc.drawCalls, c.calls);
    EXPECT_EQ(MemCount(), mark);
    // Top-down, at (2, 3), every pixel as the image holds it; the rest untouched.
    EXPECT_TRUE(test::SamePixels(test::ToRgb(img), Area(dc, 2, 3, c.width, 5)));
    EXPECT_EQ(dc.bitmap.pixel(1, 3), qRgb(1, 2, 3));
    EXPECT_EQ(dc.bitmap.pixel(2, 2), qRgb(1, 2, 3));
    EXPECT_EQ(dc.bitmap.pixel(2 + c.width, 7), qRgb(1, 2, 3));
    ImgFree(img);
  }
}

TEST(ImgPut, ClipsAtTheSurfaceAndSkipsInvalidImages) {
  Qimg img = Pattern(4, 4, 24);
  QDrawSurface dc = Surface(3, 3);
  ImgPut(img, dc, -2, -1);
  test::Rgb all = test::ToRgb(img);
  // Surface (0, 0) shows image pixel (2, 1).
  const uint8_t* p = &all.pixels[(1 * 4 + 2) * 3];
  EXPECT_EQ(dc.bitmap.pixel(0, 0), qRgb(p[0], p[1], p[2]));
  ImgFree(img);

  QDrawSurface untouched = Surface(3, 3);
  Qimg none{};
  none.width = none.height = 2;
  none.bitsPerPixel = 24;
  none.bytesPerPixel = 3;
  ImgPut(none, untouched, 0, 0);
  EXPECT_EQ(untouched.drawCalls, 0);
  EXPECT_EQ(untouched.bitmap.pixel(0, 0), qRgb(1, 2, 3));
}

TEST(ImgPut, PaletteDisplayShowsTheReducedImageThroughTheLogicalPalette) {
  Qimg img = Pattern(5, 3, 24);
  Qimg expected{};
  ImgConvBpp(img, expected, 8);  // the reduction ImgPut uses
  QDrawSurface dc = Surface(5, 3, true);
  int mark = MemCount();
  ImgPut(img, dc, 0, 0);
  EXPECT_EQ(MemCount(), mark);
  EXPECT_EQ(dc.drawCalls, 3);  // 5-byte rows once reduced
  EXPECT_TRUE(test::SamePixels(test::ToRgb(expected), Area(dc, 0, 0, 5, 3)));
  ASSERT_TRUE(CurrentLogicalPalette().exists);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(CurrentLogicalPalette().entries[i],
              qRgb(expected.palette[i][2], expected.palette[i][1], expected.palette[i][0]));

  // An 8-bit image shows through the current logical palette, not its own.
  Qimg grey{};
  ImgAlloc(grey, 4, 1, 8);
  PalGrey(grey.palette);
  for (int i = 0; i < 4; ++i) grey.data[i] = static_cast<uint8_t>(i);
  QDrawSurface dc8 = Surface(4, 1, true);
  ImgPut(grey, dc8, 0, 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(dc8.bitmap.pixel(i, 0), CurrentLogicalPalette().entries[i]);

  // PalPut makes the palette current; on other devices it does nothing.
  QDrawSurface screen = Surface(1, 1);
  PalPut(img.palette, screen);
  EXPECT_EQ(CurrentLogicalPalette().entries[0], dc8.palette[0]);
  PalPut(grey.palette, dc8);
  ImgPut(grey, dc8, 0, 0);
  EXPECT_EQ(dc8.bitmap.pixel(3, 0), qRgb(3, 3, 3));
  ImgFree(grey);
  ImgFree(expected);
  ImgFree(img);
}

TEST(CalcBoxResize, FitsKeepingTheAspectRatio) {
  struct Case {
    int width, height, boxWidth, boxHeight;
    bool enlarge;
    int fittedWidth, fittedHeight;
    int32_t code;
  } cases[] = {
      {160, 120, 320, 240, false, 160, 120, 0},  // fits: stays
      {320, 240, 320, 240, false, 320, 240, 0},
      {640, 480, 320, 240, false, 320, 240, 0},
      {400, 100, 320, 240, false, 320, 80, 0},
      {100, 400, 320, 240, false, 60, 240, 0},
      {160, 60, 320, 240, true, 320, 120, 0},
      {5000, 1, 320, 240, false, 320, 1, 0},   // never below 1
      {100, 100, 0, 240, false, 100, 100, kErrImageOp},
      {0, 100, 320, 240, true, 0, 100, kErrImageOp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    int32_t w = c.width, h = c.height;
    EXPECT_EQ(test::Absorbed([&] { CalcBoxResize(w, h, c.boxWidth, c.enlarge, c.boxHeight); }),
              c.code);
    EXPECT_EQ(w, c.fittedWidth);
    EXPECT_EQ(h, c.fittedHeight);
  }
}

}  // namespace
}  // namespace kiv
#endif
