// A scroll bar that takes the keyboard focus by Tab and shows it: styles
// draw no focus on scroll bars, and a slider the keyboard moves must say
// that it has the keys.
#pragma once

#include <QScrollBar>

namespace kiv {

class FocusScrollBar : public QScrollBar {
 public:
  explicit FocusScrollBar(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kiv
