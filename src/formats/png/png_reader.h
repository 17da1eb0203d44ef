// PNG reader over libpng.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"

struct png_struct_def;
struct png_info_def;

namespace kiv {

// One PNG being read. libpng's read function finds the record through its
// I/O pointer, so the record must not move while it is open.
struct QPNGFile {
  int32_t file;  // tracked file id
  png_struct_def* png;
  png_info_def* info;
  uint32_t width;
  uint32_t height;
  int32_t channels;
  int32_t bitDepth;
  int32_t colourType;
  int32_t interlace;
  int32_t compression;
  int32_t filter;
  bool cutShort;  // the file ended under libpng's reads
};

// Opens the file, checks the signature, creates the libpng structures and
// reads the header. On failure the caller still closes the record.
void PNGOpen_(QPNGFile& png, const std::string& path);
// Releases the libpng structures, closes the file and clears the record.
void PNGClose_(QPNGFile& png);

void PNGInfo(const std::string& path, QFFInfo& info);
// Loads an 8-bit (grey or palette) or a 24-bit (colour, alpha removed)
// image; 16-bit samples are rounded to the nearest 8-bit level.
void PNGLoad(const std::string& path, Qimg& img);

}  // namespace kiv
