// WAV files opened and described.
#include "formats/sound/wav_info.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".wav");
  QFFInfo info;
  fuzz::Run([&] { WAVInfo(path, info); });
  static WAVFile wav;
  fuzz::OpenThenClose([&] { WAVOpen(wav, path); }, [&] { WAVClose(wav); });
  return 0;
}
