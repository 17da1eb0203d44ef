// One still-image reader through ImgLoad and its information routine.
// Built once per format with FUZZ_FORMAT (a format id) and FUZZ_EXTENSION.
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, FUZZ_EXTENSION);
  QFFInfo info;
  fuzz::Run([&] { FFInfo(path, FUZZ_FORMAT, info); });
  fuzz::Held before = fuzz::HeldNow();
  Qimg img{};
  if (fuzz::Try([&] { ImgLoad(path, img, FUZZ_FORMAT); }) == 0) fuzz::ExpectImage(img);
  // JPEG decodes scaled when a small size is wanted.
  if (FUZZ_FORMAT == kFmtJPEG && fuzz::Try([&] { ImgLoad(path, img, FUZZ_FORMAT, {1, 1}); }) == 0)
    fuzz::ExpectImage(img);
  fuzz::ExpectReleased(before);
  return 0;
}
