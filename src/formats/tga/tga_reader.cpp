/*
 * Parses the 18-byte TGA header, decides whether the variant can be read, and decodes it into a
 * top-down, left-to-right picture. TGAParse_ fills a QTGAFile, including the refusal text, and
 * both the decoder and the description start from it. Decoding raises that refusal, checks the
 * claimed size against the file, allocates, sets the palette, and then reads the pixels by one of
 * three routes: run-length, packed bits or plain rows. Mirroring and the clean-up of alpha data
 * follow on the pixels in place.
 */
#include "formats/tga/tga_reader.h"

#include <algorithm>
#include <cstring>

#include "image/convert.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

constexpr int32_t kHeaderSize = 18;
// A run packet of 1 + p bytes gives at most 128 pixels of p bytes.
constexpr int64_t kMaxRunRatio = 128;

// The remainder folds the run-length types onto the plain ones: 9 % 8 is 1, just as for type 1.
bool ColourMapped(const QTGAFile& t) { return t.imageType % 8 == 1; }
bool Grey(const QTGAFile& t) { return t.imageType % 8 == 3; }

// Besides limiting entries to 2, 3 or 4 bytes, this keeps the division by paletteEntrySize in
// ReadColourMap from meeting a zero.
bool UsableMap(const QTGAFile& t) {
  return t.hasMap && t.state.paletteEntrySize >= 2 && t.state.paletteEntrySize <= 4;
}

// The first matching rule gives the text, and an empty string means the picture can be read. It
// looks at state.rle and paletteEntrySize, so TGAParse_ must have set them before the call.
std::string Refusal(const QTGAFile& t) {
  const std::string bits = std::to_string(t.pixelBits);
  if (ColourMapped(t) && t.pixelBits != 8) return "TGA: " + bits + "-bit colour indices";
  if (ColourMapped(t) && !UsableMap(t)) return "TGA: colour-mapped without a usable colour map";
  if (Grey(t) && t.pixelBits == 1 && t.state.rle) return "TGA: run-length 1-bit grey";
  if (Grey(t) && t.pixelBits != 1 && t.pixelBits != 8 && t.pixelBits != 16)
    return "TGA: " + bits + "-bit grey";
  if (t.imageType % 8 == 2 && t.pixelBits != 8 && t.pixelBits != 15 && t.pixelBits != 16 &&
      t.pixelBits != 24 && t.pixelBits != 32)
    return "TGA: " + bits + "-bit pixels";
  return {};
}

// Colour-map entries from paletteFirst on, up to entry 255; the rest black.
// A map is only read when the file has one (its bytes lie before the
// pixels) of entries the palette can take.
void ReadColourMap(const QImgFile& state, const StillBytes& source, Qimg& img) {
  std::memset(img.palette, 0, sizeof img.palette);
  // A first index past the palette leaves it all black; returning here also keeps the count below
  // positive or zero.
  if (state.paletteFirst >= 256) return;
  int32_t length = state.paletteSize / state.paletteEntrySize;
  // With paletteFirst 16 and 256 entries in the file, only 240 are read, filling palette entries
  // 16 to 255.
  int32_t count = std::min(length, 256 - state.paletteFirst);
  StillReader file(source);
  file.seek(state.paletteOffset);
  std::span<const uint8_t> entries = file.take(int64_t{count} * state.paletteEntrySize);
  PalImport(state.paletteEntrySize == 2 ? 1 : 0, state.paletteEntrySize, count,
            img.palette + state.paletteFirst, entries.data());
}

// Sizes the data cannot fill are refused before anything is allocated.
void CheckSizes(const QTGAFile& tga) {
  const QImgFile& state = tga.state;
  if (state.dataOffset > state.fileSize)
    RaiseWith(kErrImgCorrupted, "TGA: the colour map ends past the end of the file");
  const int64_t available = int64_t{state.fileSize} - state.dataOffset;
  // 100 bytes of run-length data can give at most 12,800 bytes of pixels; a header that claims
  // more is refused.
  if (state.rle && (available <= 0 || state.imageBytes > available * kMaxRunRatio))
    Raise(kErrImgCorrupted);
  // A 100 x 100 picture at 24 bits needs 30,000 bytes; with 15,000 available the message says 50
  // of 100 rows.
  if (!state.rle && state.imageBytes > available)
    RaiseWith(kErrImgTruncated, "TGA: the file holds " +
                                    std::to_string(available / std::max(state.rowBytes, 1)) +
                                    " of " + std::to_string(state.height) + " rows");
  CheckPictureSize(state.width, state.height, state.bitsPerPixel);
}

