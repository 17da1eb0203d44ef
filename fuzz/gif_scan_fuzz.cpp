// The GIF scan: every frame's header found, counted and timed (the full
// scan and the first frame only), then the frames of the full scan decoded
// in order, as a movie. The reader takes the bytes from memory.
#include "formats/gif/gif_reader.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  fuzz::Held before = fuzz::HeldNow();
  for (bool firstOnly : {true, false}) {
    GifReader reader;
    if (fuzz::Try([&] { reader.open(bytes, firstOnly); }) != 0) continue;
    for (int i = 0; i < 4 && reader.info().current < reader.info().frames; ++i) {
      Qimg img;
      if (fuzz::Try([&] { reader.loadNext(img); }) != 0) break;
      fuzz::ExpectImage(img);
    }
  }
  fuzz::ExpectReleased(before);
  return 0;
}
