// The preview box: an image control inside the preview panel that shows a
// Qimg fitted into the panel, centred, never enlarged.
#pragma once

#include <QColor>
#include <cstdint>

#include "image/qimg.h"
#include "ui/preview_draw.h"

class QImage;
class QLabel;
class QWidget;

namespace kiv {

struct PreviewBox {
  QWidget* panel = nullptr;
  QLabel* image = nullptr;  // the image control, a child of the panel
  int32_t margin = 0;
  QDrawSurface surface;     // the control's bitmap
};

void PreviewCreate(PreviewBox& box, QWidget* panel, int32_t margin);
// Shows img (clearing the bitmap first when asked); an empty image shows
// nothing new.
void PreviewDraw(PreviewBox& box, Qimg& img, bool clear);
void PreviewFree(PreviewBox& box);

// Fits width x height into the box, keeping the aspect ratio; without
// enlarge a size that fits stays as it is. A box or size that is not
// positive raises 1001.
void CalcBoxResize(int32_t& width, int32_t& height, int32_t boxWidth, bool enlarge,
                   int32_t boxHeight);
// Fills (0, 0, width, height) of the canvas with a solid colour.
void ClearCanvas(QImage& canvas, int32_t width, int32_t height, const QColor& colour);

}  // namespace kiv
