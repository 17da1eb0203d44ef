// HAV files opened for their description.
#include "formats/writers/hav_writer.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".hav");
  QFFInfo info;
  fuzz::Run([&] { HAVInfo(path, info); });
  static HAVFile hav;
  fuzz::Held before = fuzz::HeldNow();
  if (fuzz::Try([&] { HAVOpen(hav, path); }) == 0) fuzz::Try([&] { HAVClose(hav); });
  fuzz::ExpectReleased(before);
  return 0;
}
