#include "formats/registry.h"

#include <cstddef>

#include "formats/avi/avi_writer.h"
#include "formats/bay/bay_reader.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/flc/flc_writer.h"
#include "formats/format_ids.h"
#include "formats/gif/gif_reader.h"
#include "formats/gif/gif_writer.h"
#include "formats/hav/hav_writer.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/lavf/lavf_info.h"
#include "formats/mpeg/mpeg_info.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/png/png_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/sgi/sgi_reader.h"
#include "formats/sound/wav_info.h"
#include "formats/sun/sun_reader.h"
#include "formats/tga/tga_reader.h"
#include "formats/tiff/tiff_reader.h"
#include "runtime/not_set.h"

namespace kiv {
namespace {

constexpr int32_t kStill = kFlagSingle | kFlagPictures;
constexpr int32_t kFrames = kFlagMulti | kFlagPictures;
constexpr int32_t kFramesAndSound = kFlagMulti | kFlagPictures | kFlagSound;
constexpr int32_t kSoundFile = kFlagSoundFile | kFlagSound;

constexpr FormatName kNone = {0, nullptr, nullptr, nullptr};

// Readers that decode at the stored size only.
template <void (*Load)(const std::string&, Qimg&)>
void AtStoredSize(const std::string& path, Qimg& img, LoadWanted) {
  Load(path, img);
}

constexpr SaveDepths kPaletteOr24 = {8, 24, 24, 24, 24, 24};
constexpr SaveDepths kPaletteOr15Or24 = {8, 15, 24, 24, 24, 24};
constexpr SaveDepths kAlways24 = {24, 24, 24, 24, 24, 24};

// Written through libavformat: described by it, never read as frames.
constexpr FormatRecord Lavf(int32_t id, const char* extensions, const char* name,
                            const char* description) {
  return {id, kNone, {{{kFrames, extensions, name, description}, kNone}}, LavfInfo, nullptr,
          kAlways24, nullptr};
}

// In id order, so that a record is found by its id.
constexpr FormatRecord kFormats[] = {
    {kFmtTGA,
     {kStill, ".tga.pix.bpx.vda.icb.vst", "TGA", "TGA, Truevision Targa"},
     {{{kStill, ".tga", "TGA", "TGA, Truevision Targa"}, kNone}},
     TGAInfo, AtStoredSize<TGALoad_>, kPaletteOr15Or24, nullptr},
    {kFmtPCX,
     {kStill, ".pcx.pcc.dcx", "PCX", "PCX, Zsoft Paintbrush"},
     {{{kStill, ".pcx", "PCX", "PCX, Zsoft Paintbrush"}, kNone}},
     PCXInfo, AtStoredSize<PCXLoad_>, kPaletteOr24, nullptr},
    {kFmtBMP,
     {kStill, ".dib.bmp.rle", "BMP", "BMP, Windows Device Independent Bitmap"},
     {{{kStill, ".bmp", "BMP", "BMP, Windows Bitmap"},
       {kStill, ".dib", "DIB", "DIB, Windows Device Independent Bitmap"}}},
     BMPInfo, AtStoredSize<DIBLoad_>, kPaletteOr15Or24, nullptr},
    // The depth a GIF is written at depends on the palette setting.
    {kFmtGIF,
     {kStill | kFrames, ".gif.giff", "GIF", "GIF, Graphics Interchange Format"},
     {{{kFrames, ".gif", "GIF", "GIF, animated Graphics Interchange Format"}, kNone}},
     GIFInfo, AtStoredSize<GIFLoad>, kNoSaveDepths, GIFMovieBpp},
    {kFmtFLC,
     {kFrames, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
     {{{kFrames, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"}, kNone}},
     FLCInfo, nullptr, {8, 8, 8, 8, 8, 8}, nullptr},
    {kFmtAVI,
     {kFramesAndSound, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
     {{{kFramesAndSound, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"}, kNone}},
     AVIInfo, nullptr, kPaletteOr15Or24, AVIMovieBpp},
    {kFmtHAV,
     {kFramesAndSound, ".hav", "HAV", "HAV, High quality Audio Video"},
     {{{kFramesAndSound, ".hav", "HAV", "HAV, High quality Audio Video"}, kNone}},
     HAVInfo, nullptr, {8, 16, 16, 24, 24, 24}, nullptr},
    {kFmtJPEG,
     {kStill, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"},
     {{{kStill, ".jpg", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"}, kNone}},
     JPGInfo, JPGLoad, kAlways24, nullptr},
    {kFmtPNG,
     {kStill, ".png", "PNG", "PNG, Portable Network Graphics"},
     {{{kStill, ".png", "PNG", "PNG, Portable Network Graphics"}, kNone}},
     PNGInfo, AtStoredSize<PNGLoad>, kPaletteOr24, nullptr},
    {kFmtTIFF,
     {kStill, ".tif.tim.tiff", "TIFF", "TIFF, Tagged Image File Format"},
     {{{kStill, ".tif", "TIFF", "TIFF, Tagged Image File Format"}, kNone}},
     TIFInfo, AtStoredSize<TIFLoad>, kPaletteOr24, nullptr},
    {kFmtMPEG,
     {kFrames, ".mpg.mpeg.m1v.mpe", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
     {{{kFrames, ".mpg", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
       {kFrames, ".m2v", "MPEG-2", "MPEG-2, Moving Pictures Expert Group"}}},
     MPGInfo, nullptr, kAlways24, nullptr},
    {kFmtWAV,
     {kSoundFile, ".wav", "WAV", "WAV, Windows Wave Sound"},
     {{{kSoundFile, ".wav", "WAV", "WAV, Windows Wave Sound"}, kNone}},
     WAVInfo, nullptr, {0, 0, 0, 0, 0, 0}, nullptr},
    {kFmtSGI,
     {kStill, ".rgb.rgba.bw.sgi.iris", "RGB", "RGB, SGI Image File Format"},
     {{{kStill, ".rgb", "RGB", "RGB, SGI Image File Format"}, kNone}},
     SGIInfo, AtStoredSize<SGILoad>, kAlways24, nullptr},
    {kFmtSUN,
     {kStill, ".ras.sun", "RAS", "RAS, Sun Raster Image"},
     {{{kStill, ".ras", "RAS", "RAS, Sun Raster Image"}, kNone}},
     SUNInfo, AtStoredSize<SUNLoad>, kPaletteOr24, nullptr},
    {kFmtPNM,
     {kStill, ".pnm.ppm.pgm.rpnm.rppm.rpgm.pbm.pxm", "PNM", "PNM, Portable Image"},
     {{{kStill, ".ppm", "PPM", "PPM, Portable PixelMap"}, kNone}},
     PNMInfo, AtStoredSize<PNMLoad>, kAlways24, nullptr},
    {kFmtBAY,
     {kStill, ".bay", "BAY", "BAY, TZM/TZ Bayer Image"},
     {{kNone, kNone}},
     BAYInfo, AtStoredSize<BAYLoad>, kNoSaveDepths, nullptr},
    Lavf(kFmtMP4, ".mp4.m4v", "MP4", "MP4, MPEG-4 file format"),
    Lavf(kFmtMOV, ".mov", "MOV", "MOV, QuickTime Movie"),
    Lavf(kFmtMKV, ".mkv", "MKV", "MKV, Matroska"),
    Lavf(kFmtWEBM, ".webm", "WebM", "WebM, VP9 or AV1 for the web"),
    Lavf(kFmtWEBP, ".webp", "WebP", "WebP, animated WebP"),
    Lavf(kFmtAPNG, ".apng", "APNG", "APNG, Animated Portable Network Graphics"),
};

constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kFormats); ++i)
    if (kFormats[i].id != int32_t(i) + 1) return false;
  return true;
}
static_assert(InIdOrder() && std::size(kFormats) == size_t(kFmtAPNG));

constexpr const FormatRecord& Record(int32_t id) { return kFormats[id - 1]; }

// Extensions are matched as substrings, the reader rows first: the order
// decides which format a partial extension names (".b" is BMP's).
constexpr int32_t kReaderOrder[] = {
    kFmtHAV, kFmtGIF, kFmtBMP, kFmtFLC,  kFmtSUN,  kFmtSGI,  kFmtPNM, kFmtPCX,
    kFmtPNG, kFmtAVI, kFmtWAV, kFmtJPEG, kFmtTIFF, kFmtMPEG, kFmtTGA, kFmtBAY,
};
// Then the writer rows, in the order kiv formats lists them.
constexpr int32_t kWriterOrder[] = {
    kFmtAVI, kFmtBMP, kFmtFLC, kFmtHAV, kFmtJPEG, kFmtPCX, kFmtPNG, kFmtTGA, kFmtMPEG, kFmtWAV,
    kFmtSGI, kFmtSUN, kFmtPNM, kFmtTIFF, kFmtMP4, kFmtMOV, kFmtMKV, kFmtWEBM, kFmtGIF, kFmtWEBP,
    kFmtAPNG,
};

constexpr QFFLoad RowOf(int32_t id, const FormatName& n) {
  return {id, n.flags, n.extensions, n.name, n.description};
}

constexpr std::array<QFFLoad, kFormatRows> ReaderRows() {
  std::array<QFFLoad, kFormatRows> rows{};
  size_t n = 0;
  for (int32_t id : kReaderOrder) rows[n++] = RowOf(id, Record(id).read);
  return rows;
}

constexpr std::array<QFFSave, kWriterRows> WriterRows() {
  std::array<QFFSave, kWriterRows> rows{};
  size_t n = 0;
  for (int32_t id : kWriterOrder)
    for (const FormatName& w : Record(id).written)
      if (w.name) rows[n++] = RowOf(id, w);
  return rows;
}

constexpr size_t CountRows() {
  size_t readers = 0, writers = 0;
  for (const FormatRecord& r : kFormats) {
    readers += r.read.name != nullptr;
    for (const FormatName& w : r.written) writers += w.name != nullptr;
  }
  return readers == kFormatRows && writers == kWriterRows && std::size(kReaderOrder) == kFormatRows
             ? 1
             : 0;
}
static_assert(CountRows() == 1, "every named row is in its table exactly once");

}  // namespace

constexpr std::array<QFFLoad, kFormatRows> kReaderTable = ReaderRows();
constexpr std::array<QFFSave, kWriterRows> kWriterTable = WriterRows();

const FormatRecord* FormatFor(int32_t id) {
  return id >= 1 && id <= int32_t(std::size(kFormats)) ? &Record(id) : nullptr;
}

InfoRoutine FFInfoRoutine(int32_t id) {
  const FormatRecord* r = FormatFor(id);
  return r ? r->info : nullptr;
}

LoadRoutine ImgLoadRoutine(int32_t id) {
  const FormatRecord* r = FormatFor(id);
  return r ? r->load : nullptr;
}

}  // namespace kiv
