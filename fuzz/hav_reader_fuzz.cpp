// The frames of a HAV movie read back: the first few in order, one far
// frame, then a step back (which restarts from a key frame); then its
// sound.
#include <algorithm>

#include "formats/hav/hav_reader.h"
#include "fuzz_support.h"

using namespace kiv;

namespace {

void ReadFrame(HAVReader& reader, int32_t n) {
  Qimg img{};
  if (fuzz::Try([&] { HAVReadFrame(reader, n, img); }) == 0) fuzz::ExpectImage(img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".hav");
  HAVReader reader;
  fuzz::Held before = fuzz::HeldNow();
  if (fuzz::Try([&] { HAVReadOpen(reader, path); }) == 0) {
    const int32_t frames = reader.header().frameCount;
    for (int32_t n = 0; n < std::min(frames, 6); ++n) ReadFrame(reader, n);
    if (frames > 6) ReadFrame(reader, frames - 1);
    if (frames > 1) ReadFrame(reader, 1);
    ReadFrame(reader, frames);  // past the end
    fuzz::Try([&] {
      std::vector<uint8_t> pcm = HAVReadSound(reader);
      const HAVHeader& h = reader.header();
      const size_t expected =
          h.soundFlags ? size_t(h.soundLength) * reader.soundFormat().nBlockAlign : 0;
      if (pcm.size() != expected)
        fuzz::Finding("the sound read back disagrees with the header's length");
    });
    fuzz::Try([&] { HAVReadClose(reader); });
  }
  fuzz::ExpectReleased(before);
  return 0;
}
