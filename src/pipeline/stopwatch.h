// Elapsed time of one conversion and its text.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

struct Stopwatch {
  double startClock;  // wall clock, days
  double startTicks;  // millisecond tick counter
  double milliseconds;
  int16_t hours, minutes, seconds, msecs;
};

void StopwatchStart(Stopwatch& watch);
void StopwatchStop(Stopwatch& watch);
// The measured result from a tick difference and a wall-clock difference
// (days); the clock wins when the ticks ran at least a second ahead of it.
void StopwatchResult(Stopwatch& watch, double tickDiff, double clockDiffDays);
// "1 h, 2 min, 3 sec, 45 ms" with leading zero parts left out; "--:--"
// when all parts are zero.
std::string TimeText(int hours, int minutes, int seconds, int msecs);
std::string TimeText(const Stopwatch& watch);

}  // namespace kiv
