// File information: FFInfo asks one format's information routine,
// UniInfo identifies a file with a fallback over every reader.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ff_info.h"

namespace kiv {

// Kinds of file (QUniInfo.kind).
enum : int32_t {
  kKindNothing = 0,
  kKindPicture = 1,
  kKindSequence = 2,
  kKindMovie = 3,
  kKindSound = 4,
};

using InfoRoutine = void (*)(const std::string& path, QFFInfo& info);

// The information routine of a format id, or null when the library has
// none for it.
InfoRoutine FFInfoRoutine(int32_t id);

// Fills info through the routine of id (FFType of the name when kNotSet);
// raises 11002 for an id without a routine.
void FFInfo(const std::string& fileName, int32_t id, QFFInfo& info);
// The format the first bytes of the file name by their signature
// (FFTypeOfHead); kNotSet when none fits or the file cannot be read.
int32_t FFTypeByContent(const std::string& fileName);
// Never raises. A name without an extension, or with one no format
// claims, is typed by its content; when the named format cannot read the
// file, the format of its signature and then every reader are tried.
// False (with warning 5002) when neither extension nor content name a
// format; a file that no reader recognises (a missing one included)
// gives true with neither video nor audio present.
bool UniInfo(const std::string& fileName, QUniInfo& info);
int32_t FFKind(int32_t id, int32_t frames);

}  // namespace kiv
