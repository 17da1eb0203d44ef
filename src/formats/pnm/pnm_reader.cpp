#include "formats/pnm/pnm_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/raw_bytes.h"
#include "image/sample16.h"

#include "image/convert.h"
#include "runtime/files.h"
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

// One PNM file is read at a time.
struct QPNMText {
  uint8_t buffer[4096];
  int32_t fill;
  int32_t position;
  int64_t taken;  // bytes taken from the file so far
};

QPNMText& PNMText_() {
  static QPNMText text;
  return text;
}

void PNMResetText_() {
  QPNMText& t = PNMText_();
  t.fill = t.position = 0;
  t.taken = 0;
}

// The next byte; kPNMEnd at the end of the file when mayEnd is set, error
// 6009 otherwise.
int PNMFileByte_(int32_t file, bool mayEnd) {
  QPNMText& t = PNMText_();
  if (t.position >= t.fill && !PNMReadBuf_(file, !mayEnd)) return kPNMEnd;
  t.taken += 1;
  return t.buffer[t.position++];
}

// A comment stands for the line end that closes it.
int PNMByte_(int32_t file, bool mayEnd) {
  int b = PNMFileByte_(file, mayEnd);
  if (b != '#') return b;
  do {
    b = PNMFileByte_(file, mayEnd);
  } while (b != '\n' && b != '\r' && b != kPNMEnd);
  return b;
}

bool PNMSpace_(int b) { return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x20; }

// The next token of at most limit characters into token; returns its length.
// The white-space byte that ends a token is consumed; the end of the file
// may end one, but not come before it (6009).
int PNMToken_(int32_t file, char* token, int limit) {
  int b;
  do {
    b = PNMByte_(file, false);
  } while (PNMSpace_(b));
  int length = 0;
  token[length++] = static_cast<char>(b);
  while (length < limit) {
    b = PNMByte_(file, true);
    if (b == kPNMEnd || PNMSpace_(b)) break;
    token[length++] = static_cast<char>(b);
  }
  return length;
}

// A decimal token; false for anything but a short run of digits.
bool PNMNumber_(int32_t file, int32_t& value) {
  char token[kPNMTokenLimit];
  int length = PNMToken_(file, token, kPNMTokenLimit);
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

void PNMReadText_(const QPNMFile& pnm, uint8_t* pixels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    int32_t value = 0;
    if (!PNMNumber_(pnm.file, value)) Raise(kErrImgCorrupted);
    pixels[i] = PNMScale_(static_cast<uint32_t>(value), pnm.maxValue);
  }
}

// Plain bitmap: one '0' or '1' a pixel, white space between them optional.
void PNMReadTextBits_(const QPNMFile& pnm, uint8_t* pixels, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    int b;
    do {
      b = PNMByte_(pnm.file, false);
    } while (PNMSpace_(b));
    if (b != '0' && b != '1') Raise(kErrImgCorrupted);
    pixels[i] = static_cast<uint8_t>(b - '0');
  }
}

// Binary bitmap: rows packed to whole bytes, most significant bit first.
void PNMReadBinaryBits_(const QPNMFile& pnm, uint8_t* pixels) {
  FSeek(pnm.file, PNMText_().taken);
  std::vector<uint8_t> row(static_cast<size_t>((pnm.width + 7) / 8));
  for (int32_t y = 0; y < pnm.height; ++y) {
    FRead(pnm.file, row.data(), static_cast<int64_t>(row.size()));
    for (int32_t x = 0; x < pnm.width; ++x)
      pixels[int64_t{y} * pnm.width + x] = PackedSample(row.data(), x, 1);
  }
}

void PNMReadBinary_(const QPNMFile& pnm, uint8_t* pixels, int64_t count) {
  FSeek(pnm.file, PNMText_().taken);
  if (pnm.maxValue == 255) {
    FRead(pnm.file, pixels, count);
    return;
  }
  // Every value a sample can hold is reduced once.
  std::vector<uint8_t> scale(pnm.maxValue < 255 ? 256 : 65536);
  for (size_t v = 0; v < scale.size(); ++v)
    scale[v] = PNMScale_(static_cast<uint32_t>(v), pnm.maxValue);
  if (pnm.maxValue < 255) {
    FRead(pnm.file, pixels, count);
    for (int64_t i = 0; i < count; ++i) pixels[i] = scale[pixels[i]];
    return;
  }
  // Big-endian 16-bit samples, a chunk at a time.
  uint8_t chunk[8192];
  for (int64_t done = 0; done < count;) {
    int64_t n = std::min<int64_t>(count - done, sizeof chunk / 2);
    FRead(pnm.file, chunk, n * 2);
    for (int64_t i = 0; i < n; ++i) pixels[done + i] = scale[(chunk[2 * i] << 8) | chunk[2 * i + 1]];
    done += n;
  }
}

