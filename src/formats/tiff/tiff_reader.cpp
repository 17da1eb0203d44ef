/*
 * Opens a TIFF through libtiff, chooses one of three ways to decode it, and loads it as grey,
 * indexed or blue-green-red pixels. TIFOpen_ fills a QTIFFile with the handle, the fields and
 * either a path or a refusal; loading and describing both begin there. TIFDecode_ then checks the
 * claimed size, allocates, sets the palette, runs the chosen path and applies the orientation
 * last. The paths are whole scanlines for simple 8-bit files, strips or tiles converted sample by
 * sample, and libtiff's own RGBA conversion for the rest. libtiff's messages gather in
 * tif.messages and are passed on after the calls that may cause them.
 */
#include "formats/tiff/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/stills/codec_reader.h"
#include "image/sample16.h"
#include "platform/image_codec.h"
#include "runtime/paths.h"
#include "runtime/files.h"
#include "runtime/buffer.h"
#include "runtime/byte_reader.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

struct CompressionRow {
  uint16_t value;
  const char* name;
};

// Searched from the top for refusal texts and for the codec name in TIFInfo. A value not listed
// gives "compression N" in a refusal and leaves the codec name unset by TIFInfo.
const CompressionRow kCompressionNames[] = {
    {1, "None"},
    {2, "CCITT modified Huffman RLE"},
    {3, "CCITT Group 3 fax encoding"},
    {4, "CCITT Group 4 fax encoding"},
    {5, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"},
    {6, "JPEG 6.0"},
    {7, "JPEG DCT compression"},
    {8, "Deflate compression (Adobe)"},
    {32766, "NeXT 2-bit RLE"},
    {32771, "#1 w/ word alignment"},
    {32773, "Macintosh RLE (PackBits)"},
    {32809, "ThunderScan RLE"},
    {32895, "IT8 CT w/padding"},
    {32896, "IT8 Linework RLE"},
    {32897, "IT8 Monochrome picture"},
    {32898, "IT8 Binary line art"},
    {32908, "Pixar companded 10bit LZW"},
    {32909, "Pixar companded 11bit ZIP"},
    {32946, "Deflate compression (modified LZ77)"},
    {32947, "Kodak DCS encoding"},
    {34661, "ISO JBIG"},
    {34676, "SGI Log Luminance RLE"},
    {34677, "SGI Log 24-bit packed"},
    {34712, "JPEG 2000"},
    {34887, "LERC"},
    {34925, "LZMA2"},
    {50000, "ZSTD"},
    {50001, "WEBP"},
};

// Best case expansion: PackBits turns two bytes into 128; a 12-bit LZW code
// stands for at most 4096 bytes; Deflate codes 258 bytes in 2 bits. The
// others (JPEG, fax, ...) can code a blank picture in next to nothing:
// 0, no check.
int64_t MaxRatio(uint16_t compression) {
  // For Deflate, 258 bytes in 2 bits is 129 bytes a bit, or 1032 for each byte of the file. The
  // LZW figure is generous: 4096 bytes from 12 bits is about 2731 a byte.
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    default:
      return 0;
  }
}

bool ScanlineCompression(uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_PACKBITS;
}

// Pixel layouts of the scanline path: one sample (grey either way round or
// palette indices) or RGB with an optional fourth sample, interleaved.
bool ScanlineLayout(const QTIFFile& tif) {
  // TIFFReadScanline does not read tiles and gives one plane at a time, so only interleaved strips
  // qualify.
  if (tif.planarConfig != PLANARCONFIG_CONTIG || tif.tiled) return false;
  if (tif.samplesPerPixel == 1)
    return tif.photometric == PHOTOMETRIC_MINISWHITE ||
           tif.photometric == PHOTOMETRIC_MINISBLACK || tif.photometric == PHOTOMETRIC_PALETTE;
  return (tif.samplesPerPixel == 3 || tif.samplesPerPixel == 4) &&
         tif.photometric == PHOTOMETRIC_RGB;
}

