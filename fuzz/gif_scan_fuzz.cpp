// The GIF scan: every frame's header found, counted and timed (GIFInfo both
// ways), then the frames of the full scan decoded in order, as a movie.
#include "formats/gif/gif_reader.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, ".gif");
  QFFInfo info;
  fuzz::Run([&] { GIFInfo(path, info, false); });
  fuzz::Run([&] { GIFInfo(path, info, true); });
  QGIFFile gif{};
  fuzz::Held before = fuzz::HeldNow();
  if (fuzz::Try([&] { GIFOpen(gif, path, false); }) == 0) {
    for (int i = 0; i < 4 && gif.current < gif.frames; ++i) {
      Qimg img{};
      if (fuzz::Try([&] { GIFLoadNext(gif, img); }) != 0) break;
      fuzz::ExpectImage(img);
    }
    fuzz::Try([&] { GIFClose(gif); });
  }
  fuzz::ExpectReleased(before);
  return 0;
}
