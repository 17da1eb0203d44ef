// FLIC files opened for their description.
#include "formats/flc/flc_writer.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, data && size && (data[0] & 1) ? ".fli" : ".flc");
  QFFInfo info;
  fuzz::Run([&] { FLCInfo(path, info); });
  static FLCFile flc;
  flc = FLCFile{};
  fuzz::OpenThenClose([&] { FLCOpen(flc, path); }, [&] { FLCClose(flc); });
  return 0;
}
