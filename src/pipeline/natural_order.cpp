#include "pipeline/natural_order.h"

#include <cstddef>

namespace kiv {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The digit run starting at i, without its leading zeros; i ends past it.
std::string_view DigitRun(std::string_view s, size_t& i, size_t& zeros) {
  size_t start = i;
  while (i < s.size() && s[i] == '0') ++i;
  zeros = i - start;
  size_t value = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return s.substr(value, i - value);
}

// Runs of any length: a longer run without leading zeros is the larger
// number, equal lengths compare digit by digit.
int CompareRuns(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int ByteOrder(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  int zerosTie = 0;  // fewer leading zeros first, when nothing else differs
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t za = 0, zb = 0;
      std::string_view ra = DigitRun(a, i, za), rb = DigitRun(b, j, zb);
      if (int c = CompareRuns(ra, rb)) return c;
      if (zerosTie == 0 && za != zb) zerosTie = za < zb ? -1 : 1;
      continue;
    }
    char ca = Lower(a[i]), cb = Lower(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    ++i, ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return zerosTie != 0 ? zerosTie : ByteOrder(a, b);
}

}  // namespace kiv
