/*
 * Keeps a real value, the whole-number position of a scroll bar and the text of an edit in step.
 * SliderSetUp comes first: it fixes the range and puts the value at the minimum. SliderSetValue
 * then drives the bar from the value and SliderScrolled the value from the bar, and both end by
 * showing the value in the edit.
 */
#include "ui/value_slider.h"

#include <QLineEdit>
#include <QPalette>
#include <QScrollBar>
#include <cmath>
#include <cstdio>

#include "pipeline/common.h"
#include "platform/dialogs.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

// Stays below INT32_MAX, so a wide range divided by a tiny step still fits the int32_t.
constexpr int32_t kMaxPositions = 2147483631;

}  // namespace

void SliderSetUp(ValueSlider& s, int32_t decimals, double page, double step, double max,
                 double min) {
  s.min = min;
  s.max = max < min ? min : max;
  s.value = s.min;
  s.step = step;
  s.page = page;
  s.decimals = decimals;
  // The small addend keeps a quotient that lands just under a whole number from losing a step:
  // 4.98 / 0.01 has to give 498, not 497.
  double positions = SameReal(step, 0) ? 0 : std::trunc((s.max - s.min) / step + 1e-9);
  s.positions = positions > kMaxPositions ? kMaxPositions : static_cast<int32_t>(positions);
  if (s.bar) {
    s.bar->setRange(0, s.positions);
    if (SameReal(s.max, s.min)) {
      s.bar->setEnabled(false);
      s.bar->setSingleStep(1);
      s.bar->setPageStep(1);
    } else {
      s.bar->setEnabled(true);
      s.bar->setSingleStep(1);
      s.bar->setPageStep(
          static_cast<int>(RoundEven(s.page * s.bar->maximum() / (s.max - s.min))));
    }
  }
}

void SetReadOnlyLook(QLineEdit& edit) {
  edit.setReadOnly(true);
  edit.setFocusPolicy(Qt::NoFocus);
  QPalette p = edit.palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  edit.setPalette(p);
}

void SliderSetValue(ValueSlider& s, double x) {
  s.value = ClampReal(x, s.min, s.max);
  // SliderSetUp disables the bar when max equals min, which keeps this from dividing by zero.
  // setValue raises valueChanged, so listeners need a guard.
  if (s.bar && s.bar->isEnabled())
    s.bar->setValue(
        static_cast<int>(RoundEven((s.value - s.min) * s.bar->maximum() / (s.max - s.min))));
  SliderShow(s);
}

void SliderScrolled(ValueSlider& s) {
  int maximum = s.bar ? s.bar->maximum() : 0;
  double x = maximum == 0 ? s.min : s.min + (s.max - s.min) * s.bar->value() / maximum;
  s.value = ClampReal(TruncDecimals(s.decimals, x), s.min, s.max);
  SliderShow(s);
  if (s.bar) s.bar->repaint();
  ProcessMessages();
}

bool SliderTyped(ValueSlider& s) {
  bool number = false;
  const double x = s.edit ? s.edit->text().trimmed().toDouble(&number) : 0;
  if (number && std::isfinite(x)) SliderSetValue(s, TruncDecimals(s.decimals, ClampReal(x, s.min, s.max)));
  SliderShow(s);
  return number && std::isfinite(x);
}

void SliderShow(ValueSlider& s) {
  if (!s.edit) return;
  int decimals = ClampInt(s.decimals, 0, 10);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, TruncDecimals(decimals, s.value) + 0.0);  // no "-0"
  s.edit->setText(text);
}

}  // namespace kiv
