#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/paths.h"
#include "runtime/context.h"
#include "runtime/fault_injection.h"
#include "runtime/thread_state.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int kTableSize = 1024;

struct FileEntry {
  int32_t id;
  bool text;
  int32_t thread;  // the opening thread's number
  FILE* file;
  std::string name;  // as messages show it
};

// Open files of every thread. A stream is used only by the thread that
// works with its id; the lock guards the table itself.
struct FileTable {
  std::mutex lock;
  FileEntry entries[kTableSize];
  int count = 0;
  int32_t nextId = 1;
};

// What messages about the calling thread's last file operation quote.
struct FileMessages {
  std::string lastName;
  std::string closeFailedName;
  int closeFailedErrno = 0;
};

// Never destroyed, so that the leak report at unload can use it.
FileTable& T() {
  static FileTable* table = new FileTable;
  return *table;
}

FileMessages& Msg() { return ThreadState<FileMessages>::Get(); }

// Expects the table's lock to be held.
int IndexOf(int32_t id) {
  FileTable& t = T();
  for (int i = 0; i < t.count; ++i)
    if (t.entries[i].id == id) return i;
  return -1;
}

FILE* Stream(int32_t id) {
  std::lock_guard<std::mutex> lock(T().lock);
  int i = IndexOf(id);
  return i < 0 ? nullptr : T().entries[i].file;
}

bool IsOpen(int32_t id) { return Stream(id) != nullptr; }

std::string Shown(std::string_view name) { return Ctx().shownName(name); }

// "name: reason" for messages about an open file.
std::string About(int32_t id, std::string_view reason) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(T().lock);
    int i = IndexOf(id);
    if (i >= 0) text = T().entries[i].name + ": ";
  }
  return text + std::string(reason);
}

// Raises code for an operation on an id that is not open.
int32_t NotOpen(int32_t code) {
  ErrRaiseWith(code, "the file is not open");
  return code;
}

int OpenOnThreadNumber() {
  FileTable& t = T();
  int32_t me = ThreadNumber();
  int held = 0;
  for (int i = 0; i < t.count; ++i) held += t.entries[i].thread == me;
  return held;
}

// Set by OpenStream when the name is a folder, device or pipe.
constexpr int kNotRegular = -1;

// Opens name with open(2) flags and wraps it in a buffered stream; the
// table must have room for it. Null with error set to errno or kNotRegular.
FILE* OpenStream(std::string_view name, int flags, const char* streamMode, int& error,
                 mode_t& kind) {
  error = EMFILE;
  {
    std::lock_guard<std::mutex> lock(T().lock);
    if (OpenOnThreadNumber() >= kMaxFileEntries || T().count >= kTableSize) return nullptr;
  }
  std::string path = NativePath(name);
  struct stat st {};
  // Only regular files: a directory, device or pipe (which could block the
  // open) is refused before it is opened.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = kNotRegular;
    kind = st.st_mode;
    return nullptr;
  }
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = kNotRegular;
    kind = st.st_mode;
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, streamMode);
  error = errno;
  if (!f) ::close(fd);
  return f;
}

// Raises code for a failed open, with the reason as the detail.
int32_t OpenFailed(int32_t code, int error, mode_t kind) {
  ErrRaiseWith(code, error == kNotRegular ? NotRegularReason(kind) : std::strerror(error));
  return code;
}

void Register(int32_t& id, bool text, FILE* f, std::string_view name) {
  std::string shown = Shown(name);
  std::lock_guard<std::mutex> lock(T().lock);
  FileTable& t = T();
  id = t.nextId++;
  t.entries[t.count++] = FileEntry{id, text, ThreadNumber(), f, std::move(shown)};
}