// The scanline size must be exactly width * samples, because rows are decoded straight into the
// picture at that distance: 300 bytes for 100 RGB pixels. A scanline size set to 0 for being too
// large fails the comparison too.
bool ScanlineCase(const QTIFFile& tif) {
  return tif.bitsPerSample == 8 && ScanlineCompression(tif.compression) && ScanlineLayout(tif) &&
         static_cast<int64_t>(tif.scanlineSize) ==
             static_cast<int64_t>(tif.width) * tif.samplesPerPixel;
}

// Channels the sample path keeps for a photometric interpretation; 0 when
// it does not read it.
int SampleChannels(const QTIFFile& tif) {
  // Samples beyond this count, such as alpha, are allowed in the file and passed over by PutRows.
  // Of the ink separations only CMYK is read.
  switch (tif.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
      return 1;
    case PHOTOMETRIC_RGB:
      return 3;
    case PHOTOMETRIC_SEPARATED:
      return tif.inkSet == INKSET_CMYK ? 4 : 0;
    default:
      return 0;
  }
}

// The sample width and kind the sample path cannot read, or "".
std::string SampleRefusal(const QTIFFile& tif) {
  const std::string bits = std::to_string(tif.bitsPerSample) + "-bit";
  switch (tif.sampleFormat) {
    case SAMPLEFORMAT_VOID:  // untyped: read as unsigned, as libtiff does
    case SAMPLEFORMAT_UINT:
      // The palette has 256 entries, so wider indices have nowhere to point.
      if (tif.photometric == PHOTOMETRIC_PALETTE && tif.bitsPerSample > 8)
        return "TIFF: " + bits + " palette indices";
      // The second test is true only for powers of two: 8 & 7 is 0, but 12 & 11 is 8. Together the
      // conditions accept 1, 2, 4, 8 and 16 bits.
      if (tif.bitsPerSample >= 1 && tif.bitsPerSample <= 16 &&
          (tif.bitsPerSample & (tif.bitsPerSample - 1)) == 0)
        return "";
      return "TIFF: " + bits + " samples";
    case SAMPLEFORMAT_IEEEFP:
      if (tif.bitsPerSample == 32 && tif.photometric != PHOTOMETRIC_PALETTE) return "";
      return "TIFF: " + bits + " floating-point samples";
    case SAMPLEFORMAT_INT:
      return "TIFF: signed samples";
    default:
      return "TIFF: complex samples";
  }
}

std::string CompressionName(uint16_t compression) {
  for (const CompressionRow& c : kCompressionNames)
    if (c.value == compression) return c.name;
  return "compression " + std::to_string(compression);
}

