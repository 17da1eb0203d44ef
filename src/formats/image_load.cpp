/*
 * Tallies the planar inputs of a job to tell whether they share one size, and loads a still
 * through the reader registered for its format id.
 */
#include "formats/image_load.h"

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {

void PlanarInputs::Add(const QFFInfoVideo& video) {
  if (!video.planar) return;
  if (count == 0) {
    width = video.width;
    height = video.height;
  }
  // The first planar input has just set the size, so it matches itself; one later mismatch clears
  // oneSize for good.
  oneSize = oneSize && video.width == width && video.height == height;
  count += 1;
}

bool PlanarInputs::All(size_t inputs, int32_t w, int32_t h) const {
  return inputs > 0 && static_cast<size_t>(count) == inputs && oneSize && width == w && height == h;
}

void ImgLoad(const std::string& fileName, Qimg& img, int32_t id, LoadWanted wanted) {
  MonName name("ImgLoad", fileName);
  if (id == kNotSet) id = FFType(fileName);
  // The content is tried only when the name settled nothing.
  if (id == kNotSet) id = FFTypeByContent(fileName);
  LoadRoutine routine = ImgLoadRoutine(id);
  if (!routine) Raise(kErrImgInvalid);
  // A failed load leaves the record empty, not half a picture.
  try {
    routine(fileName, img, wanted);
  } catch (...) {
    ImgFree(img);
    throw;
  }
}

}  // namespace kiv
