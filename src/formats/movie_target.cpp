#include "formats/movie_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/paths.h"
#include "runtime/files.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// The names a writer may have written for a temporary name: FLIC picks its
// extension from the frame size.
std::vector<std::string> WrittenNames(const std::string& temp) {
  std::string ext = FileExtension(temp);
  std::string base = temp.substr(0, temp.size() - ext.size());
  std::vector<std::string> names{temp};
  std::string lower = LowerCase(ext);
  if (lower == ".fli" || lower == ".flc")
    for (const char* other : {".fli", ".flc"})
      if (base + other != temp) names.push_back(base + other);
  return names;
}

// What a fatal signal removes while movies are being written. A signal ends
// every conversion of the process at once, so this one list is the
// process's: a slot per conversion writing a movie. Plain arrays and
// lock-free flags: the handler may only use async-signal-safe calls.
constexpr int kWatchSlots = 16;
constexpr int kPendingNames = 3;
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotArmed = 2 };
struct PendingSlot {
  std::atomic<int> state{kSlotFree};
  int count = 0;
  char names[kPendingNames][PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingSlot gPending[kWatchSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handlers are installed while any conversion watches; guarded by
// gWatchLock.
std::mutex gWatchLock;
int gWatchers = 0;
struct sigaction gPrevious[std::size(kCleanupSignals)];
bool gInstalled[std::size(kCleanupSignals)];

void RemovePendingAndDie(int signal) {
  for (PendingSlot& slot : gPending) {
    if (slot.state.load() != kSlotArmed) continue;
    for (int i = 0; i < slot.count; ++i) ::unlink(slot.names[i]);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Only for signals the host leaves at their default (ending the process);
// a host with its own handler decides for itself.
void InstallHandlers() {
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    gInstalled[i] = false;
    struct sigaction current {};
    if (::sigaction(kCleanupSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
      continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = RemovePendingAndDie;
    sigemptyset(&cleanup.sa_mask);
    gInstalled[i] = ::sigaction(kCleanupSignals[i], &cleanup, &gPrevious[i]) == 0;
  }
}

void RemoveHandlers() {
  for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    if (!gInstalled[i]) continue;
    gInstalled[i] = false;
    struct sigaction current {};
    // A handler the host installed meanwhile stays.
    if (::sigaction(kCleanupSignals[i], nullptr, &current) == 0 &&
        current.sa_handler == RemovePendingAndDie)
      ::sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
  }
}

// The slot now holding names, or -1 when every slot is taken (the names are
// then left to the caller, as without a handler).
int32_t WatchSignals(const std::vector<std::string>& names) {
  int32_t taken = -1;
  for (int32_t i = 0; i < kWatchSlots && taken < 0; ++i) {
    int expected = kSlotFree;
    if (gPending[i].state.compare_exchange_strong(expected, kSlotFilling)) taken = i;
  }
  if (taken < 0) return -1;
  PendingSlot& slot = gPending[taken];
  slot.count = 0;
  for (const std::string& name : names) {
    if (name.size() >= PATH_MAX || slot.count >= kPendingNames) continue;
    std::memcpy(slot.names[slot.count], name.c_str(), name.size() + 1);
    ++slot.count;
  }
  slot.state.store(kSlotArmed);
  std::lock_guard<std::mutex> lock(gWatchLock);
  if (gWatchers++ == 0) InstallHandlers();
  return taken;
}

void UnwatchSignals(int32_t watch) {
  if (watch < 0 || watch >= kWatchSlots) return;
  gPending[watch].state.store(kSlotFilling);
  gPending[watch].count = 0;
  gPending[watch].state.store(kSlotFree);
  std::lock_guard<std::mutex> lock(gWatchLock);
  if (--gWatchers == 0) RemoveHandlers();
}

// A descriptor closed when it ends.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string WithoutExtension(const std::string& path) {
  return path.substr(0, path.size() - FileExtension(path).size());
}

[[noreturn]] void FailOn(int32_t code, const std::string& shownName, const std::string& reason) {
  LastFNameRestore(shownName);
  RaiseWith(code, reason);
}

// The target with a link resolved; refuses what cannot be replaced by a file.
std::string ResolveTarget(const std::string& fileName) {
  std::string path = NativePath(fileName);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path;
  if (S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
      FailOn(kErrFileNotRegular, fileName, "a link to a missing file");
    path = resolved;
    if (::stat(path.c_str(), &st) != 0) return path;
  }
  if (!S_ISREG(st.st_mode)) FailOn(kErrFileNotRegular, fileName, NotRegularReason(st.st_mode));
  return path;
}

// Creates a new file at a free name made from pattern ("XXXXXX" replaced),
// with the mode a new movie gets (0666 less the umask), whatever the
// writer later does with it. Returns errno, or 0.
int CreateUnique(std::string& path, const std::string& pattern) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  size_t at = pattern.rfind("XXXXXX");
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = pattern;
    for (size_t i = 0; i < 6; ++i) path[at + i] = kLetters[random() % (sizeof kLetters - 1)];
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Flushes the written file to the disk, so that the rename never puts an
// incomplete movie in the place of the previous one; delayed write errors
// show here.
int SyncFile(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  int error = ::fsync(fd.get()) == 0 ? 0 : errno;
  return error == EINVAL ? 0 : error;  // a file system without fsync
}

// The last of the names a writer could give path (either FLIC extension)
// that is there; empty when none is.
std::string ExistingName(const std::string& path) {
  std::string found;
  for (const std::string& name : WrittenNames(path)) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) found = name;
  }
  return found;
}

}  // namespace

// Every little while, starts the writing back of what the writer has put
// in the page cache; without it, the whole movie would wait for the disk
// at the end (a second for a large one on a slow disk).
class EarlyFlush {
 public:
  explicit EarlyFlush(std::vector<std::string> names) : names_(std::move(names)), fds_(names_.size()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without the thread the flush at the end does it all.
    }
  }
  ~EarlyFlush() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stopping_; })) {
      for (size_t i = 0; i < names_.size(); ++i) {
        if (fds_[i].get() < 0) fds_[i].reset(::open(names_[i].c_str(), O_RDONLY | O_CLOEXEC));
        if (fds_[i].get() >= 0) ::sync_file_range(fds_[i].get(), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    }
  }

  const std::vector<std::string> names_;
  std::vector<Descriptor> fds_;  // opened once the writer made the file
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

void EarlyFlushStop::operator()(EarlyFlush* f) const { delete f; }

void TargetBegin(MovieTarget& t, const std::string& fileName) {
  UnwatchSignals(t.watch);  // a record used again
  t = MovieTarget{};
  std::string target = ResolveTarget(fileName);
  size_t nameStart = FileNameStart(target);
  std::string ext = FileExtension(target);
  std::string name = target.substr(nameStart, target.size() - nameStart - ext.size());
  std::string temp;
  int error = CreateUnique(temp, target.substr(0, nameStart) + "." + name + ".kiv-XXXXXX" + ext);
  if (error != 0) FailOn(kErrFileCreate, fileName, std::strerror(error));
  t.target = target;
  t.temp = temp;
  t.shown = fileName;
  t.watch = WatchSignals(WrittenNames(temp));
  // Only a movie that replaces one waits for the disk before the rename. A
  // new movie, like any program's output, reaches the disk in the system's
  // own time: a crash can then lose only the new file, never a previous
  // one, and the write errors of a full disk still show at the writes.
  if (!ExistingName(target).empty()) t.flush.reset(new EarlyFlush(WrittenNames(temp)));
  FileShowAs(WithoutExtension(temp), WithoutExtension(fileName));
}

void TargetCheck(const std::string& fileName) { ResolveTarget(fileName); }

bool TargetCommit(MovieTarget& t) {
  const std::string written = ExistingName(t.temp);
  if (written.empty()) {
    TargetDiscard(t);
    return false;
  }
  std::string target = WithoutExtension(t.target) + FileExtension(written);
  std::string shown = WithoutExtension(t.shown) + FileExtension(written);
  t.flush.reset();
  struct stat old {};
  const bool replaces = ::stat(target.c_str(), &old) == 0;
  int error = FileCloseError(written);
  if (error == 0 && replaces) error = SyncFile(written);
  if (error != 0) {
    TargetDiscard(t);
    FailOn(kErrFileWrite, shown, shown + ": " + std::strerror(error));
  }
  if (replaces) ::chmod(written.c_str(), old.st_mode & 07777);
  if (::rename(written.c_str(), target.c_str()) != 0) {
    error = errno;
    TargetDiscard(t);
    FailOn(kErrFileReplace, shown, std::strerror(error));
  }
  TargetDiscard(t);  // the other names a writer could have used
  return true;
}

void TargetDiscard(MovieTarget& t) {
  t.flush.reset();
  if (!t.temp.empty())
    for (const std::string& name : WrittenNames(t.temp)) ::unlink(name.c_str());
  UnwatchSignals(t.watch);
  LastFNameRestore(LastFName());  // a message still to be shown keeps the caller's name
  FileShowAs({}, {});
  FileCloseErrorClear();
  t = MovieTarget{};
}

}  // namespace kiv
