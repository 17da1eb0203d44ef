// What an MPEG video file holds, read from its sequence header and picture
// start codes: size, frame rate, frame count, MPEG-1 or MPEG-2. The library
// writes MPEG but does not load frames from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "formats/ff_info.h"

namespace kiv {

void MPGInfo(const std::string& path, QFFInfo& info);
// The same for a whole file's bytes; fileSize is the file's size.
void MPGDescribe(std::span<const uint8_t> bytes, int32_t fileSize, QFFInfo& info);

}  // namespace kiv