void ReadRle(const QTGAFile& tga, const StillBytes& source, Qimg& img) {
  const QImgFile& state = tga.state;
  int64_t written = TGAunRLE_(CompressedData(state, source), img.data, state.imageBytes,
                              state.bytesPerPixel);
  // With rows of 300 bytes and 650 written, two rows are complete and the message names row 3.
  if (written < state.imageBytes)
    RaiseWith(kErrImgTruncated, "TGA: run-length data ends at row " +
                                    std::to_string(written / state.rowBytes + 1) + " of " +
                                    std::to_string(state.height));
  // Packets may run across row ends, so the stream is decoded in stored order and turned
  // afterwards. The other two routes place bottom-up rows as they read them.
  if (state.bottomUp) ImgFlipV(img, img);
}

// Right-to-left rows are turned pixel by pixel.
void MirrorRows(Qimg& img) {
  const int64_t bytes = img.bytesPerPixel;
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.data + int64_t{y} * img.width * bytes;
    // The ends move towards each other and stop when they meet, so the middle pixel of an odd
    // width stays where it is.
    for (int64_t l = 0, r = img.width - 1; l < r; ++l, --r)
      std::swap_ranges(row + l * bytes, row + (l + 1) * bytes, row + r * bytes);
  }
}

// 1-bit grey (Pillow writes it) has rows packed to whole bytes.
void ReadBits(const QImgFile& state, const StillBytes& source, Qimg& img) {
  StillReader file(source);
  file.seek(state.dataOffset);
  for (int32_t r = 0; r < state.height; ++r) {
    // A width of 10 takes 2 bytes, and the last 6 bits of the second are padding.
    const uint8_t* row = file.take((state.width + 7) / 8).data();
    uint8_t* out = img.data + int64_t{state.bottomUp ? state.height - 1 - r : r} * state.width;
    // A set bit becomes 255 and a clear one 0, the two ends of the grey palette.
    for (int32_t x = 0; x < state.width; ++x) out[x] = PackedSample(row, x, 1) * 255;
  }
}

// The attribute (alpha) bit of 16-bit colour is not part of the colour.
void ClearAttributeBits(Qimg& img) {
  const int64_t pixels = int64_t{img.width} * img.height;
  // Pixels are little-endian, so the attribute bit is the top bit of the second byte: FFFF hex
  // becomes 7FFF.
  for (int64_t i = 0; i < pixels; ++i) img.data[2 * i + 1] &= 0x7F;
}

// Grey with alpha keeps its grey byte.
void DropAlpha(Qimg& img) {
  const int64_t pixels = int64_t{img.width} * img.height;
  // Going forward in place is sound because the byte read at 2 * i is never behind the one written
  // at i.
  for (int64_t i = 0; i < pixels; ++i) img.data[i] = img.data[2 * i];
  ImgSetSize(img, img.width, img.height, 8);
}

}  // namespace

void TGAParse_(QTGAFile& tga, const StillBytes& source) {
  MonName name("TGAOpen_");
  Monitored([&] {
    // Clears whatever an earlier parse left, since several fields below are only set in some
    // cases.
    tga = QTGAFile{};
    QImgFile& state = tga.state;
    StillReader file(source);
    ByteReader h(file.take(kHeaderSize), kErrImgInvalid);
    const int32_t idLength = h.u8();
    tga.hasMap = h.u8() != 0;
    tga.imageType = h.u8();
    // Lets through 1 to 3 and 9 to 11. The upper bound is needed because 17, for instance, also
    // leaves the remainder 1.
    if (tga.imageType % 8 < 1 || tga.imageType % 8 > 3 || tga.imageType > 11)
      Raise(kErrImgInvalid);
    state.paletteFirst = h.le<uint16_t>();
    const int32_t mapLength = h.le<uint16_t>();
    const int32_t mapBits = h.u8();
    h.skip(4);  // origin
    const int32_t width = h.le<uint16_t>(), height = h.le<uint16_t>();
    tga.pixelBits = h.u8();
    const uint8_t descriptor = h.u8();
    tga.rightToLeft = (descriptor & 16) != 0;
    ImgFileSetGeometry(state, width, height, tga.pixelBits);
    // The geometry above counts a whole byte for each 1-bit pixel. The byte counts are replaced
    // with those of the packed rows, so that CheckSizes compares what the file really stores: 2
    // bytes for a width of 10, not 10.
    if (tga.pixelBits == 1) {  // packed rows, loaded as 8-bit grey
      state.bitsPerPixel = 8;
      state.rowBytes = (state.width + 7) / 8;
      state.imageBytes = state.rowBytes * state.height;
    }
    // 16-bit colour is 5-5-5 with an attribute bit.
    if (tga.pixelBits == 16 && !Grey(tga)) state.bitsPerPixel = 15;
    state.fileSize = source.fileSize();
    state.rle = tga.imageType > 8;
    state.bottomUp = (descriptor & 32) == 0;
    state.paletteEntrySize = (mapBits + 7) / 8;
    state.paletteSize = mapLength * state.paletteEntrySize;
    state.paletteOffset = kHeaderSize + idLength;
    // The map is stepped over whenever the file has one, even if the pixels are true colour and
    // never use it.
    state.dataOffset = state.paletteOffset + (tga.hasMap ? state.paletteSize : 0);
    tga.refusal = Refusal(tga);
    state.decodable = tga.refusal.empty();
  });
}

