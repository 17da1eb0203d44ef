#include "ui/focus_scroll_bar.h"

#include <QPainter>
#include <QPen>

namespace kiv {

FocusScrollBar::FocusScrollBar(QWidget* parent) : QScrollBar(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void FocusScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

}  // namespace kiv
