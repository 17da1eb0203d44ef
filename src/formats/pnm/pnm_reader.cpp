#include "formats/pnm/pnm_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/sample16.h"

#include "image/convert.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

constexpr int32_t kPNMMinSize = 4;
constexpr int32_t kPNMMaxSize = 4096;
constexpr int32_t kPNMMaxValue = 65535;
constexpr int kPNMTokenLimit = 511;
constexpr int kPNMNumberDigits = 9;  // fits int32 without wrapping
constexpr int kPNMEnd = -1;

// The text of one file being read: header tokens and text samples.
class QPNMText {
 public:
  explicit QPNMText(const StillBytes& source)
      : in_(source.bytes, kErrImgCorrupted), whole_(source.whole()) {}

  // The next byte; kPNMEnd at the end of the file when mayEnd is set, error
  // 6009 otherwise. At the end of a head that is not the whole file it is
  // kPNMEnd either way, and cut() tells.
  int fileByte(bool mayEnd) {
    if (in_.left() == 0) {
      if (!whole_) {
        cut_ = true;
        return kPNMEnd;
      }
      if (!mayEnd) Raise(kErrImgCorrupted);
      return kPNMEnd;
    }
    return in_.u8();
  }
  // A comment stands for the line end that closes it.
  int byte(bool mayEnd) {
    int b = fileByte(mayEnd);
    if (b != '#') return b;
    do {
      b = fileByte(mayEnd);
    } while (b != '\n' && b != '\r' && b != kPNMEnd);
    return b;
  }
  int64_t taken() const { return static_cast<int64_t>(in_.pos()); }
  bool cut() const { return cut_; }

 private:
  ByteReader in_;
  bool whole_;
  bool cut_ = false;
};

bool PNMSpace_(int b) { return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x20; }

// The next token of at most limit characters into token; returns its length.
// The white-space byte that ends a token is consumed; the end of the file
// may end one, but not come before it (6009).
int PNMToken_(QPNMText& text, char* token, int limit) {
  int b;
  do {
    b = text.byte(false);
  } while (PNMSpace_(b));
  int length = 0;
  token[length++] = static_cast<char>(b);
  while (length < limit) {
    b = text.byte(true);
    if (b == kPNMEnd || PNMSpace_(b)) break;
    token[length++] = static_cast<char>(b);
  }
  return length;
}

// A decimal token; false for anything but a short run of digits.
bool PNMNumber_(QPNMText& text, int32_t& value) {
  char token[kPNMTokenLimit];
  int length = PNMToken_(text, token, kPNMTokenLimit);
  if (length > kPNMNumberDigits) return false;
  for (int i = 0; i < length; ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  value = DecStr(std::string_view(token, static_cast<size_t>(length)));
  return true;
}

// 8-bit sample of value v. Maximum 255 keeps the low byte, as binary 8-bit
// files are taken; 65535 follows the rule every reader of 16-bit samples
// shares; other maximum values scale with rounding, as netpbm's pamdepth
// does (ImageMagick truncates instead and can be one lower).
uint8_t PNMScale_(uint32_t v, int32_t maxValue) {
  if (maxValue == 255) return static_cast<uint8_t>(v);
  if (maxValue == 65535) return Sample16To8(v);
  uint32_t m = static_cast<uint32_t>(maxValue);
  return static_cast<uint8_t>((std::min(v, m) * 255u + m / 2) / m);
}

void PNMReadText_(const QPNMFile& pnm, QPNMText& text, uint8_t* pixels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    int32_t value = 0;
    if (!PNMNumber_(text, value)) Raise(kErrImgCorrupted);
    pixels[i] = PNMScale_(static_cast<uint32_t>(value), pnm.maxValue);
  }
}

