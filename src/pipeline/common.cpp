/*
 * Text, path and number helpers that hold no state: list splitting passes each piece through the
 * trimmer, and the option clamps turn an out-of-range value into a usable one instead of failing.
 */
#include "pipeline/common.h"

#include <climits>
#include <cmath>

#include "runtime/shared_routines.h"

namespace kiv {

std::string Trim(std::string_view text) {
  // The casts below keep bytes from 0x80 up, as in UTF-8 names, from counting as negative and
  // being trimmed.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> Tokens(std::string_view text, char separator) {
  std::vector<std::string> tokens;
  size_t start = 0;
  // With <= a trailing separator still yields its empty token: "a;" gives "a" and "", and empty
  // text gives one empty token.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return tokens;
}

int ClampSide(int value) { return ClampInt(value, 4, 4096); }
int ClampBpp(int value) { return value == 8 || value == 16 || value == 24 ? value : 24; }
// NaN compares false with both bounds, so it is settled before the range clamp.
double ClampGamma(double value) { return std::isnan(value) ? 0.01 : ClampReal(value, 0.01, 5.0); }
int ClampChannel(int value) { return ClampInt(value, -100, 100); }
int ClampQuality(int value) { return ClampInt(value, 0, 100); }
int ClampNonNegative(int value) { return value < 0 ? 0 : value; }
// The top is 2097151, and 2097151 * 1024 = 2147482624 still fits an int.
int ClampDataRate(int value) { return ClampInt(value, 0, INT_MAX / 1024); }

std::string DirWithSeparator(std::string_view path) {
  std::string dir(path);
  // An empty path stays empty, since a lone "/" would turn a relative name into one at the root.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

// The nudge takes the sign of x: -0.29 with n = 2 scales to -28.999..., passes -29 and gives
// -0.29.
double TruncDecimals(int n, double x) {
  n = n < 0 ? 0 : n > 10 ? 10 : n;
  double scale = std::pow(10.0, n);
  // A value a rounding error below a step (0.29 * 100 = 28.999...) belongs
  // to that step.
  return std::trunc(x * scale + std::copysign(1e-7, x)) / scale;
}

}  // namespace kiv
