// The libav libraries' own messages: the layers over them report failures
// by their results, so those messages would only reach the host's error
// output.
#pragma once

namespace kiv {

// Silences libav's log, unless the host set a level of its own.
void QuietLibav();

}  // namespace kiv
