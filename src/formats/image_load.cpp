#include "formats/image_load.h"

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {

void ImgLoad(const std::string& fileName, Qimg& img, int32_t id) {
  MonName name("ImgLoad", fileName);
  if (id == kNotSet) id = FFType(fileName);
  if (id == kNotSet) id = FFTypeByContent(fileName);
  LoadRoutine routine = ImgLoadRoutine(id);
  if (!routine) Raise(kErrImgInvalid);
  routine(fileName, img);
}

}  // namespace kiv