// Tries the paths from simplest to most general. Once the photometric kind and sample count suit
// the sample path, an unreadable sample width or format is refused there and does not fall through
// to the RGBA path.
void ChoosePath(QTIFFile& tif) {
  TIFF* h = tif.handle;
  if (ScanlineCase(tif)) {
    tif.path = TiffPath::kScanline;
    return;
  }
  if (!TIFFIsCODECConfigured(tif.compression)) {
    tif.refusal = "TIFF: " + CompressionName(tif.compression);
    return;
  }
  // libjpeg converts JPEG's YCbCr itself, upsampled and at full rows.
  if (tif.compression == COMPRESSION_JPEG && tif.photometric == PHOTOMETRIC_YCBCR &&
      TIFFSetField(h, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
    // From here libtiff delivers RGB, so the photometric value changes with it and the scanline
    // size is asked for again: subsampled YCbCr rows have another length than full RGB ones.
    tif.photometric = PHOTOMETRIC_RGB;
    uint64_t scanline = TIFFScanlineSize64(h);
    tif.scanlineSize = scanline <= INT32_MAX ? static_cast<int32_t>(scanline) : 0;
  }
  int channels = SampleChannels(tif);
  // More samples than channels is fine, as in RGB with alpha; fewer leaves the picture to
  // libtiff's RGBA check.
  if (channels > 0 && tif.samplesPerPixel >= channels) {
    tif.refusal = SampleRefusal(tif);
    if (tif.refusal.empty()) tif.path = TiffPath::kSamples;
    return;
  }
  // libtiff writes its reason into this array and expects room for 1024 characters.
  char message[1024] = {};
  if (TIFFRGBAImageOK(h, message)) {
    tif.path = TiffPath::kRgba;
    return;
  }
  tif.refusal = std::string("TIFF: ") + message;
}

// The Photometric value stored in the first directory of a classic TIFF,
// or 0 when it cannot be read. libtiff itself turns a palette picture whose
// colour map it cannot read into a grey one.
uint32_t StoredPhotometric(const QTIFFile& tif, const std::string& path) {
  constexpr uint16_t kPhotometricTag = 262;
  constexpr size_t kEntryBytes = 12;
  // BigTIFF directories have a wider count and longer entries than the 12 bytes walked here.
  if (TIFFIsBigTIFF(tif.handle)) return 0;
  bool big = TIFFIsBigEndian(tif.handle) != 0;
  auto u16 = [big](ByteReader& r) { return big ? r.be<uint16_t>() : r.le<uint16_t>(); };
  uint32_t found = 0;
  // Any error raised while probing becomes a code and is cleared below, so a directory that cannot
  // be read here gives 0 and does not stop the open.
  int32_t code = CodeOf([&] {
    File file(path, kModeRead);
    file.seek(static_cast<int64_t>(TIFFCurrentDirOffset(tif.handle)));
    uint8_t count[2];
    if (file.readSome(count, sizeof count) != sizeof count) return;
    ByteReader head(count, kErrImgCorrupted, "TIFF");
    uint16_t n = u16(head);
    Buffer<uint8_t> ifd(static_cast<int64_t>(n * kEntryBytes));
    int64_t got = file.readSome(ifd.data(), ifd.size());
    // The reader covers only the bytes that were really read, so a directory cut by the end of the
    // file ends the loop early.
    ByteReader r(ifd.span().first(static_cast<size_t>(got)), kErrImgCorrupted, "TIFF");
    for (; n > 0 && r.left() >= kEntryBytes; --n) {
      uint16_t tag = u16(r);
      r.skip(6);  // type and count
      // A 16-bit value sits in the first two bytes of the 4-byte value field in either byte order;
      // the other two are skipped. With the tag and the 6 bytes before it this makes up the
      // 12-byte entry.
      uint16_t value = u16(r);
      r.skip(2);
      if (tag == kPhotometricTag) {
        found = value;
        break;
      }
    }
  });
  if (code != 0) ErrClear();
  return found;
}

void TIFReadFields_(QTIFFile& tif) {
  TIFF* h = tif.handle;
  // TIFFGetField leaves its target alone when the tag is missing, so width, height and photometric
  // then keep the values QTIFFile starts with. The calls ending in Defaulted fill in the
  // standard's default.
  TIFFGetField(h, TIFFTAG_IMAGEWIDTH, &tif.width);
  TIFFGetField(h, TIFFTAG_IMAGELENGTH, &tif.height);
  TIFFGetFieldDefaulted(h, TIFFTAG_BITSPERSAMPLE, &tif.bitsPerSample);
  TIFFGetField(h, TIFFTAG_PHOTOMETRIC, &tif.photometric);
  TIFFGetFieldDefaulted(h, TIFFTAG_COMPRESSION, &tif.compression);
  TIFFGetFieldDefaulted(h, TIFFTAG_SAMPLESPERPIXEL, &tif.samplesPerPixel);
  TIFFGetFieldDefaulted(h, TIFFTAG_PLANARCONFIG, &tif.planarConfig);
  TIFFGetFieldDefaulted(h, TIFFTAG_SAMPLEFORMAT, &tif.sampleFormat);
  TIFFGetFieldDefaulted(h, TIFFTAG_ORIENTATION, &tif.orientation);
  TIFFGetFieldDefaulted(h, TIFFTAG_INKSET, &tif.inkSet);
  tif.tiled = TIFFIsTiled(h) != 0;
  ExternErrorPass(tif.messages, 0);
  uint64_t scanline = TIFFScanlineSize64(h);
  ExternErrorPass(tif.messages, 0);
  tif.scanlineSize = scanline <= INT32_MAX ? static_cast<int32_t>(scanline) : 0;
  // Whole bytes only: 300 bytes for 100 pixels gives 3, while a 1-bit row of 13 bytes for 100
  // pixels gives 0. The scanline path uses this value, and there it is exact.
  uint64_t perPixel = tif.width > 0 ? static_cast<uint64_t>(tif.scanlineSize) / tif.width : 0;
  tif.bytesPerPixel = perPixel <= UINT16_MAX ? static_cast<uint16_t>(perPixel) : 0;
}

// A colour map of 16-bit values, or of 8-bit ones written as 16 bits.
void TIFSetColourMap_(const QTIFFile& tif, Qimg& img) {
  // The three arrays belong to libtiff and must not be freed here.
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif.handle, TIFFTAG_COLORMAP, &red, &green, &blue))
    ExternErrorPass(tif.messages, kErrImgInvalid);
  // The map has one entry for each possible sample value: 16 for 4-bit pixels, 256 for 8-bit ones.
  int count = tif.bitsPerSample < 9 ? 1 << tif.bitsPerSample : 256;
  // A 16-bit value keeps its high byte, so FFFF hex becomes 255; a map that was written with 8-bit
  // values is taken as it is.
  int shift = checkpal_(count, red, green, blue) == 16 ? 8 : 0;
  for (int i = 0; i < count; ++i) {
    img.palette[i][0] = static_cast<uint8_t>(blue[i] >> shift);
    img.palette[i][1] = static_cast<uint8_t>(green[i] >> shift);
    img.palette[i][2] = static_cast<uint8_t>(red[i] >> shift);
  }
}

