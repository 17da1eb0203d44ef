// Progress display of a conversion on standard error.
#pragma once

#include <string>

namespace kivtool {

enum class Verbosity { Quiet, Normal, Verbose };

// Installs the display for the next conversion; the callback passed to the
// library is Progress.
void ProgressBegin(Verbosity verbosity);
void Progress(int code, int current, int total);
// Ends the display after the conversion; a complete one shows its bar full.
void ProgressEnd(bool complete);

// The terminal's width: the window size of standard error, else COLUMNS,
// else 80.
int TerminalColumns();
// One progress line fitted to columns (the last column left free so that a
// terminal never wraps): the bar shrinks first, then the tail is cut.
std::string ProgressLine(const char* pass, int done, int total, double rate, int columns);

}  // namespace kivtool
