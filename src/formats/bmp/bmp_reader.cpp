#include "formats/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "formats/stills/codec_reader.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

// The 14-byte file header and up to the 124 bytes of a version-5
// information header; larger headers are read for those fields.
constexpr int32_t kFileHeader = 14;
constexpr int32_t kMaxInfoHeader = 124;
constexpr int32_t kOS2v1Header = 12;

constexpr uint32_t kPlain = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitfields = 6;
// Run-length data fills at most this many pixels per byte in any picture
// drawn with runs and line ends; larger claims are refused before the
// picture is allocated.
constexpr int64_t kRlePixelsPerByte = 1024;

constexpr uint32_t kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t kMask888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

bool SameMasks(const uint32_t (&a)[3], const uint32_t (&b)[3]) {
  return std::equal(a, a + 3, b);
}

// OS/2 2.x headers are any size from 16 to 64 but the Windows ones; their
// compression numbers 3 and 4 mean Huffman and 24-bit runs, not masks.
bool OS2v2(int32_t headerSize) {
  return headerSize >= 16 && headerSize <= 64 && headerSize != 40 && headerSize != 52 &&
         headerSize != 56;
}

bool Masked(const QBMPFile& bmp) {
  return bmp.compression == kBitfields || bmp.compression == kAlphaBitfields;
}

// The variant this reader does not decode, named for the message.
const char* Refusal(const QBMPFile& bmp, bool os2) {
  const int32_t bits = bmp.storedBits;
  if (os2 && bmp.compression == kBitfields) return "BMP: OS/2 Huffman compression";
  if (os2 && bmp.compression == kJpeg) return "BMP: OS/2 24-bit run-length data";
  switch (bmp.compression) {
    case kPlain:
      break;
    case kRle8:
      if (bits != 8) return "BMP: RLE8 data with other than 8 bits per pixel";
      break;
    case kRle4:
      if (bits != 4) return "BMP: RLE4 data with other than 4 bits per pixel";
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (bits != 16 && bits != 32) return "BMP: colour masks with other than 16 or 32 bits";
      break;
    case kJpeg:
      return "BMP: embedded JPEG data";
    case kPng:
      return "BMP: embedded PNG data";
    default:
      return "BMP: unknown compression";
  }
  if (bits == 64) return "BMP: 64-bit pixels";
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return "BMP: pixel sizes other than 1, 2, 4, 8, 16, 24 and 32 bits";
  return nullptr;
}

// The depth a Qimg holds the pixels at: indices become 8-bit, 5-5-5 and
// 5-6-5 words and blue-green-red-x words are kept as stored, other masks
// are spread to 24 bits.
int32_t LoadedBits(const QBMPFile& bmp) {
  if (bmp.storedBits <= 8) return 8;
  if (bmp.storedBits == 24) return 24;
  if (!Masked(bmp)) return bmp.storedBits == 16 ? 15 : 32;
  if (bmp.storedBits == 16 && SameMasks(bmp.masks, kMask555)) return 15;
  if (bmp.storedBits == 16 && SameMasks(bmp.masks, kMask565)) return 16;
  if (bmp.storedBits == 32 && SameMasks(bmp.masks, kMask888)) return 32;
  return 24;
}

// The header fields Parse uses. Fields past a short header stay zero.
struct Headers {
  uint32_t dataOffset = 0;
  int32_t size = 0;  // of the information header, capped
  int64_t width = 0, height = 0;
  int32_t bits = 0;
  uint32_t compression = 0;
  uint32_t masks[3] = {};
};

// n little-endian bytes, as many as the header still holds; the missing
// high bytes are zero.
uint32_t LeOrZero(ByteReader& in, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && in.left() > 0; ++i) v |= uint32_t{in.u8()} << (8 * i);
  return v;
}

