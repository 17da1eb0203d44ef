// Loads one still picture of any readable format into a Qimg.
#pragma once

#include <cstdint>
#include <string>

#include "image/qimg.h"

namespace kiv {

using LoadRoutine = void (*)(const std::string& path, Qimg& img);

// The still-image reader of a format id, or null.
LoadRoutine ImgLoadRoutine(int32_t id);

// Loads the picture with the reader of id (FFType of the name when kNotSet);
// ids without a reader raise 6002. Errors of the reader pass to the caller's
// frame.
void ImgLoad(const std::string& fileName, Qimg& img, int32_t id);

}  // namespace kiv
