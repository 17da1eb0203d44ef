// One record per file format: its names, what reads, describes and writes
// it, and the depths it stores. The reader and writer tables, the type by
// extension, the routine lookups and the movie writers are all views of
// these records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/save_depth.h"

namespace kiv {

// Stored depth for a picture of 8, 15, 16, 24, 32 and other bits (the
// slots of ImgDepthSlot_).
using SaveDepths = std::array<int32_t, 6>;
// A format with no stored depths of its own (not written, or asked through
// its depth query).
inline constexpr SaveDepths kNoSaveDepths = {kNotSet, kNotSet, kNotSet, kNotSet, kNotSet, kNotSet};

// How a format is listed: flags of the row, its extensions (each with its
// leading dot), its short name and description.
struct FormatName {
  int32_t flags;
  const char* extensions;
  const char* name;
  const char* description;
};

// Bytes a file of the format has at an offset from its start; a RIFF form
// also starts with "RIFF". Empty bytes: no signature.
struct Signature {
  size_t at;
  std::string_view bytes;
  bool riff;
};

// For a format without a signature: whether the first bytes of a file make
// a plausible header.
using PlausibleHead = bool (*)(std::span<const uint8_t> head);

struct FormatRecord {
  int32_t id;
  FormatName read;                    // name null: never read
  std::array<FormatName, 2> written;  // up to two writer rows; name null: none
  InfoRoutine info;                   // null: cannot be described
  LoadRoutine load;                   // null: not read as a still picture
  SaveDepths save;
  DepthQuery depth;                   // a movie writer's own depth answer, or null
  std::array<Signature, 4> signatures;
  PlausibleHead plausible;            // tried after every signature, or null
  MovieFormat movie{};                // the movie writer; make null: none
};

// The record of a format id, or null.
const FormatRecord* FormatFor(int32_t id);

}  // namespace kiv