Headers ReadHeaders(StillReader& file) {
  Headers h;
  ByteReader top(file.take(kFileHeader + 4), kErrImgInvalid);
  if (top.u8() != 'B' || top.u8() != 'M') Raise(kErrImgInvalid);
  top.skip(8);  // file size, reserved
  h.dataOffset = top.le<uint32_t>();
  const uint32_t size = top.le<uint32_t>();
  if (size < kOS2v1Header || (size > kOS2v1Header && size < 16))
    RaiseWith(kErrImgInvalid, "BMP: " + std::to_string(size) + "-byte information header");
  h.size = static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX - kFileHeader - 16));
  ByteReader info(file.take(std::min<uint32_t>(size, kMaxInfoHeader) - 4), kErrImgInvalid);
  if (size == kOS2v1Header) {
    h.width = info.le<uint16_t>();
    h.height = info.le<uint16_t>();
    info.skip(2);  // planes
    h.bits = info.le<uint16_t>();
    return h;
  }
  h.width = static_cast<int32_t>(info.le<uint32_t>());
  h.height = static_cast<int32_t>(info.le<uint32_t>());
  info.skip(2);  // planes
  h.bits = info.le<uint16_t>();
  h.compression = LeOrZero(info, 4);
  for (int i = 0; i < 5; ++i) LeOrZero(info, 4);  // image size .. important colours
  for (uint32_t& mask : h.masks) mask = LeOrZero(info, 4);
  return h;
}

// Colour masks: in the header from 52 bytes on, after a shorter one.
void ReadMasks(QBMPFile& bmp, const Headers& h, StillReader& file, int64_t& paletteOffset) {
  if (h.size >= 52) {
    std::copy(h.masks, h.masks + 3, bmp.masks);
    return;
  }
  // Some writers (ImageMagick's BMP3) mark 16-bit pixels as masked but
  // store no masks: the pixels start right after the header, and are read
  // as plain ones.
  if (int64_t{h.dataOffset} < paletteOffset + 12) {
    bmp.compression = kPlain;
    return;
  }
  file.seek(paletteOffset);
  for (uint32_t& mask : bmp.masks) mask = file.le<uint32_t>();
  paletteOffset += bmp.compression == kAlphaBitfields ? 16 : 12;
}

void Parse(QBMPFile& bmp, const StillBytes& source) {
  QImgFile& state = bmp.state;
  state.fileSize = source.fileSize();
  StillReader file(source);
  const Headers h = ReadHeaders(file);
  const int32_t headerSize = h.size;
  const bool os2v1 = headerSize == kOS2v1Header;
  int64_t width = h.width, height = h.height;
  bmp.storedBits = h.bits;
  bmp.compression = h.compression;
  // A negative height marks rows stored top row first.
  state.bottomUp = height >= 0;
  height = height < 0 ? -height : height;
  int64_t paletteOffset = kFileHeader + int64_t{headerSize};
  if (Masked(bmp) && !OS2v2(headerSize)) ReadMasks(bmp, h, file, paletteOffset);
  bmp.refusal = Refusal(bmp, OS2v2(headerSize));
  state.decodable = bmp.refusal == nullptr;
  ImgFileSetGeometry(state, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                     static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)), LoadedBits(bmp));
  state.rle = bmp.compression == kRle8 || bmp.compression == kRle4;
  bmp.rowStride = (width * bmp.storedBits + 31) / 32 * 4;
  state.dataOffset = static_cast<int32_t>(h.dataOffset);
  state.paletteEntrySize = os2v1 ? 3 : 4;
  state.paletteOffset = static_cast<int32_t>(paletteOffset);
  if (bmp.storedBits <= 8 && state.dataOffset >= paletteOffset) {
    int64_t room = (int64_t{state.dataOffset} - paletteOffset) / state.paletteEntrySize;
    bmp.paletteCount = static_cast<int32_t>(std::min<int64_t>(room, 1 << bmp.storedBits));
  }
  state.paletteSize = bmp.paletteCount * state.paletteEntrySize;
}

