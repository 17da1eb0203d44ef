// UniInfo on arbitrary bytes: the first byte picks the file's extension, so
// that both the format the name claims and the fallback over every reader
// are reached.
#include "formats/file_info.h"
#include "fuzz_support.h"

using namespace kiv;

namespace {

const char* const kExtensions[16] = {".bmp", ".gif", ".pcx", ".tga", ".jpg", ".png",
                                     ".tif", ".rgb", ".ras", ".pnm", ".bay", ".hav",
                                     ".flc", ".avi", ".wav", ".mpg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = fuzz::InputFile(data + 1, size - 1, kExtensions[data[0] & 15]);
  QUniInfo info;
  fuzz::Run([&] {
    // UniInfo never raises; a false answer leaves warning 5002.
    if (!UniInfo(path, info) && WrnCode() != kWrnFileNotExist)
      fuzz::Finding("UniInfo failed without warning 5002");
  });
  return 0;
}
