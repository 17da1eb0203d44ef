// Natural name order, as file managers sort: runs of digits compare by
// their value, so n2 comes before n10.
#pragma once

#include <string_view>

namespace kiv {

// Negative, zero or positive as a sorts before, with or after b. Digit runs
// compare by value (leading zeros ignored, a shorter run of equal value
// first), other characters case-insensitively; names still equal then
// compare byte by byte, so only identical names compare equal.
int NaturalCompare(std::string_view a, std::string_view b);

inline bool NaturalBefore(std::string_view a, std::string_view b) {
  return NaturalCompare(a, b) < 0;
}

}  // namespace kiv