// Plain bitmap: one '0' or '1' a pixel, white space between them optional.
void PNMReadTextBits_(QPNMText& text, uint8_t* pixels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    int b;
    do {
      b = text.byte(false);
    } while (PNMSpace_(b));
    if (b != '0' && b != '1') Raise(kErrImgCorrupted);
    pixels[i] = static_cast<uint8_t>(b - '0');
  }
}

// Binary bitmap: rows packed to whole bytes, most significant bit first.
void PNMReadBinaryBits_(const QPNMFile& pnm, StillReader& file, uint8_t* pixels) {
  for (int32_t y = 0; y < pnm.height; ++y) {
    const uint8_t* row = file.take((pnm.width + 7) / 8).data();
    for (int32_t x = 0; x < pnm.width; ++x)
      pixels[int64_t{y} * pnm.width + x] = PackedSample(row, x, 1);
  }
}

void PNMReadBinary_(const QPNMFile& pnm, StillReader& file, uint8_t* pixels, int64_t count) {
  if (pnm.maxValue == 255) {
    std::memcpy(pixels, file.take(count).data(), static_cast<size_t>(count));
    return;
  }
  // Every value a sample can hold is reduced once.
  std::vector<uint8_t> scale(pnm.maxValue < 255 ? 256 : 65536);
  for (size_t v = 0; v < scale.size(); ++v)
    scale[v] = PNMScale_(static_cast<uint32_t>(v), pnm.maxValue);
  if (pnm.maxValue < 255) {
    const uint8_t* samples = file.take(count).data();
    for (int64_t i = 0; i < count; ++i) pixels[i] = scale[samples[i]];
    return;
  }
  // Big-endian 16-bit samples.
  const uint8_t* samples = file.take(count * 2).data();
  for (int64_t i = 0; i < count; ++i) pixels[i] = scale[(samples[2 * i] << 8) | samples[2 * i + 1]];
}

// Refuses, before allocating, headers whose samples the file cannot hold.
void PNMCheckSize_(const QPNMFile& pnm, int64_t taken, int64_t count) {
  int64_t rest = pnm.fileSize - taken;
  if (pnm.ascii) {
    // Each text sample takes a digit and, but for the last (and between
    // bitmap digits), a separator.
    if ((pnm.bitmap ? count : 2 * count - 1) > rest) Raise(kErrImgCorrupted);
  } else {
    int64_t rowBytes = pnm.bitmap ? (pnm.width + 7) / 8
                                  : int64_t{pnm.width} * pnm.bytesPerPixel * (pnm.maxValue > 255 ? 2 : 1);
    if (rowBytes * pnm.height > rest)
      RaiseWith(kErrImgTruncated, "PNM: the file holds " + std::to_string(rest / rowBytes) +
                                      " of " + std::to_string(pnm.height) + " rows");
  }
  CheckPictureSize(pnm.width, pnm.height, pnm.bytesPerPixel * 8);
}

// The reason a file that opens is not read.
[[noreturn]] void PNMRefuse_(const QPNMFile& pnm) {
  if (pnm.bytesPerPixel == 0) RaiseWith(kErrImgNotSupported, "PNM: kinds other than P1 to P6");
  if (pnm.width < kPNMMinSize || pnm.width > kPNMMaxSize || pnm.height < kPNMMinSize ||
      pnm.height > kPNMMaxSize)
    RaiseWith(kErrImgNotSupported, "PNM: sides outside " + std::to_string(kPNMMinSize) + " to " +
                                       std::to_string(kPNMMaxSize) + " pixels");
  RaiseWith(kErrImgNotSupported, "PNM: maximum values outside 1 to 65535");
}

