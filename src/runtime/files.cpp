#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "runtime/fault_injection.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

struct FileEntry {
  int32_t id;
  bool text;
  FILE* file;
};

struct FileTable {
  FileEntry entries[kMaxFileEntries];
  int count = 0;
  int32_t nextId = 1;
  std::string lastName;
};

// Never destroyed, so that the leak report at unload can use it.
FileTable& T() {
  static FileTable* table = new FileTable;
  return *table;
}

FILE* Find(int32_t id) {
  FileTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].id == id) return t.entries[i].file;
  return nullptr;
}

// Opens name with open(2) flags and wraps it in a buffered stream; the
// table must have room for it.
FILE* OpenStream(std::string_view name, int flags, const char* streamMode) {
  if (T().count >= kMaxFileEntries || FaultFOpen()) return nullptr;
  std::string path = NativePath(name);
  struct stat st {};
  // Only regular files: a directory, device or pipe (which could block the
  // open) is refused before it is opened.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, streamMode);
  if (!f) ::close(fd);
  return f;
}

void Register(int32_t& id, bool text, FILE* f) {
  FileTable& t = T();
  id = t.nextId++;
  t.entries[t.count++] = FileEntry{id, text, f};
}

void CloseEntry(int32_t id) {
  WrnClear();
  FileTable& t = T();
  for (int i = 0; i < t.count; ++i) {
    if (t.entries[i].id != id) continue;
    if (std::fclose(t.entries[i].file) != 0) WrnSet(kWrnFileClose);
    t.count -= 1;
    t.entries[i] = t.entries[t.count];
    return;
  }
}

// Access flags from the read/write bits: read only, write only, or both.
int AccessFlags(int32_t mode, const char*& streamMode) {
  if (mode & kModeRead) {
    streamMode = "rb";
    return O_RDONLY;
  }
  if (mode & kModeWrite) {
    streamMode = "wb";
    return O_WRONLY;
  }
  streamMode = "r+b";
  return O_RDWR;
}

}  // namespace

int32_t FOpen(int32_t& id, std::string_view name, int32_t mode) {
  MonName context("FOpen", name);
  T().lastName = std::string(name);
  id = kNotSet;
  const char* streamMode = "rb";
  int access = AccessFlags(mode, streamMode);
  int32_t code = 0;
  FILE* f = nullptr;
  if (mode & kModeCreate) {
    // A create must be able to write, whatever the access bits say.
    if (access == O_RDONLY) access = O_RDWR, streamMode = "r+b";
    f = OpenStream(name, access | O_CREAT | O_TRUNC, streamMode);
    if (!f) code = kErrFileCreate;
  } else if (mode & kModeAppend) {
    if (access == O_RDONLY) access = O_RDWR, streamMode = "r+b";
    f = OpenStream(name, access, streamMode);
    if (!f) {
      code = kErrFileAppend;
    } else if (std::fseek(f, 0, SEEK_END) != 0) {
      std::fclose(f);
      f = nullptr;
      code = kErrFileSeek;
    }
  } else {
    f = OpenStream(name, access, streamMode);
    if (!f) code = kErrFileOpen;
  }
  if (f) Register(id, false, f);
  ErrRaise(code);
  return code;
}

int32_t FRead(int32_t id, void* buffer, int64_t count) {
  MonName context("FRead");
  FILE* f = Find(id);
  if (!f || count <= 0) return 0;
  int32_t code = std::fread(buffer, 1, static_cast<size_t>(count), f) ==
                         static_cast<size_t>(count)
                     ? 0
                     : kErrFileRead;
  ErrRaise(code);
  return code;
}

void FReadSome(int32_t id, void* buffer, int64_t count, int64_t& got) {
  got = 0;
  FILE* f = Find(id);
  if (!f || count <= 0) return;
  got = static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), f));
}

int32_t FWrite(int32_t id, const void* buffer, int64_t count) {
  MonName context("FWrite");
  FILE* f = Find(id);
  if (!f || count <= 0) return 0;
  int32_t code = std::fwrite(buffer, 1, static_cast<size_t>(count), f) ==
                         static_cast<size_t>(count)
                     ? 0
                     : kErrFileWrite;
  ErrRaise(code);
  return code;
}

int32_t FSeek(int32_t id, int64_t position) {
  MonName context("FSeek");
  FILE* f = Find(id);
  if (!f) return 0;
  int32_t code = position >= 0 && ::fseeko(f, position, SEEK_SET) == 0
                     ? 0
                     : kErrFileSeek;
  ErrRaise(code);
  return code;
}

int64_t FSize64(int32_t id) {
  FILE* f = Find(id);
  if (!f) return -1;
  std::fflush(f);
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return st.st_size;
}

int64_t FPos64(int32_t id) {
  FILE* f = Find(id);
  return f ? ::ftello(f) : -1;
}

int32_t FSize(int32_t id) {
  if (!Find(id)) return kNotSet;
  int64_t size = FSize64(id);
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t FPos(int32_t id) {
  if (!Find(id)) return kNotSet;
  int64_t pos = FPos64(id);
  return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos);
}

void FClose(int32_t id) {
  MonName context("FClose");
  CloseEntry(id);
}

int32_t FDelete(std::string_view name) {
  MonName context("FDelete", name);
  T().lastName = std::string(name);
  std::string path = NativePath(name);
  struct stat st {};
  int32_t code = 0;
  if (::lstat(path.c_str(), &st) == 0) {
    // Clear read-only first, like the archive-only attribute on Windows.
    if (S_ISREG(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) code = kErrFileDelete;
  }
  ErrRaise(code);
  return code;
}

int FileCount() { return T().count; }

int32_t FileMark() { return T().nextId; }

void FileCloseTo(int32_t mark) {
  FileTable& t = T();
  for (int i = t.count - 1; i >= 0; --i) {
    const FileEntry& e = t.entries[i];
    if (e.id < mark) continue;
    if (e.text)
      TxtClose(e.id);
    else
      FClose(e.id);
    i = t.count;
  }
}

std::string LastFName() { return T().lastName; }

int32_t TxtOpen(int32_t& id, std::string_view name, int32_t mode) {
  MonName context("TxtOpen");
  T().lastName = std::string(name);
  id = kNotSet;
  int32_t code = 0;
  FILE* f = nullptr;
  if (mode & kModeCreate) {
    f = OpenStream(name, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    if (!f) code = kErrFileCreate;
  } else if (mode & kModeAppend) {
    f = OpenStream(name, O_WRONLY | O_APPEND, "ab");
    if (!f) code = kErrFileAppend;
  } else {
    f = OpenStream(name, O_RDONLY, "rb");
    if (!f) code = kErrFileOpen;
  }
  if (f) Register(id, true, f);
  ErrRaise(code);
  return code;
}

int32_t TxtWrite(int32_t id, std::string_view line) {
  MonName context("TxtWrite");
  FILE* f = Find(id);
  if (!f) return 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
            std::fwrite("\r\n", 1, 2, f) == 2;
  int32_t code = ok ? 0 : kErrFileWrite;
  ErrRaise(code);
  return code;
}

void TxtClose(int32_t id) {
  MonName context("TxtClose");
  CloseEntry(id);
}

}  // namespace kiv
