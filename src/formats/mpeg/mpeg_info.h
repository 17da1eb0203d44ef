// What an MPEG video file holds, read from its sequence header and picture
// start codes: size, frame rate, frame count, MPEG-1 or MPEG-2. The library
// writes MPEG but does not load frames from it.
#pragma once

#include <string>

#include "formats/ff_info.h"

namespace kiv {

void MPGInfo(const std::string& path, QFFInfo& info);

}  // namespace kiv
