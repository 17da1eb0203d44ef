#include "formats/registry.h"

#include <cctype>
#include <cstddef>
#include <cstring>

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
#include "formats/lavf/lavf_writer.h"
#include "formats/mpeg/mpeg_info.h"
#include "formats/mpeg/mpeg_writer.h"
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

// PCX, PNM and TGA have no signature: plausible headers, each refusing
// what another's accepts.

// ZSoft's manufacturer byte, a known version, RLE or none, and a sample
// width a PCX can have.
bool LooksLikePcx(std::span<const uint8_t> h) {
  return h.size() >= 4 && h[0] == 0x0A && (h[1] <= 5 && h[1] != 1) && h[2] <= 1 &&
         (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}

// "P1" to "P6" and the white space before the width.
bool LooksLikePnm(std::span<const uint8_t> h) {
  return h.size() >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2]);
}

// A colour-map flag of 0 or 1, a known image type, a pixel depth TGA uses
// and a picture that is not empty.
bool LooksLikeTga(std::span<const uint8_t> h) {
  if (h.size() < 18 || h[1] > 1) return false;
  uint8_t type = h[2] & ~8;
  uint8_t depth = h[16];
  bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  bool mapped = type == 1;
  if (type < 1 || type > 3 || !depthOk || mapped != (h[1] == 1)) return false;
  return (h[12] | h[13]) != 0 && (h[14] | h[15]) != 0;
}

using namespace std::string_view_literals;

constexpr std::array<Signature, 4> Signs(std::string_view a, std::string_view b = {},
                                         std::string_view c = {}, std::string_view d = {}) {
  return {{{0, a, false}, {0, b, false}, {0, c, false}, {0, d, false}}};
}
constexpr std::array<Signature, 4> SignAt(size_t at, std::string_view a, std::string_view b = {}) {
  return {{{at, a, false}, {at, b, false}, {}, {}}};
}
constexpr std::array<Signature, 4> RiffForm(std::string_view form) {
  return {{{8, form, true}, {}, {}, {}}};
}
constexpr std::array<Signature, 4> kNoSignature = {};

// Written through libavformat: described by it, never read as frames.
template <int32_t id>
constexpr FormatRecord Lavf(const char* extensions, const char* name, const char* description,
                            std::array<Signature, 4> signatures, bool holdsSound) {
  return {id,        kNone,   {{{kFrames, extensions, name, description}, kNone}}, LavfInfo, nullptr,
          kAlways24, nullptr, signatures,                                        nullptr,
          {id, holdsSound, MakeLavfWriter<id>}};
}

template <class Writer>
std::unique_ptr<MovieWriter> Make(const WriterPresets& presets) {
  return std::make_unique<Writer>(presets);
}

