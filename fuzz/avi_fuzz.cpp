// AVI files opened for reading and described.
#include "formats/avi/avi_writer.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".avi");
  QFFInfo info;
  fuzz::Run([&] { AVIInfo(path, info); });
  QAVIFile avi;
  // AVIClose runs only when AVIOpen ended with code 0, so a failed open must itself give back
  // everything it took.
  fuzz::OpenThenClose([&] { AVIOpen(avi, path); }, [&] { AVIClose(avi); });
  return 0;
}
