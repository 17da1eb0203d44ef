// HAV files opened for their description.
#include "formats/hav/hav_writer.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".hav");
  QFFInfo info;
  fuzz::Run([&] { HAVInfo(path, info); });
  static HAVFile hav;
  fuzz::OpenThenClose([&] { HAVOpen(hav, path); }, [&] { HAVClose(hav); });
  return 0;
}
