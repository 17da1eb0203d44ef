// HAV files opened for their description.
#include "formats/hav/hav_format.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".hav");
  QFFInfo info;
  fuzz::Run([&] { HAVInfo(path, info); });
  File file;
  // file.close() is reached only after HAVOpen succeeds; when it refuses the input, HAVOpen itself
  // must leave nothing held.
  fuzz::OpenThenClose([&] { HAVOpen(file, path); }, [&] { file.close(); });
  return 0;
}
