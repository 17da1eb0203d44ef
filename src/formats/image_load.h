// Loads one still picture of any readable format into a Qimg.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

namespace kiv {

// The size the caller stretches the loaded picture to. A reader that can
// decode at a fraction of the stored size for less work (JPEG's scaled
// decoding) may then give a picture smaller than stored but at least this
// wide and this high; 0 x 0 asks for the stored size.
// planar: the caller takes a 12-bit planar picture (qimg.h, full range) of
// exactly that size; a reader that decodes one straight from the file (a
// 4:2:0 JPEG stored upright at that size) then gives it, any other load
// gives its usual depths.
struct LoadWanted {
  int32_t width;
  int32_t height;
  bool planar = false;
};

// What a job's input descriptions say of its loads as planes: whether
// every input loads as 4:2:0 planes, all of one size.
struct PlanarInputs {
  int32_t count = 0;              // inputs described as planar
  int32_t width = 0, height = 0;  // the first one's size
  bool oneSize = true;            // each of them of that size
  // Counts one input the job takes.
  void Add(const QFFInfoVideo& video);
  // Whether all of the job's inputs, and only planar ones, are of this size.
  bool All(size_t inputs, int32_t width, int32_t height) const;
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
