// The HAV strip decoders on arbitrary streams. The first four bytes choose
// the decoder, bytes per pixel, width and rows; the rest is the stream. The
// destination is a block of exactly the strip's size, so that the
// sanitizers see any write past it.
#include <span>
#include <vector>

#include "formats/hav/hav_decode.h"
#include "fuzz_support.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool fast = data[0] & 1;
  const int32_t bytesPerPixel = 1 + (data[0] >> 1) % 3;
  const int32_t width = 1 + (data[1] | (data[2] & 7) << 8);
  const int32_t rows = 1 + data[3] % 64;
  std::vector<uint8_t> destination(static_cast<size_t>(width) * bytesPerPixel * rows, 0xA5);
  const std::span<const uint8_t> stream(data + 4, size - 4);
  fuzz::Run(
      [&] { (fast ? HAVDecodeFast : HAVDecode)(stream, destination, width, bytesPerPixel, rows); });
  return 0;
}