// White-is-zero pictures keep their stored values and get an inverted palette, so no pixel has to
// be changed. RGB and CMYK need no palette.
void TIFSetPalette_(const QTIFFile& tif, Qimg& img) {
  switch (tif.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      PalGreyInv(img.palette);
      break;
    case PHOTOMETRIC_MINISBLACK:
      PalGrey(img.palette);
      break;
    case PHOTOMETRIC_PALETTE:
      TIFSetColourMap_(tif, img);
      break;
    default:
      break;
  }
}

// The file's red, green, blue (and fourth sample) into blue, green, red.
void TIFSwapRB_(Qimg& img) {
  size_t count = static_cast<size_t>(img.width) * img.height;
  uint8_t* p = img.data;
  // Stepping by bytesPerPixel serves both 3-byte and 4-byte pixels; a fourth byte is not touched.
  for (size_t i = 0; i < count; ++i, p += img.bytesPerPixel) std::swap(p[0], p[2]);
}

// Bits per pixel the picture loads with.
int32_t LoadedBits(const QTIFFile& tif) {
  // TIFDecode_ allocates by this result, so it must match what each path writes: 1, 3 or 4 bytes a
  // pixel for scanlines, 1 or 3 for samples (CMYK ends up as 3) and 4 for RGBA.
  switch (tif.path) {
    case TiffPath::kScanline:
      return tif.bytesPerPixel * 8;
    case TiffPath::kSamples:
      return SampleChannels(tif) == 1 ? 8 : 24;
    default:
      return 32;
  }
}

// A file that holds less than its header claims even at the compression's
// best ratio is cut or lying.
void TIFCheckClaim_(const QTIFFile& tif, const std::string& path) {
  CheckPictureSize(tif.width, tif.height, LoadedBits(tif));
  int64_t ratio = MaxRatio(tif.compression);
  // With separate planes the scanline size covers a single sample, so the claim is multiplied by
  // the number of planes.
  int64_t planes = tif.planarConfig == PLANARCONFIG_SEPARATE ? tif.samplesPerPixel : 1;
  if (ratio > 0 && tif.path != TiffPath::kRgba)
    ImgDataCheck(static_cast<int64_t>(tif.scanlineSize) * tif.height * planes, CodecFileSize(path),
                 ratio);
}

