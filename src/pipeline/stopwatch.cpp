/*
 * Measures a span with two clocks, a tick counter and the wall clock, and turns it into hours,
 * minutes, seconds and milliseconds. Starting clears the record and samples both clocks; stopping
 * passes the two differences on, and one of them supplies the result. The text is built from the
 * stored parts, so it needs a stopped watch.
 */
#include "pipeline/stopwatch.h"

#include <cmath>

#include "platform/clock.h"
#include "runtime/shared_routines.h"

namespace kiv {

void StopwatchStart(Stopwatch& watch) {
  watch = Stopwatch{};
  watch.startClock = WallClock();
  watch.startTicks = TickCount();
}

void StopwatchStop(Stopwatch& watch) {
  StopwatchResult(watch, TickCount() - watch.startTicks, WallClock() - watch.startClock);
}

void StopwatchResult(Stopwatch& watch, double tickDiff, double clockDiffDays) {
  // Time of day of the clock difference; the day part is dropped.
  double dayFraction = clockDiffDays - std::floor(clockDiffDays);
  // A fraction just below 1 can round up to 86400000, which the modulo turns back to 0.
  int64_t clockMs = std::llround(dayFraction * 86400000.0) % 86400000;
  // Ticks of 5000 against a clock of 3500 differ by 1500, so 3500 is stored; against 4500 the
  // ticks stand.
  if (tickDiff - static_cast<double>(clockMs) >= 1000.0) {
    watch.milliseconds = static_cast<double>(clockMs);
    watch.hours = static_cast<int16_t>(clockMs / 3600000);
    watch.minutes = static_cast<int16_t>(clockMs / 60000 % 60);
    watch.seconds = static_cast<int16_t>(clockMs / 1000 % 60);
    watch.msecs = static_cast<int16_t>(clockMs % 1000);
    return;
  }
  double secs = tickDiff * 0.001;
  int64_t whole = static_cast<int64_t>(std::trunc(secs));
  watch.milliseconds = tickDiff;
  watch.msecs = static_cast<int16_t>(std::llround((secs - std::trunc(secs)) * 1000.0));
  watch.seconds = static_cast<int16_t>(whole % 60);
  // 3723 whole seconds give 1 h, 2 min, 3 sec.
  watch.minutes = static_cast<int16_t>(whole / 60 % 60);
  watch.hours = static_cast<int16_t>(whole / 60 / 60);
}

std::string TimeText(int hours, int minutes, int seconds, int msecs) {
  std::string text;
  bool shown = false;
  if (hours != 0) {
    text += NumStr(static_cast<uint32_t>(hours), 0) + " h, ";
    shown = true;
  }
  // Once a larger part is shown, zero minutes and seconds follow it: one hour reads "1 h, 0 min, 0
  // sec".
  if (minutes != 0 || shown) {
    text += NumStr(static_cast<uint32_t>(minutes), 0) + " min, ";
    shown = true;
  }
  if (seconds != 0 || shown) {
    text += NumStr(static_cast<uint32_t>(seconds), 0) + " sec";
    shown = true;
  }
  if (msecs != 0) {
    if (shown) text += ", ";
    text += NumStr(static_cast<uint32_t>(msecs), 0) + " ms";
    shown = true;
  }
  return shown ? text : "--:--";
}

std::string TimeText(const Stopwatch& watch) {
  return TimeText(watch.hours, watch.minutes, watch.seconds, watch.msecs);
}

}  // namespace kiv
