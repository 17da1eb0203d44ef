// MPEG video files described from their sequence header and start codes:
// from a file, read in windows, and from memory at once.
#include "formats/mpeg/mpeg_info.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".mpg");
  QFFInfo info{};
  fuzz::Run([&] { MPGInfo(path, info); });
  QFFInfo fromMemory{};
  fuzz::Run([&] { MPGDescribe({data, size}, static_cast<int32_t>(size), fromMemory); });
  // The windows overlap so that no start code is missed between them.
  const QFFInfoVideo &a = info.video, &b = fromMemory.video;
  if (a.width != b.width || a.height != b.height || a.frames != b.frames || a.codecName != b.codecName)
    fuzz::Finding("the file read in windows differs from its bytes read at once");
  return 0;
}
