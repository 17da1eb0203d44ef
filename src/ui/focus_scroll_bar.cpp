#include "ui/focus_scroll_bar.h"

#include <QPainter>
#include <QPen>

namespace kiv {

FocusScrollBar::FocusScrollBar(QWidget* parent) : QScrollBar(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Keys as on a slider: Right, Up and PageUp raise the value (a scroll
  // bar's own keys would move Left and PageDown towards the maximum).
  setInvertedControls(false);
}

void FocusScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

}  // namespace kiv
