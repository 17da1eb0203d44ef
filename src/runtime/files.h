// Tracked files. Every file the library opens is entered in one process-wide
// table of 64 entries, so that the monitor can close what a failing routine
// opened. Ids start at 1 and are never reused. File errors name the file
// and give the operating system's reason as the error's detail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/not_set.h"

namespace kiv {

constexpr int kMaxFileEntries = 64;

// Open-mode bits.
enum : int32_t {
  kModeRead = 1,    // binary: read only
  kModeWrite = 2,   // binary: write only (when the read bit is clear)
  kModeCreate = 4,  // create, or truncate an existing file
  kModeAppend = 8,  // open an existing file at its end
};

// Binary files. Operations on an id that is not open do nothing.
int32_t FOpen(int32_t& id, std::string_view name, int32_t mode);
int32_t FRead(int32_t id, void* buffer, int64_t count);
void FReadSome(int32_t id, void* buffer, int64_t count, int64_t& got);
int32_t FWrite(int32_t id, const void* buffer, int64_t count);
int32_t FSeek(int32_t id, int64_t position);
int32_t FSize(int32_t id);  // NOT_SET for an unknown id; capped at INT32_MAX
int32_t FPos(int32_t id);   // NOT_SET for an unknown id; capped at INT32_MAX
int64_t FSize64(int32_t id);  // -1 for an unknown id
int64_t FPos64(int32_t id);   // -1 for an unknown id
void FClose(int32_t id);
int32_t FDelete(std::string_view name);
int FileCount();
// A mark for the files opened from now on (the next id: ids only grow).
int32_t FileMark();
// Closes every file opened since mark was taken, newest first.
void FileCloseTo(int32_t mark);
std::string LastFName();
// Messages name files whose path starts with prefix as shown + the rest:
// the movie's temporary file is shown under its target's name. An empty
// prefix ends it.
void FileShowAs(std::string_view prefix, std::string_view shown);
// The name messages show for a path, for writers whose own library writes
// the file.
std::string FileShownName(std::string_view name);
// errno of the last close that failed to flush, if it was of name; 0
// otherwise.
int FileCloseError(std::string_view name);
void FileCloseErrorClear();
// Why a stat mode is not a regular file: "Is a directory", "is a device".
std::string NotRegularReason(unsigned mode);
// Puts back a last file name, for callers whose own opens must not change
// what an error message quotes (the diagnostic trace).
void LastFNameRestore(std::string name);

// Text files, written line by line with CR LF line ends.
int32_t TxtOpen(int32_t& id, std::string_view name, int32_t mode);
int32_t TxtWrite(int32_t id, std::string_view line);
void TxtClose(int32_t id);

}  // namespace kiv
