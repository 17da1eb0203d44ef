/*
 * Reads the monotonic clock for tick counts and the real-time clock for dates, keeping no state
 * between calls.
 */
#include "platform/clock.h"

#include <ctime>

namespace kiv {

int32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                static_cast<uint64_t>(ts.tv_nsec / 1000000);
  // Keeps the low 32 bits, so the count turns negative after 2147483647 ms, about 24.8 days.
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

double WallClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // 25569 days lie between 1899-12-30 and 1970-01-01.
  double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                   static_cast<double>(ts.tv_nsec) / 1e9;
  return 25569.0 + seconds / 86400.0;
}

}  // namespace kiv