// Stops without raising when the data runs out and leaves it to the caller to compare the result
// with dstSize. dstSize must be a whole number of pixels, because the run loop checks d only
// before it writes a full pixel.
int64_t TGAunRLE_(std::span<const uint8_t> src, uint8_t* dst, int64_t dstSize,
                  int32_t pixelBytes) {
  ByteReader in(src, kErrImgTruncated);
  int64_t d = 0;
  while (in.left() > 0 && d < dstSize) {
    int32_t h = in.u8();
    if (h >= 128) {
      if (in.left() < static_cast<size_t>(pixelBytes)) break;
      const uint8_t* pixel = in.take(static_cast<size_t>(pixelBytes)).data();
      // Header byte 128 repeats the pixel once and 255 repeats it 128 times; a run that goes
      // beyond the picture is cut.
      for (int32_t i = h - 127; i > 0 && d < dstSize; --i, d += pixelBytes)
        std::memcpy(dst + d, pixel, static_cast<size_t>(pixelBytes));
    } else {
      // A packet cut by the end of the data or of the picture gives what
      // it holds.
      int64_t n = static_cast<int64_t>(h + 1) * pixelBytes;
      n = std::min({n, static_cast<int64_t>(in.left()), dstSize - d});
      std::memcpy(dst + d, in.take(static_cast<size_t>(n)).data(), static_cast<size_t>(n));
      d += n;
    }
  }
  return d < dstSize ? d : dstSize;
}

void TGADecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QTGAFile tga;
    TGAParse_(tga, source);
    const QImgFile& state = tga.state;
    if (!state.decodable) RaiseWith(kErrImgVariant, tga.refusal);
    CheckSizes(tga);
    // Grey with alpha is read as stored, two bytes a pixel, then reduced.
    const int32_t storedBits = Grey(tga) && tga.pixelBits == 16 ? 16 : state.bitsPerPixel;
    ImgAlloc(img, state.width, state.height, storedBits);
    // 8-bit true-colour pixels are grey levels, as in a grey file.
    if (ColourMapped(tga))
      ReadColourMap(state, source, img);
    else if (storedBits <= 16)
      PalGrey(img.palette);
    ImgSetSize(img, state.width, state.height, storedBits);
    // Run-length comes first; 1-bit run-length files never get here, as Refusal has turned them
    // away.
    if (state.rle)
      ReadRle(tga, source, img);
    else if (tga.pixelBits == 1)
      ReadBits(state, source, img);
    else
      CopyRows(state, source, img.data, 0);
    // By now each pixel takes whole bytes, 1-bit ones included, so rows can be mirrored pixel by
    // pixel.
    if (tga.rightToLeft) MirrorRows(img);
    if (storedBits == 16 && Grey(tga)) DropAlpha(img);
    if (tga.pixelBits == 16 && !Grey(tga)) ClearAttributeBits(img);
  });
}

void TGADescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QTGAFile tga;
    TGAParse_(tga, source);
    ImgFileInfo_(tga.state, info);
    if (Grey(tga)) info.video.bitsPerPixel = 8;
    // A picture can be present yet not decodable: 12-bit true colour has a valid depth here but
    // carries a refusal.
    info.video.present = tga.state.bitsPerPixel > 0 && tga.state.bitsPerPixel <= 32;
  });
}

void TGALoad_(const std::string& path, Qimg& img) {
  MonName name("TGALoad_");
  LoadStill(path, img, TGADecode_);
}

// Only the head of the file is read. The header is all the description needs, and the file size
// comes from the file itself.
void TGAInfo(const std::string& path, QFFInfo& info) {
  MonName name("TGAInfo");
  DescribeStill(path, info, TGADescribe_);
}

}  // namespace kiv
