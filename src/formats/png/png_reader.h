// PNG reader over libpng.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "image/qimg.h"
#include "platform/image_codec.h"
#include "runtime/files.h"

struct png_struct_def;
struct png_info_def;

namespace kiv {

// One PNG being read: it owns its file and libpng's structures, freed when
// it ends. libpng's callbacks find the record (its file and messages)
// through their I/O and error pointers, so it does not move.
struct QPNGFile {
  QPNGFile() = default;
  ~QPNGFile();
  QPNGFile(const QPNGFile&) = delete;
  QPNGFile& operator=(const QPNGFile&) = delete;
  // Frees libpng's structures and closes the file; the messages stay.
  void close();

  File file;
  png_struct_def* png = nullptr;
  png_info_def* info = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t channels = 0;
  int32_t bitDepth = 0;
  int32_t colourType = 0;
  int32_t interlace = 0;
  int32_t compression = 0;
  int32_t filter = 0;
  bool cutShort = false;  // the file ended under libpng's reads
  ExternMessages messages;
};

// Opens the file, checks the signature, creates the libpng structures and
// reads the header into a fresh record.
void PNGOpen_(QPNGFile& png, const std::string& path);

void PNGInfo(const std::string& path, QFFInfo& info);
// Loads an 8-bit (grey or palette) or a 24-bit (colour, alpha removed)
// image; 16-bit samples are rounded to the nearest 8-bit level.
void PNGLoad(const std::string& path, Qimg& img);

}  // namespace kiv
