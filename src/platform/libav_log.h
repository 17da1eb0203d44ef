// The libav libraries' own messages. The layers over them report failures
// by their results; what libav adds goes into the conversion report as
// warnings instead of the host's error output.
#pragma once

#include <string>

namespace kiv {

// libav's text of an AVERROR code.
std::string AvErrorText(int error);

// Routes libav's log into the report (done once, also when the library is
// loaded). A host that set a log level of its own gets libav's default
// output at that level instead.
void QuietLibav();

}  // namespace kiv