// The header; the text stops after it.
void PNMParseText_(QPNMFile& state, QPNMText& text) {
  char magic[2];
  int length = PNMToken_(text, magic, 2);
  if (magic[0] != 'P') Raise(kErrImgInvalid);
  char kind = length == 2 ? magic[1] : 0;
  state.ascii = kind == '1' || kind == '2' || kind == '3';
  state.bitmap = kind == '1' || kind == '4';
  state.bytesPerPixel = kind == '3' || kind == '6' ? 3 : kind >= '1' && kind <= '5' ? 1 : 0;
  state.supported = state.bytesPerPixel != 0;
  bool sized = PNMNumber_(text, state.width) && PNMNumber_(text, state.height);
  if (!sized || state.width < kPNMMinSize || state.width > kPNMMaxSize ||
      state.height < kPNMMinSize || state.height > kPNMMaxSize)
    state.supported = false;
  if (state.bitmap)
    state.maxValue = 1;
  else if (state.bytesPerPixel != 0 &&
           (!PNMNumber_(text, state.maxValue) || state.maxValue < 1 ||
            state.maxValue > kPNMMaxValue))
    state.supported = false;
}

void PNMFillInfo_(const QPNMFile& pnm, QFFInfo& info) {
  info.fileSize = pnm.fileSize;
  info.video.width = pnm.width;
  info.video.height = pnm.height;
  info.video.bytesPerPixel = pnm.bytesPerPixel;
  info.video.bitsPerPixel = pnm.bitmap ? 1 : pnm.bytesPerPixel * 8;
  info.video.frames = 1;
  info.video.codecName = pnm.ascii ? "Ascii encoded" : "Binary encoded";
  info.video.present = pnm.width > 0;
  info.video.decodable = pnm.supported;
}

}  // namespace

bool PNMParse_(QPNMFile& state, const StillBytes& source) {
  MonName name("PNMOpen_");
  bool complete = true;
  Monitored([&] {
    state = QPNMFile{};
    state.fileSize = source.fileSize();
    QPNMText text(source);
    PNMParseText_(state, text);
    complete = !text.cut();
  });
  return complete;
}

void PNMDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QPNMFile pnm;
    QPNMText text(source);
    {
      MonName name("PNMOpen_");
      pnm.fileSize = source.fileSize();
      PNMParseText_(pnm, text);
    }
    if (!pnm.supported) PNMRefuse_(pnm);
    int64_t count = int64_t{pnm.width} * pnm.height * pnm.bytesPerPixel;
    PNMCheckSize_(pnm, text.taken(), count);
    ImgAlloc(img, pnm.width, pnm.height, pnm.bytesPerPixel * 8);
    ImgSetSize(img, pnm.width, pnm.height, pnm.bytesPerPixel * 8);
    StillReader file(source);
    file.seek(text.taken());
    if (pnm.bitmap && pnm.ascii)
      PNMReadTextBits_(text, img.data, count);
    else if (pnm.bitmap)
      PNMReadBinaryBits_(pnm, file, img.data);
    else if (pnm.ascii)
      PNMReadText_(pnm, text, img.data, count);
    else
      PNMReadBinary_(pnm, file, img.data, count);
    if (pnm.bitmap) {
      std::memset(img.palette[0], 255, 3);
      std::memset(img.palette[1], 0, 3);
    } else if (pnm.bytesPerPixel == 1) {
      PalGrey(img.palette);
    } else {
      ImgXchgRB(img, img);
    }
  });
}

void PNMDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QPNMFile pnm;
    PNMParse_(pnm, source);
    PNMFillInfo_(pnm, info);
  });
}

void PNMLoad(const std::string& path, Qimg& img) {
  MonName name("PNMLoad");
  LoadStill(path, img, PNMDecode_);
}

void PNMInfo(const std::string& path, QFFInfo& info) {
  MonName name("PNMInfo");
  Monitored([&] {
    // Headers whose comments run past the head are read from the whole
    // file.
    Buffer<uint8_t> bytes;
    StillBytes source = ReadStillFile(path, bytes, kStillHeadBytes);
    QPNMFile pnm;
    if (!PNMParse_(pnm, source)) {
      source = ReadStillFile(path, bytes);
      PNMParse_(pnm, source);
    }
    PNMFillInfo_(pnm, info);
  });
}

}  // namespace kiv
