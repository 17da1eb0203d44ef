// The "not given" sentinel shared by options, arguments, format ids and
// depths.
#pragma once

#include <cmath>
#include <cstdint>

namespace kiv {

constexpr int32_t kNotSet = -1357902468;  // AF100D7C hex
constexpr double kNotSetReal = -1357902468.0;

// Doubles are compared within 0.0001, like every real in the system.
inline bool IsNotSetReal(double x) { return std::fabs(x - kNotSetReal) <= 0.0001; }

}  // namespace kiv
