#include "formats/image_load.h"

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {
namespace {

// Per thread, so that loads on other threads keep their own.
thread_local LoadWanted currentWanted{};

}  // namespace

void ImgLoad(const std::string& fileName, Qimg& img, int32_t id) {
  MonName name("ImgLoad", fileName);
  if (id == kNotSet) id = FFType(fileName);
  if (id == kNotSet) id = FFTypeByContent(fileName);
  LoadRoutine routine = ImgLoadRoutine(id);
  if (!routine) Raise(kErrImgInvalid);
  // A failed load leaves the record empty, not half a picture.
  try {
    routine(fileName, img);
  } catch (...) {
    ImgFree(img);
    throw;
  }
}

void ImgLoad(const std::string& fileName, Qimg& img, int32_t id, LoadWanted wanted) {
  // Put back on every way out, errors included.
  struct Scope {
    LoadWanted saved = currentWanted;
    explicit Scope(LoadWanted w) { currentWanted = w; }
    ~Scope() { currentWanted = saved; }
  } scope(wanted);
  ImgLoad(fileName, img, id);
}

LoadWanted ImgLoadWanted() { return currentWanted; }

}  // namespace kiv
