// FLIC files described from their header: from a file, and from memory.
#include "formats/flc/flc_reader.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, data && size && (data[0] & 1) ? ".fli" : ".flc");
  QFFInfo info{};
  fuzz::Run([&] { FLCInfo(path, info); });
  QFFInfo fromMemory{};
  fuzz::Run([&] { FlcDescribe({data, size}, static_cast<int32_t>(size), fromMemory); });
  return 0;
}
