/*
 * Stateless helpers that turn numbers into text and back, limit and compare values, reverse byte
 * order and work on raw byte ranges. The range helpers take bare pointers and lengths, so the
 * caller must pass counts that lie inside its buffers.
 */
#include "runtime/shared_routines.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kiv {

std::string NumStr(uint32_t value, int widthCode) {
  std::string digits = std::to_string(value);
  size_t width = 0;
  char pad = ' ';
  if (widthCode >= 200) {
    width = static_cast<size_t>(widthCode - 200);
    pad = '0';
  } else if (widthCode >= 100) {
    std::string grouped;
    int n = 0;
    // Walks from the last digit, so groups of three count from the right: 1234567 with code 112
    // becomes "1,234,567", and three blanks then fill it to 12.
    for (size_t i = digits.size(); i-- > 0;) {
      if (n && n % 3 == 0) grouped.insert(grouped.begin(), ',');
      grouped.insert(grouped.begin(), digits[i]);
      ++n;
    }
    digits = grouped;
    width = static_cast<size_t>(widthCode - 100);
  } else if (widthCode > 0) {
    width = static_cast<size_t>(widthCode);
  }
  if (digits.size() < width) digits.insert(0, width - digits.size(), pad);
  return digits;
}

std::string RealStr(double x, int width, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", width < 0 ? 0 : width,
                decimals < 0 ? 0 : decimals, x);
  return buf;
}

int32_t DecStr(std::string_view text) {
  uint32_t value = 0;  // wraps like the 32-bit original on absurd input
  for (char c : text) {
    if (c == '\0') break;
    // A character below "0" wraps modulo 2^32 and still counts as negative: "-5" gives -3 * 10 + 5
    // = -25.
    value = value * 10u + static_cast<uint32_t>(static_cast<unsigned char>(c) - 48);
  }
  return static_cast<int32_t>(value);
}

int32_t ClampInt(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// A NaN fails both comparisons and comes back unchanged.
double ClampReal(double value, double low, double high) {
  return value < low ? low : value > high ? high : value;
}

bool SameReal(double a, double b) { return std::fabs(a - b) <= 0.0001; }

void SwapWord(uint16_t& w) { w = static_cast<uint16_t>((w >> 8) | (w << 8)); }

void SwapLong(uint32_t& l) {
  l = (l >> 24) | ((l >> 8) & 0xFF00u) | ((l << 8) & 0xFF0000u) | (l << 24);
}

// One common bit is enough; a zero mask gives false.
bool BitSet(uint32_t flags, uint32_t mask) { return (flags & mask) != 0; }

void SwapBytes(int64_t count, void* a, void* b) {
  auto* p = static_cast<unsigned char*>(a);
  auto* q = static_cast<unsigned char*>(b);
  for (int64_t i = 0; i < count; ++i) std::swap(p[i], q[i]);
}

int SameBytes(int64_t count, const void* a, const void* b) {
  if (count <= 0) return 0;
  return std::memcmp(a, b, static_cast<size_t>(count)) == 0 ? 0 : 1;
}

int32_t FindBytes(int32_t step, int32_t haystackLength, int32_t patternLength,
                  const void* haystack, const void* pattern) {
  if (step < 1 || patternLength < 1 || haystackLength < patternLength) return 0;
  const auto* h = static_cast<const unsigned char*>(haystack);
  // With step 2 and lengths 10 and 3, offsets 0, 2, 4 and 6 are tried; a match at 4 returns 4 / 2
  // + 1 = 3.
  for (int32_t off = 0; off + patternLength <= haystackLength; off += step)
    if (std::memcmp(h + off, pattern, static_cast<size_t>(patternLength)) == 0)
      return off / step + 1;
  return 0;
}

int64_t RoundEven(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

}  // namespace kiv