// Refuses, before allocating, headers whose samples the file cannot hold.
void PNMCheckSize_(const QPNMFile& pnm, int64_t count) {
  int64_t rest = pnm.fileSize - PNMText_().taken;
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

}  // namespace

bool PNMReadBuf_(int32_t file, bool required) {
  MonName name("PNMReadBuf_");
  QPNMText& t = PNMText_();
  int64_t got = 0;
  FReadSome(file, t.buffer, sizeof t.buffer, got);
  t.fill = static_cast<int32_t>(got);
  t.position = 0;
  if (got == 0 && required) Raise(kErrImgCorrupted);
  return got > 0;
}

void PNMOpen_(QPNMFile& state, const std::string& path) {
  MonName name("PNMOpen_");
  Monitored([&] {
    std::memset(&state, 0, sizeof state);
    FOpen(state.file, path, kModeRead);
    PNMResetText_();
    char magic[2];
    int length = PNMToken_(state.file, magic, 2);
    if (magic[0] != 'P') Raise(kErrImgInvalid);
    char kind = length == 2 ? magic[1] : 0;
    state.ascii = kind == '1' || kind == '2' || kind == '3';
    state.bitmap = kind == '1' || kind == '4';
    state.bytesPerPixel = kind == '3' || kind == '6' ? 3 : kind >= '1' && kind <= '5' ? 1 : 0;
    state.supported = state.bytesPerPixel != 0;
    bool sized = PNMNumber_(state.file, state.width) && PNMNumber_(state.file, state.height);
    if (!sized || state.width < kPNMMinSize || state.width > kPNMMaxSize ||
        state.height < kPNMMinSize || state.height > kPNMMaxSize)
      state.supported = false;
    if (state.bitmap)
      state.maxValue = 1;
    else if (state.bytesPerPixel != 0 &&
             (!PNMNumber_(state.file, state.maxValue) || state.maxValue < 1 ||
              state.maxValue > kPNMMaxValue))
      state.supported = false;
    state.fileSize = FSize(state.file);
  });
}

void PNMLoad(const std::string& path, Qimg& img) {
  MonName name("PNMLoad");
  Monitored([&] {
    QPNMFile pnm;
    PNMOpen_(pnm, path);
    if (!pnm.supported) PNMRefuse_(pnm);
    int64_t count = int64_t{pnm.width} * pnm.height * pnm.bytesPerPixel;
    PNMCheckSize_(pnm, count);
    ImgAlloc(img, pnm.width, pnm.height, pnm.bytesPerPixel * 8);
    ImgSetSize(img, pnm.width, pnm.height, pnm.bytesPerPixel * 8);
    if (pnm.bitmap && pnm.ascii)
      PNMReadTextBits_(pnm, img.data, count);
    else if (pnm.bitmap)
      PNMReadBinaryBits_(pnm, img.data);
    else if (pnm.ascii)
      PNMReadText_(pnm, img.data, count);
    else
      PNMReadBinary_(pnm, img.data, count);
    if (pnm.bitmap) {
      std::memset(img.palette[0], 255, 3);
      std::memset(img.palette[1], 0, 3);
    } else if (pnm.bytesPerPixel == 1) {
      PalGrey(img.palette);
    } else {
      ImgXchgRB(img, img);
    }
    FClose(pnm.file);
  });
}

void PNMInfo(const std::string& path, QFFInfo& info) {
  MonName name("PNMInfo");
  Monitored([&] {
    QPNMFile pnm;
    PNMOpen_(pnm, path);
    info.fileSize = pnm.fileSize;
    info.video.width = pnm.width;
    info.video.height = pnm.height;
    info.video.bytesPerPixel = pnm.bytesPerPixel;
    info.video.bitsPerPixel = pnm.bitmap ? 1 : pnm.bytesPerPixel * 8;
    info.video.frames = 1;
    info.video.codecName = pnm.ascii ? "Ascii encoded" : "Binary encoded";
    info.video.present = pnm.width > 0;
    info.video.decodable = pnm.supported;
    FClose(pnm.file);
  });
}

}  // namespace kiv
