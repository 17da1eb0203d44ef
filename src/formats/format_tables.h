// The reader and writer extension tables and type detection by extension.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {

// Capability bits of a table row.
enum : int32_t {
  kFlagSingle = 1,    // single-picture format
  kFlagMulti = 2,     // holds several frames
  kFlagSoundFile = 4, // the sound file format
  kFlagPictures = 8,  // holds pictures
  kFlagSound = 16,    // holds sound
};

struct QFFLoad {
  int32_t type;
  int32_t flags;
  const char* extensions;  // each with its leading dot, one after another
  const char* name;
  const char* description;
};
using QFFSave = QFFLoad;

constexpr int kFormatRows = 16;
constexpr int kWriterRows = kFormatRows + 7;
// Views of the format records (formats/registry.h), in search order.
extern const std::array<QFFLoad, kFormatRows> kReaderTable;
extern const std::array<QFFSave, kWriterRows> kWriterTable;

// Format id by extension: the lower-cased extension is looked up as a
// substring of the reader rows, then the writer rows. kNotSet when none.
int32_t FFType(std::string_view fileName);

// Bytes FFTypeOfHead looks at.
constexpr size_t kSignatureBytes = 32;
// Format id by the signature at the start of a file (its first
// kSignatureBytes bytes or fewer); TGA, which has none, by a plausible
// header, last. kNotSet when nothing fits.
int32_t FFTypeOfHead(const uint8_t* head, size_t size);

}  // namespace kiv