void CloseEntry(int32_t id) {
  WrnClear();
  FileEntry entry{};
  {
    std::lock_guard<std::mutex> lock(T().lock);
    FileTable& t = T();
    int i = IndexOf(id);
    if (i < 0) return;
    entry = std::move(t.entries[i]);
    t.count -= 1;
    if (i != t.count) t.entries[i] = std::move(t.entries[t.count]);
    t.entries[t.count] = FileEntry{};
  }
  if (std::fclose(entry.file) != 0) {
    // Buffered data that did not reach the disk: a writer asks for it.
    Msg().closeFailedName = entry.name;
    Msg().closeFailedErrno = errno;
    WrnSet(kWrnFileClose);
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

std::string NotRegularReason(unsigned mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "not a regular file";
}

namespace {

int32_t FOpen(int32_t& id, std::string_view name, int32_t mode) {
  MonName context("FOpen", name);
  Msg().lastName = std::string(name);
  id = kNotSet;
  const char* streamMode = "rb";
  int access = AccessFlags(mode, streamMode);
  int32_t code = mode & kModeCreate   ? kErrFileCreate
                 : mode & kModeAppend ? kErrFileAppend
                                      : kErrFileOpen;
  if (FaultFOpen()) {
    ErrRaise(code);
    return code;
  }
  // A create or an append must be able to write, whatever the access bits say.
  if ((mode & (kModeCreate | kModeAppend)) && access == O_RDONLY) {
    access = O_RDWR;
    streamMode = "r+b";
  }
  int flags = mode & kModeCreate ? access | O_CREAT | O_TRUNC : access;
  int error = 0;
  mode_t kind = 0;
  FILE* f = OpenStream(name, flags, streamMode, error, kind);
  if (!f) return OpenFailed(code, error, kind);
  if ((mode & kModeAppend) && !(mode & kModeCreate) && std::fseek(f, 0, SEEK_END) != 0) {
    error = errno;
    std::fclose(f);
    ErrRaiseWith(kErrFileSeek, Shown(name) + ": " + std::strerror(error));
    return kErrFileSeek;
  }
  Register(id, false, f, name);
  return 0;
}

}  // namespace

int32_t FRead(int32_t id, void* buffer, int64_t count) {
  MonName context("FRead");
  FILE* f = Stream(id);
  if (!f) return NotOpen(kErrFileRead);
  if (count <= 0) return 0;
  if (std::fread(buffer, 1, static_cast<size_t>(count), f) == static_cast<size_t>(count)) return 0;
  ErrRaiseWith(kErrFileRead,
               About(id, std::ferror(f) ? std::strerror(errno) : "unexpected end of file"));
  return kErrFileRead;
}

void FReadSome(int32_t id, void* buffer, int64_t count, int64_t& got) {
  got = 0;
  FILE* f = Stream(id);
  if (!f || count <= 0) return;
  got = static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), f));
}

int32_t FWrite(int32_t id, const void* buffer, int64_t count) {
  MonName context("FWrite");
  FILE* f = Stream(id);
  if (!f) return NotOpen(kErrFileWrite);
  if (count <= 0) return 0;
  if (std::fwrite(buffer, 1, static_cast<size_t>(count), f) == static_cast<size_t>(count)) return 0;
  ErrRaiseWith(kErrFileWrite, About(id, std::strerror(errno)));
  return kErrFileWrite;
}

int32_t FSeek(int32_t id, int64_t position) {
  MonName context("FSeek");
  FILE* f = Stream(id);
  if (!f) return NotOpen(kErrFileSeek);
  if (position < 0) {
    ErrRaiseWith(kErrFileSeek, About(id, "position before the start"));
    return kErrFileSeek;
  }
  if (::fseeko(f, position, SEEK_SET) == 0) return 0;
  // A seek first writes out what is buffered: a full disk shows here, and
  // is a failed write, not a failed seek.
  int32_t code = std::ferror(f) ? kErrFileWrite : kErrFileSeek;
  ErrRaiseWith(code, About(id, std::strerror(errno)));
  return code;
}

int64_t FSize64(int32_t id) {
  FILE* f = Stream(id);
  if (!f) return -1;
  std::fflush(f);
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0) return -1;
  return st.st_size;
}