// The data must lie after the headers and inside the file, and hold every
// row (plain) or be able to (run-length): said before anything is
// allocated.
void CheckSizes(const QBMPFile& bmp) {
  const QImgFile& state = bmp.state;
  // Run-length data past the end is left to the decoder's size check.
  bool outside = state.dataOffset < state.paletteOffset ||
                 (!state.rle && state.dataOffset > state.fileSize);
  if (outside)
    RaiseWith(kErrImgInvalid, "BMP: pixel data offset " +
                                  std::to_string(static_cast<uint32_t>(state.dataOffset)) +
                                  " outside the file's " + std::to_string(state.fileSize) +
                                  " bytes");
  if (state.width <= 0 || state.height <= 0)
    RaiseWith(kErrImgHeader, "BMP: " + std::to_string(state.width) + " x " +
                                 std::to_string(state.height) + " pixels");
  const int64_t available = int64_t{state.fileSize} - state.dataOffset;
  if (state.rle && available <= 0)
    RaiseWith(kErrImgDecompress, "BMP: run-length data offset " +
                                     std::to_string(state.dataOffset) + " at or past the file's " +
                                     std::to_string(state.fileSize) + " bytes");
  if (state.rle) {
    ImgDataCheck(int64_t{state.width} * state.height, available, kRlePixelsPerByte, "pixels");
  } else {
    // The last row may miss its padding.
    const int64_t lastRow = (int64_t{state.width} * bmp.storedBits + 7) / 8;
    // Counted in rows: the bytes a huge claim needs do not fit 64 bits.
    const bool fits = available >= lastRow && bmp.rowStride > 0 &&
                      state.height - 1 <= (available - lastRow) / bmp.rowStride;
    if (!fits) {
      const int64_t rows = available / bmp.rowStride;
      RaiseWith(kErrImgTruncated, "BMP: the file holds " + std::to_string(rows) + " of " +
                                      std::to_string(state.height) + " rows");
    }
  }
  CheckPictureSize(state.width, state.height, state.bitsPerPixel);
}

void ReadPalette(const QBMPFile& bmp, const StillBytes& source, Qimg& img) {
  std::memset(img.palette, 0, sizeof img.palette);
  StillReader file(source);
  file.seek(bmp.state.paletteOffset);
  PalImport(0, bmp.state.paletteEntrySize, bmp.paletteCount, img.palette,
            file.take(bmp.state.paletteSize).data());
}

// One mask's field scaled to 0..255; an empty mask gives 0.
struct Channel {
  uint32_t mask;
  int shift;
  uint32_t max;
  explicit Channel(uint32_t m)
      : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> std::countr_zero(m) : 1) {}
  uint8_t operator()(uint32_t pixel) const {
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255u + max / 2) / max);
  }
};

// Turns one stored row into the Qimg row for layouts not kept as stored.
void ConvertRow(const QBMPFile& bmp, const uint8_t* in, uint8_t* out) {
  const int32_t width = bmp.state.width;
  if (bmp.storedBits < 8) {
    for (int32_t x = 0; x < width; ++x) out[x] = PackedSample(in, x, bmp.storedBits);
    return;
  }
  const Channel red(bmp.masks[0]), green(bmp.masks[1]), blue(bmp.masks[2]);
  const int bytes = bmp.storedBits / 8;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = in + int64_t{x} * bytes;
    uint32_t v = bytes == 2 ? p[0] | p[1] << 8 : p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
    uint8_t* o = out + 3 * int64_t{x};
    o[0] = blue(v), o[1] = green(v), o[2] = red(v);
  }
}

void ReadConvertedRows(const QBMPFile& bmp, const StillBytes& source, Qimg& img) {
  const QImgFile& state = bmp.state;
  StillReader file(source);
  for (int32_t r = 0; r < state.height; ++r) {
    file.seek(state.dataOffset + bmp.rowStride * r);
    // The last row may miss its padding.
    const int64_t have = std::min<int64_t>(bmp.rowStride, file.left());
    const int32_t target = state.bottomUp ? state.height - 1 - r : r;
    ConvertRow(bmp, file.take(have).data(), img.data + int64_t{target} * state.rowBytes);
  }
}

void ReadRle(const QBMPFile& bmp, const StillBytes& source, Qimg& img) {
  const QImgFile& state = bmp.state;
  std::span<const uint8_t> data = CompressedData(state, source);
  // Line ends and deltas leave pixels unwritten: they stay colour 0.
  std::memset(img.data, 0, static_cast<size_t>(img.size));
  DIBDecodeRLE_(data, img.data, state.width, img.size, bmp.storedBits, !state.bottomUp);
}

}  // namespace

