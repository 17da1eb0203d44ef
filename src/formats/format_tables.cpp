#include "formats/format_tables.h"

#include <cstring>
#include <string>

#include "platform/paths.h"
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
    {17, 10, ".mp4.m4v", "MP4", "MP4, MPEG-4 Part 14"},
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

}  // namespace kiv
