// Soundtracks decoded through libavformat from any bytes: WAV, MP3, AAC,
// FLAC, Ogg and whatever else the probe takes them for.
#include "formats/sound/sound_source.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Run([&] {
    SoundTrack track = DecodeSoundBytes(data, size, "input", 0);
    if (track.channels < 1 || track.channels > 2 || track.rate <= 0 || track.Frames() == 0)
      fuzz::Finding("a soundtrack without sound was delivered");
    FitSoundTrack(track, track.Frames() / 2, 50);
  });
  return 0;
}