void DIBDecodeRLE_(std::span<const uint8_t> source, uint8_t* destination, int32_t rowWidth,
                   int32_t destinationSize, int bits, bool topDown) {
  MonName name("DIBDecodeRLE_");
  const int64_t rows = rowWidth > 0 ? destinationSize / rowWidth : 0;
  // Pixels past the end of a row are dropped until the next line end:
  // encoders such as ImageMagick's code the row padding too.
  int64_t x = 0, y = 0;
  auto put = [&](uint8_t value) {
    if (x < rowWidth) destination[(topDown ? y : rows - 1 - y) * rowWidth + x++] = value;
  };
  // A 4-bit run alternates the two indices of its byte. (Runs are short:
  // pixel by pixel beats the set-up of a block fill.)
  auto run = [&](int count, uint8_t value) {
    if (bits == 8) {
      for (int i = 0; i < count; ++i) put(value);
      return;
    }
    for (int i = 0; i < count; ++i) put(i % 2 ? value & 15 : value >> 4);
  };
  ByteReader in(source, kErrImgDecompress);
  while (in.left() >= 2 && y < rows) {
    const uint8_t first = in.u8(), second = in.u8();
    if (first > 0) {
      run(first, second);
      continue;
    }
    switch (second) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta
        if (in.left() < 2) Raise(kErrImgDecompress);
        x += in.u8();
        y += in.u8();
        if (x > rowWidth || y > rows || (y == rows && x > 0)) Raise(kErrImgDecompress);
        break;
      }
      default: {  // absolute run, padded to a word
        const size_t bytes = bits == 8 ? second : (second + 1u) / 2;
        if (in.left() < bytes) Raise(kErrImgDecompress);
        const uint8_t* run = in.take(bytes).data();
        for (int i = 0; i < second; ++i) put(bits == 8 ? run[i] : PackedSample(run, i, 4));
        if (bytes & 1 && in.left() > 0) in.skip(1);
      }
    }
  }
  // Data that stops inside the picture without an end-of-bitmap code has
  // lost its tail; a last row that is complete needs no code.
  if (y < rows - 1 || (y == rows - 1 && x < rowWidth))
    RaiseWith(kErrImgTruncated, "BMP: RLE" + std::to_string(bits) + " data ends at row " +
                                    std::to_string(y + 1) + " of " + std::to_string(rows));
}

void DIBParse_(QBMPFile& bmp, const StillBytes& source) {
  MonName name("DIBOpen_");
  Monitored([&] {
    bmp = QBMPFile{};
    Parse(bmp, source);
  });
}

void DIBDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QBMPFile bmp;
    DIBParse_(bmp, source);
    const QImgFile& state = bmp.state;
    if (!state.decodable) RaiseWith(kErrImgVariant, bmp.refusal);
    CheckSizes(bmp);
    ImgAlloc(img, state.width, state.height, state.bitsPerPixel);
    if (state.bitsPerPixel == 8) ReadPalette(bmp, source, img);
    ImgSetSize(img, state.width, state.height, state.bitsPerPixel);
    // Masked pixels spread to 24 bits and packed indices are converted;
    // the rest is read as stored.
    const bool asStored =
        bmp.storedBits >= 8 && (state.bitsPerPixel != 24 || bmp.storedBits == 24);
    if (state.rle)
      ReadRle(bmp, source, img);
    else if (asStored)
      CopyRows(state, source, img.data, static_cast<int32_t>(bmp.rowStride - state.rowBytes));
    else
      ReadConvertedRows(bmp, source, img);
  });
}

void DIBDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QBMPFile bmp;
    DIBParse_(bmp, source);
    ImgFileInfo_(bmp.state, info);
    // The file's own depth; 5-5-5 words are 15 bits.
    info.video.bitsPerPixel = bmp.state.bitsPerPixel == 15 ? 15 : bmp.storedBits;
    info.video.bytesPerPixel = (bmp.storedBits + 7) / 8;
    info.video.present = bmp.state.width > 0 && bmp.state.height > 0;
  });
}

void DIBLoad_(const std::string& fileName, Qimg& img) {
  MonName name("DIBLoad_");
  LoadStill(fileName, img, DIBDecode_);
}

void BMPInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("BMPInfo");
  DescribeStill(fileName, info, DIBDescribe_);
}

}  // namespace kiv