int64_t FPos64(int32_t id) {
  FILE* f = Stream(id);
  return f ? ::ftello(f) : -1;
}

int32_t FSize(int32_t id) {
  if (!IsOpen(id)) return kNotSet;
  int64_t size = FSize64(id);
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t FPos(int32_t id) {
  if (!IsOpen(id)) return kNotSet;
  int64_t pos = FPos64(id);
  return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos);
}

int32_t FDelete(std::string_view name) {
  MonName context("FDelete", name);
  Msg().lastName = std::string(name);
  std::string path = NativePath(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    ErrRaiseWith(kErrFileDelete, std::strerror(EISDIR));
    return kErrFileDelete;
  }
  // Clear read-only first, like the archive-only attribute on Windows.
  if (S_ISREG(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  if (::unlink(path.c_str()) == 0) return 0;
  ErrRaiseWith(kErrFileDelete, std::strerror(errno));
  return kErrFileDelete;
}

int FileCount() {
  std::lock_guard<std::mutex> lock(T().lock);
  return T().count;
}

namespace {

// The newest open id, 0 when none.
int32_t NewestOpen() {
  std::lock_guard<std::mutex> lock(T().lock);
  int32_t newest = 0;
  for (int i = 0; i < T().count; ++i) newest = std::max(newest, T().entries[i].id);
  return newest;
}

}  // namespace

void FileCloseAll() {
  while (int32_t id = NewestOpen()) CloseEntry(id);
}

std::string LastFName() { return Shown(Msg().lastName); }

void LastFNameRestore(std::string name) { Msg().lastName = std::move(name); }

void FileShowAs(std::string_view prefix, std::string_view shown) { Ctx().showAs(prefix, shown); }

std::string FileShownName(std::string_view name) { return Shown(name); }

int FileCloseError(std::string_view name) {
  const FileMessages& m = Msg();
  return m.closeFailedErrno != 0 && m.closeFailedName == Shown(name) ? m.closeFailedErrno : 0;
}

void FileCloseErrorClear() {
  Msg().closeFailedName.clear();
  Msg().closeFailedErrno = 0;
}

void File::open(std::string_view name, int32_t mode) {
  close();
  int32_t id = 0;
  FOpen(id, name, mode);
  if (id <= 0) {
    if (ErrCode() == 0) Raise(kErrFileOpen);
    RaiseWith(ErrCode(), ErrDetail());
  }
  id_ = id;
}

void File::close() {
  if (id_ <= 0) return;
  CloseEntry(id_);
  id_ = 0;
}

int32_t TxtOpen(int32_t& id, std::string_view name, int32_t mode) {
  MonName context("TxtOpen");
  Msg().lastName = std::string(name);
  id = kNotSet;
  int32_t code = kErrFileOpen;
  int flags = O_RDONLY;
  const char* streamMode = "rb";
  if (mode & kModeCreate) {
    code = kErrFileCreate, flags = O_WRONLY | O_CREAT | O_TRUNC, streamMode = "wb";
  } else if (mode & kModeAppend) {
    code = kErrFileAppend, flags = O_WRONLY | O_APPEND, streamMode = "ab";
  }
  int error = 0;
  mode_t kind = 0;
  FILE* f = OpenStream(name, flags, streamMode, error, kind);
  if (!f) return OpenFailed(code, error, kind);
  Register(id, true, f, name);
  return 0;
}

int32_t TxtWrite(int32_t id, std::string_view line) {
  MonName context("TxtWrite");
  FILE* f = Stream(id);
  if (!f) return 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
            std::fwrite("\r\n", 1, 2, f) == 2;
  if (ok) return 0;
  ErrRaiseWith(kErrFileWrite, About(id, std::strerror(errno)));
  return kErrFileWrite;
}

void TxtClose(int32_t id) {
  MonName context("TxtClose");
  CloseEntry(id);
}

}  // namespace kiv
