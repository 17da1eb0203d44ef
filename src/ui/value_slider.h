// A scroll bar and an optional edit bound to one real value: the edit shows
// the value and takes a typed one.
#pragma once

#include <cstdint>

class QLineEdit;
class QScrollBar;

namespace kiv {

struct ValueSlider {
  QScrollBar* bar = nullptr;
  QLineEdit* edit = nullptr;
  double value = 0;
  double min = 0, max = 0;
  double step = 0;  // value per scroll position
  double page = 0;  // value per large scroll change
  int32_t decimals = 0;
  int32_t positions = 0;
};

void SliderSetUp(ValueSlider& s, int32_t decimals, double page, double step, double max,
                 double min);
void SliderSetValue(ValueSlider& s, double x);
// The bar moved: the value follows its position.
void SliderScrolled(ValueSlider& s);
// A value was typed into the edit: false (and the value shown again) when
// it is no number; else the value, clamped to the range and cut to the
// decimals shown, and the bar take it.
bool SliderTyped(ValueSlider& s);
void SliderShow(ValueSlider& s);

// A value display: read-only, not a tab stop, the colour of a button face.
void SetReadOnlyLook(QLineEdit& edit);

}  // namespace kiv
