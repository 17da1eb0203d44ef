// Progress display of a conversion on standard error.
#pragma once

namespace kivtool {

enum class Verbosity { Quiet, Normal, Verbose };

// Installs the display for the next conversion; the callback passed to the
// library is Progress.
void ProgressBegin(Verbosity verbosity);
void Progress(int code, int current, int total);

}  // namespace kivtool
