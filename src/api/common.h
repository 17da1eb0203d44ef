// Small routines shared by the driver and the settings dialog.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// 1-based position of the n-th occurrence of separator; 0 when n < 1 or
// there are fewer.
int NthSeparator(std::string_view text, int n, char separator);
// The n-th token of a separator-delimited list, trimmed of blanks and
// control characters; the separator itself when there is no n-th token.
std::string Token(std::string_view text, int n, char separator);
// Appends a directory separator unless the path is empty or has one.
std::string DirWithSeparator(std::string_view path);
// x truncated toward zero to n decimals (n clamped to 0..10).
double TruncDecimals(int n, double x);
// Blanks and control characters removed from both ends.
std::string Trim(std::string_view text);

}  // namespace kiv
