// WAV files opened and described, and any bytes as a stored sound format
// (with its extra bytes) followed by sound in it.
#include <vector>

#include "formats/sound/wav_info.h"
#include "formats/sound/wave_convert.h"
#include "fuzz_support.h"
#include "platform/acm.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".wav");
  QFFInfo info;
  fuzz::Run([&] { WAVInfo(path, info); });
  WAVFile wav;
  fuzz::OpenThenClose([&] { WAVOpen(wav, path); }, [&] { WAVClose(wav); });
  fuzz::Run([&] {
    const WaveFormat in = ParseWaveFormat({data, size}, kErrWavOpen);
    // The sound starts after the format and its extra bytes; the min keeps head within the input,
    // so size - head cannot wrap below zero.
    const size_t head = std::min(size, kWaveFormatBytes + in.extra.size());
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = kWaveFormatPcm;
    // Only the tag is fixed beforehand, so the suggestion has to supply the rest; an incomplete
    // format ends this body, and Run still checks what is held.
    if (AcmFormatSuggest(in, &pcm, kWaveFormatBytes, kAcmFormatSuggestFormatTag) != kAcmOk ||
        !WaveFormatComplete(pcm))
      return;
    std::vector<uint8_t> out(1 << 16);
    int32_t used = 0;
    WaveConvert(data + head, out.data(), static_cast<int32_t>(size - head), pcm, in, used,
                static_cast<int32_t>(out.size()));
    // used is a byte count, held against the 65536 bytes of out.
    if (used < 0 || used > static_cast<int32_t>(out.size())) fuzz::Finding("more sound than room");
  });
  return 0;
}
