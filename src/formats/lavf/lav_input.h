// Reading a file through libavformat: the opening both the descriptions and the frame export start with.
#pragma once

#include <string>

#include "platform/libav_handles.h"
#include "platform/libav_log.h"

namespace kiv {

using LavInput = InputPtr;
using LavPacket = PacketPtr;

// Opens path and reads its streams' parameters; false with a reason
// ("cannot open as a movie (...)") when libavformat cannot.
bool OpenLavInput(const std::string& path, LavInput& input, std::string& reason);

}  // namespace kiv
