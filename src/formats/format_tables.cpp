#include "formats/format_tables.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/format_ids.h"
#include "runtime/paths.h"
#include "runtime/not_set.h"

namespace kiv {

// Searched first, in this order; the substring rule makes partial
// extensions match the first row that contains them.
const QFFLoad kReaderTable[kFormatRows] = {
    {7, 26, ".hav", "HAV", "HAV, High quality Audio Video"},
    {4, 11, ".gif.giff", "GIF", "GIF, Graphics Interchange Format"},
    {3, 9, ".dib.bmp.rle", "BMP", "BMP, Windows Device Independent Bitmap"},
    {5, 10, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {14, 9, ".ras.sun", "RAS", "RAS, Sun Raster Image"},
    {13, 9, ".rgb.rgba.bw.sgi.iris", "RGB", "RGB, SGI Image File Format"},
    {15, 9, ".pnm.ppm.pgm.rpnm.rppm.rpgm.pbm.pxm", "PNM", "PNM, Portable Image"},
    {2, 9, ".pcx.pcc.dcx", "PCX", "PCX, Zsoft Paintbrush"},
    {9, 9, ".png", "PNG", "PNG, Portable Network Graphics"},
    {6, 26, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
    {12, 20, ".wav", "WAV", "WAV, Windows Wave Sound"},
    {8, 9, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"},
    {10, 9, ".tif.tim.tiff", "TIFF", "TIFF, Tagged Image File Format"},
    {11, 10, ".mpg.mpeg.m1v.mpe", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
    {1, 9, ".tga.pix.bpx.vda.icb.vst", "TGA", "TGA, Truevision Targa"},
    {16, 9, ".bay", "BAY", "BAY, TZM/TZ Bayer Image"},
};

// Searched second; its row order is also that of the save-depth table.
const QFFSave kWriterTable[kWriterRows] = {
    {6, 26, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
    {3, 9, ".bmp", "BMP", "BMP, Windows Bitmap"},
    {3, 9, ".dib", "DIB", "DIB, Windows Device Independent Bitmap"},
    {5, 10, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {7, 26, ".hav", "HAV", "HAV, High quality Audio Video"},
    {8, 9, ".jpg", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"},
    {2, 9, ".pcx", "PCX", "PCX, Zsoft Paintbrush"},
    {9, 9, ".png", "PNG", "PNG, Portable Network Graphics"},
    {1, 9, ".tga", "TGA", "TGA, Truevision Targa"},
    {11, 10, ".mpg", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
    {11, 10, ".m2v", "MPEG-2", "MPEG-2, Moving Pictures Expert Group"},
    {12, 20, ".wav", "WAV", "WAV, Windows Wave Sound"},
    {13, 9, ".rgb", "RGB", "RGB, SGI Image File Format"},
    {14, 9, ".ras", "RAS", "RAS, Sun Raster Image"},
    {15, 9, ".ppm", "PPM", "PPM, Portable PixelMap"},
    {10, 9, ".tif", "TIFF", "TIFF, Tagged Image File Format"},
    {17, 10, ".mp4.m4v", "MP4", "MP4, MPEG-4 file format"},
    {18, 10, ".mov", "MOV", "MOV, QuickTime Movie"},
    {19, 10, ".mkv", "MKV", "MKV, Matroska"},
    {20, 10, ".webm", "WebM", "WebM, VP9 or AV1 for the web"},
    {4, 10, ".gif", "GIF", "GIF, animated Graphics Interchange Format"},
    {21, 10, ".webp", "WebP", "WebP, animated WebP"},
    {22, 10, ".apng", "APNG", "APNG, Animated Portable Network Graphics"},
};

int32_t FFType(std::string_view fileName) {
  std::string ext = LowerCase(FileExtension(fileName));
  if (ext.empty()) return kNotSet;
  for (const QFFLoad& row : kReaderTable)
    if (std::strstr(row.extensions, ext.c_str())) return row.type;
  for (const QFFSave& row : kWriterTable)
    if (std::strstr(row.extensions, ext.c_str())) return row.type;
  return kNotSet;
}

namespace {

bool Starts(const uint8_t* head, size_t size, size_t at, std::string_view bytes) {
  return size >= at + bytes.size() && std::memcmp(head + at, bytes.data(), bytes.size()) == 0;
}

// ZSoft's manufacturer byte, a known version, RLE or none, and a sample
// width a PCX can have.
bool LooksLikePcx(const uint8_t* h, size_t size) {
  return size >= 4 && h[0] == 0x0A && (h[1] <= 5 && h[1] != 1) && h[2] <= 1 &&
         (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}

// "P1" to "P6" and the white space before the width.
bool LooksLikePnm(const uint8_t* h, size_t size) {
  return size >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2]);
}

// TGA has no signature: a colour-map flag of 0 or 1, a known image type,
// a pixel depth TGA uses and a picture that is not empty.
bool LooksLikeTga(const uint8_t* h, size_t size) {
  if (size < 18 || h[1] > 1) return false;
  uint8_t type = h[2] & ~8;
  uint8_t depth = h[16];
  bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  bool mapped = type == 1;
  if (type < 1 || type > 3 || !depthOk || mapped != (h[1] == 1)) return false;
  return (h[12] | h[13]) != 0 && (h[14] | h[15]) != 0;
}

struct Signature {
  int32_t type;
  size_t at;
  std::string_view bytes;
};

using namespace std::string_view_literals;

// Ordered so that no row shadows a longer one of another format.
const Signature kSignatures[] = {
    {kFmtPNG, 0, "\x89PNG\r\n\x1A\n"sv},
    {kFmtGIF, 0, "GIF87a"sv},
    {kFmtGIF, 0, "GIF89a"sv},
    {kFmtJPEG, 0, "\xFF\xD8\xFF"sv},
    {kFmtTIFF, 0, "II*\0"sv},
    {kFmtTIFF, 0, "MM\0*"sv},
    {kFmtTIFF, 0, "II+\0"sv},  // BigTIFF
    {kFmtTIFF, 0, "MM\0+"sv},
    {kFmtHAV, 0, "HAV\x1A"sv},
    {kFmtAVI, 8, "AVI "sv},
    {kFmtWAV, 8, "WAVE"sv},
    {kFmtSUN, 0, "\x59\xA6\x6A\x95"sv},
    {kFmtSGI, 0, "\x01\xDA"sv},
    {kFmtFLC, 4, "\x11\xAF"sv},
    {kFmtFLC, 4, "\x12\xAF"sv},
    {kFmtMPEG, 0, "\0\0\x01\xBA"sv},
    {kFmtMPEG, 0, "\0\0\x01\xB3"sv},
    {kFmtBMP, 0, "BM"sv},
    {kFmtBMP, 0, "BA"sv},
    {kFmtWEBP, 8, "WEBP"sv},
    {kFmtMOV, 4, "ftypqt  "sv},
    {kFmtMP4, 4, "ftyp"sv},
    {kFmtMKV, 0, "\x1A\x45\xDF\xA3"sv},  // EBML: Matroska and WebM
};

}  // namespace

int32_t FFTypeOfHead(const uint8_t* head, size_t size) {
  for (const Signature& s : kSignatures) {
    bool riff = s.type == kFmtAVI || s.type == kFmtWAV || s.type == kFmtWEBP;
    if ((!riff || Starts(head, size, 0, "RIFF"sv)) && Starts(head, size, s.at, s.bytes))
      return s.type;
  }
  if (LooksLikePnm(head, size)) return kFmtPNM;
  if (LooksLikePcx(head, size)) return kFmtPCX;
  if (LooksLikeTga(head, size)) return kFmtTGA;
  return kNotSet;
}

}  // namespace kiv
