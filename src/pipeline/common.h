// Small routines shared by the driver and the settings dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Every token of a separator-delimited list, trimmed as Trim trims, empty
// ones included; one pass over the text.
std::vector<std::string> Tokens(std::string_view text, char separator);
// Appends a directory separator unless the path is empty or has one.
std::string DirWithSeparator(std::string_view path);
// x truncated toward zero to n decimals (n clamped to 0..10).
double TruncDecimals(int n, double x);
// Blanks and control characters removed from both ends.
std::string Trim(std::string_view text);

// The clamping of the option setters, also applied to a record the host
// wrote itself.
int ClampSide(int value);           // 4..4096
int ClampBpp(int value);            // 8, 16 or 24; anything else gives 24
double ClampGamma(double value);    // 0.01..5.0; NaN gives 0.01
int ClampChannel(int value);        // -100..100
int ClampQuality(int value);        // 0..100
int ClampNonNegative(int value);    // negative gives 0
// KB/s: 0 up to the largest rate whose bytes per second fit 32 bits.
int ClampDataRate(int value);

}  // namespace kiv
