// The description of MP4, MOV, Matroska, WebM, WebP and APNG files through
// libavformat (WebP through libwebp's demuxer), as kiv info gets it, and
// the information routine UniInfo reaches by extension or content. The
// first byte picks the extension.
#include "formats/file_info.h"
#include "formats/lavf/lavf_info.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[8] = {".mp4",  ".mov",  ".mkv", ".webm",
                                             ".webp", ".apng", ".m4v", ""};
  if (size < 1) return 0;
  const std::string path = fuzz::InputFile(data + 1, size - 1, kExtensions[data[0] & 7]);
  LavfDescription description;
  std::string reason;
  if (!DescribeLavf(path, description, reason) && reason.empty())
    fuzz::Finding("DescribeLavf failed without a reason");
  if (description.frames < 0 || description.duration < 0)
    fuzz::Finding("negative frame count or duration");
  QUniInfo info;
  fuzz::Run([&] {
    if (!UniInfo(path, info) && WrnCode() != kWrnFileNotExist)
      fuzz::Finding("UniInfo failed without warning 5002");
  });
  return 0;
}