// In id order, so that a record is found by its id.
constexpr FormatRecord kFormats[] = {
    {kFmtTGA,
     {kStill, ".tga.pix.bpx.vda.icb.vst", "TGA", "TGA, Truevision Targa"},
     {{{kStill, ".tga", "TGA", "TGA, Truevision Targa"}, kNone}},
     TGAInfo, AtStoredSize<TGALoad_>, kPaletteOr15Or24, nullptr, kNoSignature, LooksLikeTga},
    {kFmtPCX,
     {kStill, ".pcx.pcc.dcx", "PCX", "PCX, Zsoft Paintbrush"},
     {{{kStill, ".pcx", "PCX", "PCX, Zsoft Paintbrush"}, kNone}},
     PCXInfo, AtStoredSize<PCXLoad_>, kPaletteOr24, nullptr, kNoSignature, LooksLikePcx},
    {kFmtBMP,
     {kStill, ".dib.bmp.rle", "BMP", "BMP, Windows Device Independent Bitmap"},
     {{{kStill, ".bmp", "BMP", "BMP, Windows Bitmap"},
       {kStill, ".dib", "DIB", "DIB, Windows Device Independent Bitmap"}}},
     BMPInfo, AtStoredSize<DIBLoad_>, kPaletteOr15Or24, nullptr, Signs("BM"sv, "BA"sv), nullptr},
    // The depth a GIF is written at depends on the palette setting.
    {kFmtGIF,
     {kStill | kFrames, ".gif.giff", "GIF", "GIF, Graphics Interchange Format"},
     {{{kFrames, ".gif", "GIF", "GIF, animated Graphics Interchange Format"}, kNone}},
     GIFInfo, AtStoredSize<GIFLoad>, kNoSaveDepths, GIFMovieBpp, Signs("GIF87a"sv, "GIF89a"sv), nullptr,
     {kFmtGIF, false, MakeGifWriter}},
    {kFmtFLC,
     {kFrames, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"},
     {{{kFrames, ".fli.flc", "FLIC", "FLIC/FLIC-Pro, Autodesk"}, kNone}},
     FLCInfo, nullptr, {8, 8, 8, 8, 8, 8}, nullptr, SignAt(4, "\x11\xAF"sv, "\x12\xAF"sv), nullptr,
     {kFmtFLC, false, Make<FlcWriter>}},
    {kFmtAVI,
     {kFramesAndSound, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"},
     {{{kFramesAndSound, ".avi", "AVI", "AVI, Windows Audio Video Interleaved"}, kNone}},
     AVIInfo, nullptr, kPaletteOr15Or24, AVIMovieBpp, RiffForm("AVI "sv), nullptr,
     {kFmtAVI, true, MakeAviWriter}},
    {kFmtHAV,
     {kFramesAndSound, ".hav", "HAV", "HAV, High quality Audio Video"},
     {{{kFramesAndSound, ".hav", "HAV", "HAV, High quality Audio Video"}, kNone}},
     HAVInfo, nullptr, {8, 16, 16, 24, 24, 24}, nullptr, Signs("HAV\x1A"sv), nullptr,
     {kFmtHAV, true, MakeHavWriter}},
    {kFmtJPEG,
     {kStill, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"},
     {{{kStill, ".jpg", "JPEG", "JPEG-JFIF, Joint Photographic Expert Group"}, kNone}},
     JPGInfo, JPGLoad, kAlways24, nullptr, Signs("\xFF\xD8\xFF"sv), nullptr},
    {kFmtPNG,
     {kStill, ".png", "PNG", "PNG, Portable Network Graphics"},
     {{{kStill, ".png", "PNG", "PNG, Portable Network Graphics"}, kNone}},
     PNGInfo, AtStoredSize<PNGLoad>, kPaletteOr24, nullptr, Signs("\x89PNG\r\n\x1A\n"sv), nullptr},
    {kFmtTIFF,
     {kStill, ".tif.tim.tiff", "TIFF", "TIFF, Tagged Image File Format"},
     {{{kStill, ".tif", "TIFF", "TIFF, Tagged Image File Format"}, kNone}},
     TIFInfo, AtStoredSize<TIFLoad>, kPaletteOr24, nullptr,
     Signs("II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv), nullptr},  // classic and BigTIFF,
    {kFmtMPEG,
     {kFrames, ".mpg.mpeg.m1v.mpe", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
     {{{kFrames, ".mpg", "MPEG-1", "MPEG-1, Moving Pictures Expert Group"},
       {kFrames, ".m2v", "MPEG-2", "MPEG-2, Moving Pictures Expert Group"}}},
     MPGInfo, nullptr, kAlways24, nullptr, Signs("\0\0\x01\xBA"sv, "\0\0\x01\xB3"sv), nullptr,
     {kFmtMPEG, true, Make<MpegWriter>}},
    {kFmtWAV,
     {kSoundFile, ".wav", "WAV", "WAV, Windows Wave Sound"},
     {{{kSoundFile, ".wav", "WAV", "WAV, Windows Wave Sound"}, kNone}},
     WAVInfo, nullptr, {0, 0, 0, 0, 0, 0}, nullptr, RiffForm("WAVE"sv), nullptr},
    {kFmtSGI,
     {kStill, ".rgb.rgba.bw.sgi.iris", "RGB", "RGB, SGI Image File Format"},
     {{{kStill, ".rgb", "RGB", "RGB, SGI Image File Format"}, kNone}},
     SGIInfo, AtStoredSize<SGILoad>, kAlways24, nullptr, Signs("\x01\xDA"sv), nullptr},
    {kFmtSUN,
     {kStill, ".ras.sun", "RAS", "RAS, Sun Raster Image"},
     {{{kStill, ".ras", "RAS", "RAS, Sun Raster Image"}, kNone}},
     SUNInfo, AtStoredSize<SUNLoad>, kPaletteOr24, nullptr, Signs("\x59\xA6\x6A\x95"sv), nullptr},
    {kFmtPNM,
     {kStill, ".pnm.ppm.pgm.rpnm.rppm.rpgm.pbm.pxm", "PNM", "PNM, Portable Image"},
     {{{kStill, ".ppm", "PPM", "PPM, Portable PixelMap"}, kNone}},
     PNMInfo, AtStoredSize<PNMLoad>, kAlways24, nullptr, kNoSignature, LooksLikePnm},
    {kFmtBAY,
     {kStill, ".bay", "BAY", "BAY, TZM/TZ Bayer Image"},
     {{kNone, kNone}},
     BAYInfo, AtStoredSize<BAYLoad>, kNoSaveDepths, nullptr, kNoSignature, nullptr},
    Lavf<kFmtMP4>(".mp4.m4v", "MP4", "MP4, MPEG-4 file format", SignAt(4, "ftyp"sv), true),
    Lavf<kFmtMOV>(".mov", "MOV", "MOV, QuickTime Movie", SignAt(4, "ftypqt  "sv), true),
    // EBML: Matroska and WebM alike.
    Lavf<kFmtMKV>(".mkv", "MKV", "MKV, Matroska", Signs("\x1A\x45\xDF\xA3"sv), true),
    Lavf<kFmtWEBM>(".webm", "WebM", "WebM, VP9 or AV1 for the web", kNoSignature, true),
    Lavf<kFmtWEBP>(".webp", "WebP", "WebP, animated WebP", RiffForm("WEBP"sv), false),
    Lavf<kFmtAPNG>(".apng", "APNG", "APNG, Animated Portable Network Graphics", kNoSignature, false),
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

const MovieFormat* MovieFormatFor(int32_t type) {
  const FormatRecord* record = FormatFor(type);
  return record && record->movie.make ? &record->movie : nullptr;
}

int32_t FFTypeOfHead(const uint8_t* head, size_t size) {
  const std::span<const uint8_t> h(head, size);
  auto matches = [&](size_t at, std::string_view bytes) {
    return size >= at + bytes.size() && std::memcmp(head + at, bytes.data(), bytes.size()) == 0;
  };
  // The longest signature that fits, so that none shadows a longer one of
  // another format (MP4's "ftyp" and QuickTime's "ftypqt  ").
  int32_t type = kNotSet;
  size_t longest = 0;
  for (const FormatRecord& r : kFormats)
    for (const Signature& s : r.signatures) {
      const size_t length = s.bytes.size() + (s.riff ? 4 : 0);
      if (s.bytes.empty() || length <= longest) continue;
      if ((!s.riff || matches(0, "RIFF"sv)) && matches(s.at, s.bytes)) type = r.id, longest = length;
    }
  if (type != kNotSet) return type;
  for (const FormatRecord& r : kFormats)
    if (r.plausible && r.plausible(h)) return r.id;
  return kNotSet;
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