// Where decoded samples go: channel c of pixel (x, y) at
// base[(y * width + x) * stride + offset[c]].
struct SampleSink {
  uint8_t* base;
  size_t stride;
  int offset[4];
};

// A strip or tile once decoded: its place in the picture and its plane.
struct Chunk {
  // At the right and bottom edges a tile's width and rows can reach past the picture; PutRows cuts
  // them.
  uint32_t x, y, width, rows, plane;
  size_t rowBytes;
  // Borrowed from the buffer in ForEachChunk, which the next strip or tile overwrites.
  const uint8_t* data;
};

// One sample as 8 bits: 16-bit samples by the shared rule, 32-bit floats
// from 0.0 .. 1.0, smaller integers spread over 0 .. 255 unless they index
// a palette. libtiff has put the samples in host byte order.
template <int Bits>
uint8_t SampleAt(const uint8_t* row, size_t i, bool index) {
  if constexpr (Bits == 16) {
    uint16_t v;
    // Copied byte-wise because a row of the chunk need not be aligned for the wider type.
    std::memcpy(&v, row + i * 2, 2);
    return Sample16To8(v);
  } else if constexpr (Bits == 32) {
    float v;
    std::memcpy(&v, row + i * 4, 4);
    if (!(v > 0.0f)) return 0;  // NaN too
    // Adding 0.5 rounds to the nearest level: 0.5 becomes 128.
    return v >= 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
  } else if constexpr (Bits == 8) {
    return row[i];
  } else {
    constexpr unsigned kMax = (1u << Bits) - 1;
    size_t bit = i * Bits;
    // The first sample is in the highest bits. For 2-bit samples, i = 5 starts at bit 10, which is
    // byte 1 shifted right by 4.
    unsigned v = (row[bit / 8] >> (8 - Bits - bit % 8)) & kMax;
    // A 4-bit 7 becomes 7 * 255 / 15 = 119 as a grey level but stays 7 as a palette index.
    return static_cast<uint8_t>(index ? v : v * 255 / kMax);
  }
}

template <int Bits>
void PutRows(const QTIFFile& tif, const Chunk& chunk, const SampleSink& sink, int channels) {
  // A chunk of a separate plane holds one channel and fills only that byte of each pixel; the
  // chunks of the other planes complete it. An interleaved chunk fills all channels in one pass.
  bool separate = tif.planarConfig == PLANARCONFIG_SEPARATE;
  size_t perPixel = separate ? 1 : tif.samplesPerPixel;
  int first = separate ? static_cast<int>(chunk.plane) : 0;
  int last = separate ? first + 1 : channels;
  // In a picture 100 pixels wide, the tile of width 64 at x = 64 gives only 36 pixels. Rows are
  // still found by the chunk's full rowBytes, so the padding is stepped over.
  uint32_t width = std::min(chunk.width, tif.width - chunk.x);
  uint32_t rows = std::min(chunk.rows, tif.height - chunk.y);
  bool index = tif.photometric == PHOTOMETRIC_PALETTE;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = chunk.data + chunk.rowBytes * r;
    uint8_t* out =
        sink.base + (static_cast<size_t>(chunk.y + r) * tif.width + chunk.x) * sink.stride;
    for (uint32_t x = 0; x < width; ++x, out += sink.stride)
      for (int c = first; c < last; ++c)
        out[sink.offset[c]] = SampleAt<Bits>(row, x * perPixel + (separate ? 0 : c), index);
  }
}

// SampleRefusal has let only these widths through.
void PutChunk(const QTIFFile& tif, const Chunk& chunk, const SampleSink& sink, int channels) {
  // Choosing the width once for each chunk lets SampleAt be compiled for it, with no test for
  // every sample.
  switch (tif.bitsPerSample) {
    case 1:
      PutRows<1>(tif, chunk, sink, channels);
      break;
    case 2:
      PutRows<2>(tif, chunk, sink, channels);
      break;
    case 4:
      PutRows<4>(tif, chunk, sink, channels);
      break;
    case 8:
      PutRows<8>(tif, chunk, sink, channels);
      break;
    case 16:
      PutRows<16>(tif, chunk, sink, channels);
      break;
    default:
      PutRows<32>(tif, chunk, sink, channels);
      break;
  }
}

