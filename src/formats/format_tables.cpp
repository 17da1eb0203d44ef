#include "formats/format_tables.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/format_ids.h"
#include "runtime/paths.h"
#include "runtime/not_set.h"

namespace kiv {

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
