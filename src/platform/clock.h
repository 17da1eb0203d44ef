// Millisecond tick counter and local wall clock.
#pragma once

#include <cstdint>

namespace kiv {

// Milliseconds since the system started, as a signed 32-bit count.
int32_t TickCount();
// Local date and time as days since 1899-12-30 with the time of day as
// fraction.
double WallClock();

}  // namespace kiv