// A strip or tile that cannot be decoded: cut when its bytes run past the
// end of the file, damaged otherwise.
[[noreturn]] void RaiseChunkError(const QTIFFile& tif, uint32_t strile, int64_t fileSize) {
  uint64_t end =
      TIFFGetStrileOffset(tif.handle, strile) + TIFFGetStrileByteCount(tif.handle, strile);
  const char* kind = tif.tiled ? "TIFF: tile " : "TIFF: strip ";
  // In a file of 10,000 bytes, a strip at 9,000 with 2,000 bytes ends at 11,000 and is reported as
  // truncated.
  ExternErrorRaise(tif.messages, end > static_cast<uint64_t>(fileSize) ? kErrImgTruncated : kErrImgCorrupted,
                   kind + std::to_string(strile));
}

// Decodes every strip or tile of the planes the channels come from.
void ForEachChunk(const QTIFFile& tif, int64_t fileSize, const SampleSink& sink, int channels) {
  TIFF* h = tif.handle;
  bool separate = tif.planarConfig == PLANARCONFIG_SEPARATE;
  // Only the planes that are kept get decoded; an extra alpha plane is never read.
  uint32_t planes = separate ? static_cast<uint32_t>(channels) : 1;
  uint32_t chunkWidth = tif.width, chunkRows = tif.height;
  if (tif.tiled) {
    TIFFGetField(h, TIFFTAG_TILEWIDTH, &chunkWidth);
    TIFFGetField(h, TIFFTAG_TILELENGTH, &chunkRows);
  } else {
    TIFFGetFieldDefaulted(h, TIFFTAG_ROWSPERSTRIP, &chunkRows);
    // Without the tag libtiff's default is a huge number, meaning a single strip; the clamp turns
    // that into the picture height. A stored 0 becomes 1, so the loop over y always advances.
    chunkRows = std::clamp<uint32_t>(chunkRows, 1, tif.height);
  }
  uint64_t chunkSize = tif.tiled ? TIFFTileSize64(h) : TIFFVStripSize64(h, chunkRows);
  uint64_t rowBytes = tif.tiled ? TIFFTileRowSize64(h) : TIFFScanlineSize64(h);
  ExternErrorPass(tif.messages, 0);
  // Zero sizes would keep the loops below from advancing. The comparison with rowBytes * chunkRows
  // makes sure that every row PutRows reads lies inside the buffer.
  if (chunkWidth == 0 || chunkRows == 0 || rowBytes == 0 || chunkSize < rowBytes * chunkRows ||
      chunkSize > static_cast<uint64_t>(INT32_MAX))
    RaiseWith(kErrImgCorrupted, "TIFF: strip or tile size");
  Buffer<uint8_t> buffer(static_cast<int64_t>(chunkSize));
  buffer.label("TIFLoad", "chunk");
  for (uint32_t plane = 0; plane < planes; ++plane)
    for (uint32_t y = 0; y < tif.height; y += chunkRows)
      for (uint32_t x = 0; x < tif.width; x += chunkWidth) {
        uint32_t strile = tif.tiled ? TIFFComputeTile(h, x, y, 0, static_cast<uint16_t>(plane))
                                    : TIFFComputeStrip(h, y, static_cast<uint16_t>(plane));
        // The last strip is usually shorter: 100 rows in strips of 16 leave 4 for the last, and
        // only those bytes are asked for. Tiles are stored at full size even at the edges.
        uint32_t rows = std::min(chunkRows, tif.height - y);
        tmsize_t wanted = static_cast<tmsize_t>(tif.tiled ? chunkSize : rowBytes * rows);
        tmsize_t got = tif.tiled ? TIFFReadEncodedTile(h, strile, buffer.data(), wanted)
                                 : TIFFReadEncodedStrip(h, strile, buffer.data(), wanted);
        // A chunk that decodes to fewer bytes than wanted is an error as well, so stale bytes of
        // the previous chunk never reach the picture.
        if (got != wanted) RaiseChunkError(tif, strile, fileSize);
        PutChunk(tif,
                 {x, y, chunkWidth, rows, plane, static_cast<size_t>(rowBytes), buffer.data()},
                 sink, channels);
      }
}

