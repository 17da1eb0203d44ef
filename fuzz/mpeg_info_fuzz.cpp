// MPEG video files described from their sequence header and start codes.
#include "formats/mpeg/mpeg_info.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".mpg");
  QFFInfo info;
  fuzz::Run([&] { MPGInfo(path, info); });
  return 0;
}
