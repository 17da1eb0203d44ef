#include "formats/readers/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <utility>

#include "formats/readers/codec_reader.h"
#include "platform/paths.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

struct CompressionName {
  uint16_t value;
  const char* name;
};

const CompressionName kCompressionNames[] = {
    {1, "None"},
    {2, "CCITT modified Huffman RLE"},
    {3, "CCITT Group 3 fax encoding"},
    {4, "CCITT Group 4 fax encoding"},
    {5, "Variable-Length-Code LZW (Lempel-Ziv & Welch)"},
    {6, "JPEG 6.0"},
    {7, "JPEG DCT compression"},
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
};

// Best case expansion of the supported compressions: PackBits turns two
// bytes into 128; a 12-bit LZW code stands for at most 4096 bytes.
int64_t MaxRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_PACKBITS: return 64;
    default: return 1;
  }
}

bool SupportedCompression(uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_PACKBITS;
}

// Pixel layouts that load as a Qimg: one sample (grey either way round or
// palette indices) or RGB with an optional fourth sample, interleaved.
bool SupportedLayout(const QTIFFile& tif) {
  if (tif.planarConfig != PLANARCONFIG_CONTIG || tif.tiled) return false;
  if (tif.samplesPerPixel == 1)
    return tif.photometric == PHOTOMETRIC_MINISWHITE ||
           tif.photometric == PHOTOMETRIC_MINISBLACK || tif.photometric == PHOTOMETRIC_PALETTE;
  return (tif.samplesPerPixel == 3 || tif.samplesPerPixel == 4) &&
         tif.photometric == PHOTOMETRIC_RGB;
}

void TIFReadFields_(QTIFFile& tif) {
  TIFF* h = tif.handle;
  TIFFGetField(h, TIFFTAG_IMAGEWIDTH, &tif.width);
  TIFFGetField(h, TIFFTAG_IMAGELENGTH, &tif.height);
  TIFFGetFieldDefaulted(h, TIFFTAG_BITSPERSAMPLE, &tif.bitsPerSample);
  TIFFGetField(h, TIFFTAG_PHOTOMETRIC, &tif.photometric);
  TIFFGetFieldDefaulted(h, TIFFTAG_COMPRESSION, &tif.compression);
  TIFFGetFieldDefaulted(h, TIFFTAG_SAMPLESPERPIXEL, &tif.samplesPerPixel);
  TIFFGetFieldDefaulted(h, TIFFTAG_PLANARCONFIG, &tif.planarConfig);
  tif.tiled = TIFFIsTiled(h) != 0;
  ExternErrorPass(0);
  uint64_t scanline = TIFFScanlineSize64(h);
  ExternErrorPass(0);
  tif.scanlineSize = scanline <= INT32_MAX ? static_cast<int32_t>(scanline) : 0;
  uint64_t perPixel = tif.width > 0 ? static_cast<uint64_t>(tif.scanlineSize) / tif.width : 0;
  tif.bytesPerPixel = perPixel <= UINT16_MAX ? static_cast<uint16_t>(perPixel) : 0;
}

void TIFSetPalette_(const QTIFFile& tif, Qimg& img) {
  switch (tif.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      PalGreyInv(img.palette);
      break;
    case PHOTOMETRIC_MINISBLACK:
      PalGrey(img.palette);
      break;
    case PHOTOMETRIC_PALETTE: {
      uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
      if (!TIFFGetField(tif.handle, TIFFTAG_COLORMAP, &red, &green, &blue))
        ExternErrorPass(kErrImgInvalid);
      int count = tif.bitsPerSample < 9 ? 1 << tif.bitsPerSample : 256;
      int shift = checkpal_(count, red, green, blue) == 16 ? 8 : 0;
      for (int i = 0; i < count; ++i) {
        img.palette[i][0] = static_cast<uint8_t>(blue[i] >> shift);
        img.palette[i][1] = static_cast<uint8_t>(green[i] >> shift);
        img.palette[i][2] = static_cast<uint8_t>(red[i] >> shift);
      }
      break;
    }
    default:
      break;
  }
}

