// Loads one still picture of any readable format into a Qimg.
#pragma once

#include <cstdint>
#include <string>

#include "image/qimg.h"

namespace kiv {

// The size the caller stretches the loaded picture to. A reader that can
// decode at a fraction of the stored size for less work (JPEG's scaled
// decoding) may then give a picture smaller than stored but at least this
// wide and this high; 0 x 0 asks for the stored size.
struct LoadWanted {
  int32_t width;
  int32_t height;
};

// A still-image reader; readers that cannot decode smaller ignore wanted.
using LoadRoutine = void (*)(const std::string& path, Qimg& img, LoadWanted wanted);

// The still-image reader of a format id, or null.
LoadRoutine ImgLoadRoutine(int32_t id);

// Loads the picture with the reader of id (FFType of the name when kNotSet);
// ids without a reader raise 6002. Errors of the reader pass to the caller's
// frame; a failed load leaves img empty.
void ImgLoad(const std::string& fileName, Qimg& img, int32_t id, LoadWanted wanted = {});

}  // namespace kiv
