// Tracked files. Every file the library opens is entered in one process-wide
// table, so that the leak report can count what is left open and a thread
// holds at most 64 files at a time. Files are owned by File, which closes
// them on every path; the F* functions are the operations on its id. Ids
// start at 1 and are never reused. File errors name the file and give the
// operating system's reason as the error's detail; reading, writing or
// seeking an id that is not open is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/not_set.h"

namespace kiv {

constexpr int kMaxFileEntries = 64;  // per thread

// Open-mode bits.
enum : int32_t {
  kModeRead = 1,    // binary: read only
  kModeWrite = 2,   // binary: write only (when the read bit is clear)
  kModeCreate = 4,  // create, or truncate an existing file
  kModeAppend = 8,  // open an existing file at its end
};

// Operations on the id of an open File.
int32_t FRead(int32_t id, void* buffer, int64_t count);
void FReadSome(int32_t id, void* buffer, int64_t count, int64_t& got);
int32_t FWrite(int32_t id, const void* buffer, int64_t count);
int32_t FSeek(int32_t id, int64_t position);
int32_t FSize(int32_t id);  // NOT_SET for an unknown id; capped at INT32_MAX
int32_t FPos(int32_t id);   // NOT_SET for an unknown id; capped at INT32_MAX
int64_t FSize64(int32_t id);  // -1 for an unknown id
int64_t FPos64(int32_t id);   // -1 for an unknown id
int32_t FDelete(std::string_view name);
int FileCount();
// Closes every open file of every thread (the leak report).
void FileCloseAll();
std::string LastFName();
// Messages name files whose path starts with prefix as shown + the rest:
// the movie's temporary file is shown under its target's name. An empty
// prefix ends it.
void FileShowAs(std::string_view prefix, std::string_view shown);
// The name messages use for name (see FileShowAs), for writers that open
// files through a C library of their own.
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

// An open binary file, closed when the object ends. Operations raise like
// the F* functions.
class File {
 public:
  File() = default;
  File(std::string_view name, int32_t mode) { open(name, mode); }
  File(File&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes what is open, then opens name (raises on failure).
  void open(std::string_view name, int32_t mode);
  // A close that could not flush leaves the warning kWrnFileClose.
  void close();
  bool isOpen() const { return id_ > 0; }
  int32_t id() const { return id_; }

  void read(void* buffer, int64_t count) { FRead(id_, buffer, count); }
  int64_t readSome(void* buffer, int64_t count) {
    int64_t got = 0;
    FReadSome(id_, buffer, count, got);
    return got;
  }
  void write(const void* buffer, int64_t count) { FWrite(id_, buffer, count); }
  void seek(int64_t position) { FSeek(id_, position); }
  int64_t size() const { return FSize64(id_); }
  int64_t pos() const { return FPos64(id_); }

 private:
  int32_t id_ = 0;
};

// Text files, written line by line with CR LF line ends.
int32_t TxtOpen(int32_t& id, std::string_view name, int32_t mode);
int32_t TxtWrite(int32_t id, std::string_view line);
void TxtClose(int32_t id);

}  // namespace kiv
