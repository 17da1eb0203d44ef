/*
 * Shows a picture in a label inside a panel, scaled down when it is too large. PreviewCreate()
 * must come first; each PreviewDraw() then fits the size, draws into the surface's bitmap and
 * hands the label a pixmap made from it.
 */
#include "ui/preview_box.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {

void PreviewCreate(PreviewBox& box, QWidget* panel, int32_t margin) {
  box.panel = panel;
  box.margin = margin;
  box.image = new QLabel(panel);
  box.image->setObjectName("imgPreview");
  box.image->setGeometry(margin, margin, 0, 0);
  box.surface = QDrawSurface{};
  // Read once here, so a later change of the display setting does not reach this box.
  box.surface.paletteDevice = PaletteDisplay();
}

void PreviewFree(PreviewBox& box) {
  // The panel is the label's Qt parent and would delete it too, so this must run while the panel
  // still exists.
  delete box.image;
  box.image = nullptr;
  box.surface = QDrawSurface{};
}

void PreviewDraw(PreviewBox& box, Qimg& img, bool clear) {
  MonName name("PreviewDraw");
  Monitored([&] {
    QDrawSurface& dc = box.surface;
    if (clear)
      ClearCanvas(dc.bitmap, dc.bitmap.width(), dc.bitmap.height(),
                  box.panel->palette().color(QPalette::Button));
    if (img.width == 0 || img.height == 0) return;
    const int32_t boxWidth = box.panel->width() - 2 * box.margin;
    const int32_t boxHeight = box.panel->height() - 2 * box.margin;
    int32_t width = img.width, height = img.height;
    CalcBoxResize(width, height, boxWidth, false, boxHeight);
    // Stays empty when the picture fits as it is; img belongs to the caller and is not freed here.
    Qimg scratch{};
    Qimg* shown = &img;
    if (width != img.width || height != img.height) {
      ImgResample(img, scratch, width, height);
      ImgName(scratch, "PreviewDraw", "scratch");
      shown = &scratch;
    }
    // Centres within the margins: a box 200 wide, a picture 150 wide and a margin of 4 give x = 25
    // + 4 = 29.
    box.image->setGeometry(std::max(0, (boxWidth - width) / 2) + box.margin,
                           std::max(0, (boxHeight - height) / 2) + box.margin, width, height);
    if (dc.bitmap.width() != width || dc.bitmap.height() != height)
      dc.bitmap = QImage(width, height, QImage::Format_RGB32);
    // Must come before ImgPut(), which on a palette device draws an 8-bit picture with the palette
    // set last.
    PalPut(shown->palette, dc);
    ImgPut(*shown, dc, 0, 0);
    ImgFree(scratch);
    box.image->setPixmap(QPixmap::fromImage(dc.bitmap));
    box.image->repaint();
  });
}

void CalcBoxResize(int32_t& width, int32_t& height, int32_t boxWidth, bool enlarge,
                   int32_t boxHeight) {
  MonName name("CalcBoxResize");
  Monitored([&] {
    if (!enlarge && boxWidth >= width && boxHeight >= height) Stop();
    double rw = double(width) / boxWidth, rh = double(height) / boxHeight;
    // Written as !(r > 0) so that the NaN from 0 / 0 is caught too; a zero box can give infinity,
    // which the box tests catch.
    if (!(rw > 0) || !(rh > 0) || boxWidth <= 0 || boxHeight <= 0) Raise(kErrImageOp);
    // The larger ratio decides: 400 x 300 into 200 x 200 gives ratios 2 and 1.5, so 200 x 150.
    if (rw > rh) {
      width = boxWidth;
      height = static_cast<int32_t>(std::trunc(height / rw));
    } else {
      height = boxHeight;
      width = static_cast<int32_t>(std::trunc(width / rh));
    }
    // Truncation can reach 0 for thin pictures: 1000 x 2 into 100 x 100 would give height 0.
    width = std::max(width, 1);
    height = std::max(height, 1);
  });
}

void ClearCanvas(QImage& canvas, int32_t width, int32_t height, const QColor& colour) {
  MonName name("ClearCanvas");
  // The bitmap is null until the first picture is drawn, and a painter cannot work on a null
  // image.
  if (canvas.isNull()) return;
  QPainter painter(&canvas);
  painter.fillRect(0, 0, width, height, QBrush(colour, Qt::SolidPattern));
}

}  // namespace kiv