void TIFDecodeScanlines_(QTIFFile& tif, const std::string& path, Qimg& img) {
  // Rows are read from top to bottom because libtiff decodes a compressed strip in sequence.
  for (uint32_t y = 0; y < tif.height; ++y) {
    int result = TIFFReadScanline(tif.handle, img.data + static_cast<size_t>(tif.scanlineSize) * y,
                                  y, 0);
    if (result != 1) RaiseChunkError(tif, TIFFComputeStrip(tif.handle, y, 0), CodecFileSize(path));
  }
  // Grey and palette pictures have one byte a pixel and nothing to swap.
  if (tif.bytesPerPixel >= 3) TIFSwapRB_(img);
}

void TIFDecodeSamples_(QTIFFile& tif, const std::string& path, Qimg& img) {
  int channels = SampleChannels(tif);
  int64_t fileSize = CodecFileSize(path);
  if (channels == 1) {
    ForEachChunk(tif, fileSize, {img.data, 1, {0}}, 1);
    return;
  }
  if (channels == 3) {
    // The offsets turn the order round while storing: red goes to byte 2, green to 1 and blue to
    // 0.
    ForEachChunk(tif, fileSize, {img.data, 3, {2, 1, 0}}, 3);
    return;
  }
  // Four inks do not fit the picture's 3 bytes a pixel, so they are gathered here and converted
  // once all planes are in.
  Buffer<uint8_t> cmyk(static_cast<int64_t>(tif.width) * tif.height * 4);
  cmyk.label("TIFLoad", "CMYK");
  ForEachChunk(tif, fileSize, {cmyk.data(), 4, {0, 1, 2, 3}}, 4);
  CmykToBgr(cmyk.data(), img.data, static_cast<size_t>(tif.width) * tif.height, false);
}

// libtiff's own decoder in the stored row order, so that the orientation
// is applied as on the other paths.
void TIFDecodeRgba_(QTIFFile& tif, const std::string& path, Qimg& img) {
  if (!TIFFReadRGBAImageOriented(tif.handle, tif.width, tif.height,
                                 reinterpret_cast<uint32_t*>(img.data), tif.orientation, 1)) {
    uint64_t fileSize = static_cast<uint64_t>(CodecFileSize(path));
    uint32_t count = tif.tiled ? TIFFNumberOfTiles(tif.handle) : TIFFNumberOfStrips(tif.handle);
    bool cut = false;
    // libtiff does not tell which strip or tile failed, so one that ends past the file is enough
    // to call the file cut.
    for (uint32_t i = 0; i < count && !cut; ++i)
      cut = TIFFGetStrileOffset(tif.handle, i) + TIFFGetStrileByteCount(tif.handle, i) > fileSize;
    ExternErrorRaise(tif.messages, cut ? kErrImgTruncated : kErrImgCorrupted, "TIFF");
  }
  // libtiff packs red into the lowest byte of each 32-bit pixel, which comes first in memory on a
  // little-endian host.
  TIFSwapRB_(img);
}

void TIFDecode_(QTIFFile& tif, const std::string& path, Qimg& img) {
  // Tested before the path, because such a file may well have one: libtiff presents it as plain
  // grey, and it would load with the wrong colours.
  if (tif.lostColourMap)
    RaiseWith(kErrImgCorrupted, "TIFF: the colour map is cut short or missing");
  if (tif.path == TiffPath::kNone) RaiseWith(kErrImgVariant, tif.refusal);
  // Must stay ahead of ImgAlloc, so that a header with an impossible size costs no memory.
  TIFCheckClaim_(tif, path);
  int32_t bits = LoadedBits(tif);
  ImgAlloc(img, static_cast<int32_t>(tif.width), static_cast<int32_t>(tif.height), bits);
  TIFSetPalette_(tif, img);
  switch (tif.path) {
    case TiffPath::kScanline:
      TIFDecodeScanlines_(tif, path, img);
      break;
    case TiffPath::kSamples:
      TIFDecodeSamples_(tif, path, img);
      break;
    default:
      TIFDecodeRgba_(tif, path, img);
      break;
  }
  ImgSetSize(img, static_cast<int32_t>(tif.width), static_cast<int32_t>(tif.height), bits);
  // Comes last because the decoders place rows by the stored width and height, which some
  // orientations exchange.
  ImgOrient(img, tif.orientation);
}

}  // namespace

