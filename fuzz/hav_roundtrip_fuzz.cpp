// HAV compressors and decoders must be exact inverses. The input drives a
// small generator of frames with the structure the token kinds look for
// (literals, pixel runs, copies from the row above and from the previous
// frame); the current frame is compressed by FAST or BEST, as a key or a
// difference frame, optionally predicted as BEST-P does, decoded again and
// compared byte for byte. Output and destination are blocks of exactly the
// promised sizes, so that the sanitizers see any write past them.
#include <cstring>
#include <vector>

#include "formats/hav/hav_compress.h"
#include "formats/hav/hav_decode.h"
#include "formats/hav/hav_format.h"
#include "fuzz_support.h"

using namespace kiv;

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Fills frame from the input's operations; `other` is the frame a frame
// copy takes from (null for the first frame). Once the input is used up,
// the rest repeats `other` (or stays zero).
void Generate(Input& in, std::vector<uint8_t>& frame, const std::vector<uint8_t>* other,
              int32_t bpp, int32_t rowBytes) {
  const size_t total = frame.size();
  size_t pos = 0;
  while (pos < total) {
    if (in.Empty()) {
      if (other) std::memcpy(frame.data() + pos, other->data() + pos, total - pos);
      return;
    }
    const uint8_t op = in.Byte();
    size_t count = std::min<size_t>(1 + (op >> 2) * 5, total - pos);
    switch (op & 3) {
      case 0:  // literal bytes
        for (size_t i = 0; i < count; ++i) frame[pos + i] = in.Byte();
        break;
      case 1:  // repeats of the pixel before
        for (size_t i = 0; i < count; ++i)
          frame[pos + i] = pos + i >= static_cast<size_t>(bpp) ? frame[pos + i - bpp] : 0;
        break;
      case 2:  // the row above
        for (size_t i = 0; i < count; ++i)
          frame[pos + i] = pos + i >= static_cast<size_t>(rowBytes) ? frame[pos + i - rowBytes] : 0;
        break;
      case 3:  // the previous frame, or a far back reference
        for (size_t i = 0; i < count; ++i)
          frame[pos + i] = other ? (*other)[pos + i] : (pos + i >= 97 ? frame[pos + i - 97] : 7);
        break;
    }
    pos += count;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  Input in(data, size);
  const uint8_t flags = in.Byte();
  const bool fast = flags & 1;
  const bool difference = flags & 2;
  const int32_t bpp = 1 + (flags >> 2) % 3;
  const bool predict = !fast && bpp == 3 && (flags & 0x20);
  const int32_t width = 1 + in.Byte();
  const int32_t rows = 1 + in.Byte() % 48;
  const int32_t rowBytes = width * bpp;
  const size_t total = static_cast<size_t>(rowBytes) * rows;

  std::vector<uint8_t> previous(total), current(total);
  Generate(in, previous, nullptr, bpp, rowBytes);
  Generate(in, current, &previous, bpp, rowBytes);
  std::vector<uint8_t> source = current, reference = previous;
  if (predict) {
    HAVPredict(static_cast<int32_t>(total / 3), source.data(), current.data());
    HAVPredict(static_cast<int32_t>(total / 3), reference.data(), previous.data());
  }

  std::vector<uint8_t> output(total + kHAVOutputSlack);
  int32_t length = 0;
  int32_t code = fuzz::Run([&] {
    length = (fast ? HAVCFast : HAVCBest)(source.data(), output.data(), reference.data(),
                                          difference, bpp, rows, width);
  });
  if (code != 0) fuzz::Finding("the compressor failed with " + std::to_string(code));
  // The budget test sees the writer's position in steps of 4 bytes, so a
  // tiny strip's stream may pass its size; it must stay in the buffer.
  if (length < 0 || static_cast<size_t>(length) > output.size())
    fuzz::Finding("stream of " + std::to_string(length) + " bytes for a strip of " +
                  std::to_string(total));
  if (length == 0) return 0;  // stored raw

  // A difference stream leaves the previous frame's bytes where it copies
  // them; a key stream must write every byte.
  std::vector<uint8_t> decoded = difference ? reference : std::vector<uint8_t>(total, 0xA5);
  const std::vector<uint8_t> stream(output.begin(), output.begin() + length);
  code = fuzz::Run([&] {
    (fast ? HAVDecodeFast : HAVDecode)(stream, decoded, width, bpp, rows);
  });
  if (code != 0) fuzz::Finding("the decoder refused a stream of the compressor: " + std::to_string(code));
  if (predict) HAVUnpredict(static_cast<int32_t>(total / 3), decoded.data(), decoded.data());
  if (decoded != current) {
    size_t i = 0;
    while (decoded[i] == current[i]) ++i;
    fuzz::Finding("round trip differs at byte " + std::to_string(i) + " of " + std::to_string(total));
  }
  return 0;
}