// The file's red, green, blue (and fourth sample) into blue, green, red.
void TIFSwapRB_(Qimg& img) {
  size_t count = static_cast<size_t>(img.width) * img.height;
  uint8_t* p = img.data;
  for (size_t i = 0; i < count; ++i, p += img.bytesPerPixel) std::swap(p[0], p[2]);
}

void TIFDecode_(QTIFFile& tif, const std::string& path, Qimg& img) {
  if (!tif.supported) Raise(kErrImgNotSupported);
  ImgFitCheck(tif.width, tif.height, tif.bytesPerPixel);
  ImgDataCheck(static_cast<int64_t>(tif.scanlineSize) * tif.height, CodecFileSize(path),
               MaxRatio(tif.compression));
  ImgAlloc(img, static_cast<int32_t>(tif.width), static_cast<int32_t>(tif.height),
           tif.bytesPerPixel * 8);
  TIFSetPalette_(tif, img);
  for (uint32_t y = 0; y < tif.height; ++y) {
    int result = TIFFReadScanline(tif.handle, img.data + static_cast<size_t>(tif.scanlineSize) * y,
                                  y, 0);
    ExternErrorPass(result == 1 ? 0 : kErrImgDecompress);
  }
  ImgSetSize(img, static_cast<int32_t>(tif.width), static_cast<int32_t>(tif.height),
             tif.bytesPerPixel * 8);
  if (tif.bytesPerPixel >= 3) TIFSwapRB_(img);
}

}  // namespace

int checkpal_(int count, const uint16_t* red, const uint16_t* green, const uint16_t* blue) {
  MonName name("checkpal_");
  for (int i = 0; i < count; ++i)
    if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) return 16;
  return 8;
}

void TIFOpen_(QTIFFile& tif, const std::string& path) {
  MonName name("TIFOpen_");
  Monitored([&] {
    tif = QTIFFile{};
    ExternMsgStart();
    std::string native = NativePath(path);
    if (!CodecMayOpen(native)) Raise(kErrImgOpen);
    tif.handle = TIFFOpen(native.c_str(), "r");
    ExternErrorPass(tif.handle ? 0 : kErrImgOpen);
    TIFReadFields_(tif);
    tif.supported = tif.bitsPerSample == 8 && SupportedCompression(tif.compression) &&
                    SupportedLayout(tif) &&
                    static_cast<int64_t>(tif.scanlineSize) ==
                        static_cast<int64_t>(tif.width) * tif.samplesPerPixel;
  });
}

void TIFClose_(QTIFFile& tif) {
  MonName name("TIFClose_");
  Monitored([&] {
    if (tif.handle) TIFFClose(tif.handle);
    tif = QTIFFile{};
  });
}

void TIFInfo(const std::string& path, QFFInfo& info) {
  MonName name("TIFInfo");
  Monitored([&] {
    QTIFFile tif{};
    RunThenClose(
        [&] {
          TIFOpen_(tif, path);
          QFFInfoVideo& v = info.video;
          v.width = static_cast<int32_t>(std::min<uint32_t>(tif.width, INT32_MAX));
          v.height = static_cast<int32_t>(std::min<uint32_t>(tif.height, INT32_MAX));
          v.bitsPerPixel = tif.bitsPerSample * tif.samplesPerPixel;
          v.bytesPerPixel = (v.bitsPerPixel + 7) / 8;
          v.frames = 1;
          for (const CompressionName& c : kCompressionNames)
            if (c.value == tif.compression) v.codecName = c.name;
          v.present = tif.width > 0;
          v.decodable = tif.supported && ImgFits(tif.width, tif.height, tif.bytesPerPixel);
          info.fileSize = InfoFileSize(CodecFileSize(path));
        },
        [&] { TIFClose_(tif); });
    ExternWarningPass();
  });
}

void TIFLoad(const std::string& path, Qimg& img) {
  MonName name("TIFLoad");
  Monitored([&] {
    QTIFFile tif{};
    RunThenClose(
        [&] {
          TIFOpen_(tif, path);
          TIFDecode_(tif, path, img);
        },
        [&] { TIFClose_(tif); });
    ExternWarningPass();
  });
}

}  // namespace kiv