// A single value of 256 or more in any channel marks the map as 16-bit. Without one, all values
// already fit a byte.
int checkpal_(int count, const uint16_t* red, const uint16_t* green, const uint16_t* blue) {
  MonName name("checkpal_");
  for (int i = 0; i < count; ++i)
    if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) return 16;
  return 8;
}

QTIFFile::~QTIFFile() {
  // The handle is null if the file never opened. Otherwise this closes it on every way out,
  // including a raised error.
  if (handle) TIFFClose(handle);
}

void TIFOpen_(QTIFFile& tif, const std::string& path) {
  MonName name("TIFOpen_");
  Monitored([&] {
    std::string native = NativePath(path);
    if (!CodecMayOpen(native)) Raise(kErrImgOpen);
    // Stored in tif at once, so that the destructor closes the file if a later step raises.
    tif.handle = TiffOpenRecording(native.c_str(), tif.messages);
    ExternErrorPass(tif.messages, tif.handle ? 0 : kErrImgOpen);
    TIFReadFields_(tif);
    // Seen when the file itself says palette but libtiff reports something else, having dropped
    // the map.
    tif.lostColourMap = tif.photometric != PHOTOMETRIC_PALETTE &&
                        StoredPhotometric(tif, path) == PHOTOMETRIC_PALETTE;
    ChoosePath(tif);
    tif.supported = tif.path != TiffPath::kNone && !tif.lostColourMap;
  });
}

void TIFInfo(const std::string& path, QFFInfo& info) {
  MonName name("TIFInfo");
  Monitored([&] {
    QTIFFile tif;
    TIFOpen_(tif, path);
    QFFInfoVideo& v = info.video;
    // The size is reported as it will be after loading: 300 x 200 stored with a transposing
    // orientation is given as 200 x 300.
    bool swap = OrientationTransposes(tif.orientation);
    v.width = static_cast<int32_t>(std::min<uint32_t>(swap ? tif.height : tif.width, INT32_MAX));
    v.height = static_cast<int32_t>(std::min<uint32_t>(swap ? tif.width : tif.height, INT32_MAX));
    // Both fields are 16-bit: their product can pass 31 bits.
    const int64_t bits = int64_t{tif.bitsPerSample} * tif.samplesPerPixel;
    // 65,535 bits times 65,535 samples is 4,294,836,225, beyond 31 bits, so the value is capped.
    v.bitsPerPixel = static_cast<int32_t>(std::min<int64_t>(bits, INT32_MAX));
    v.bytesPerPixel = static_cast<int32_t>((bits + 7) / 8);
    v.frames = 1;
    for (const CompressionRow& c : kCompressionNames)
      if (c.value == tif.compression) v.codecName = c.name;
    int64_t loadedBytes = (LoadedBits(tif) + 7) / 8;
    v.present = tif.width > 0;
    // A readable variant still counts as not decodable if the picture at its loaded depth is too
    // large.
    v.decodable = tif.supported && ImgFits(tif.width, tif.height, loadedBytes);
    info.fileSize = InfoFileSize(CodecFileSize(path));
    ExternWarningPass(tif.messages);
  });
}

void TIFLoad(const std::string& path, Qimg& img) {
  MonName name("TIFLoad");
  Monitored([&] {
    QTIFFile tif;
    TIFOpen_(tif, path);
    TIFDecode_(tif, path, img);
    // Reached only when the decode succeeded; a failure has already raised its own error.
    ExternWarningPass(tif.messages);
  });
}

}  // namespace kiv
