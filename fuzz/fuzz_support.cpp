/*
 * Keeps the current fuzz input in a scratch folder named after the process and turns faults that
 * would otherwise pass unnoticed into aborts. A caller takes HeldNow before running a body and
 * hands the result to ExpectReleased afterwards, which compares tracked blocks, tracked files and
 * open descriptors. ExpectMonitorClean judges the error code and monitor depth the body left, so
 * it has to run straight after it. Each failed check ends in Finding, which does not return.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/files.h"
#include "runtime/memory.h"

namespace kiv::fuzz {
namespace {

// Never destroyed: the exit handler still needs it.
const std::string& Folder();

void RemoveFolder() {
  const std::string& folder = Folder();
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ::unlink((folder + "/" + e->d_name).c_str());
    ::closedir(dir);
  }
  ::rmdir(folder.c_str());
}

const std::string& Folder() {
  // The lambda runs once, so later calls share one path; the process id keeps fuzz processes
  // running side by side apart.
  static const std::string* folder = [] {
    struct stat st {};
    std::string base = ::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    auto* path = new std::string(base + "/kiv131-fuzz-" + std::to_string(::getpid()));
    ::mkdir(path->c_str(), 0700);
    return path;
  }();
  // A crash leaves the folder with its last input; a normal end removes it.
  static const bool registered = std::atexit(RemoveFolder) == 0;
  (void)registered;
  return *folder;
}

int OpenDescriptors() {
  // The entries "." and ".." and the descriptor opendir itself holds are counted too; they add the
  // same to both counts, so the comparison still holds.
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) count += 1;
    ::closedir(dir);
  }
  return count;
}

std::string HeldBlocks() {
  std::string text;
  for (int i = 0; i < MemCount(); ++i)
    text += "\n  " + MemEntryName(i) + " (" + std::to_string(MemEntrySize(i)) + " bytes)";
  return text;
}

}  // namespace

std::string InputFile(const uint8_t* data, size_t size, const std::string& extension) {
  std::string path = Folder() + "/input" + extension;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // An empty input skips fwrite, as data may then be null; fclose is checked because buffered
  // bytes may fail to reach the file only there.
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    Finding("cannot write the input file " + path);
  return path;
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "==kiv131 fuzz finding== %s\n", what.c_str());
  std::abort();
}

Held HeldNow() { return Held{MemCount(), FileCount(), OpenDescriptors()}; }

void ExpectMonitorClean() {
  int32_t code = ErrCode();
  if (code == kErrExternal && ErrText(code).rfind("Exception ", 0) == 0)
    Finding("a C++ exception reached the monitor: " + ErrText(code));
  if (MonDepth() != 0) Finding("monitor frames left: " + std::to_string(MonDepth()));
}

void ExpectReleased(const Held& before) {
  if (MemCount() != before.memory)
    Finding("tracked blocks: " + std::to_string(before.memory) + " before, " +
            std::to_string(MemCount()) + " after" + HeldBlocks());
  if (FileCount() != before.files)
    Finding("tracked files: " + std::to_string(before.files) + " before, " +
            std::to_string(FileCount()) + " after");
  if (OpenDescriptors() != before.descriptors)
    Finding("descriptors: " + std::to_string(before.descriptors) + " before, " +
            std::to_string(OpenDescriptors()) + " after");
}

void ExpectImage(Qimg& img, bool planesAsked) {
  const int bits = img.bitsPerPixel;
  // 12 bits pass only if asked for and with both sides even: 320x240 does, 321x240 does not.
  const bool planar = planesAsked && bits == 12 && img.width % 2 == 0 && img.height % 2 == 0;
  if (!ImgHasPixels(img) || img.externalData ||
      (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32 && !planar))
    Finding("a load succeeded with an inconsistent image: " + std::to_string(img.width) + "x" +
            std::to_string(img.height) + " at " + std::to_string(bits) + " bits");
  // Reading every pixel lets the sanitizers see blocks shorter than claimed.
  volatile uint8_t sum = 0;
  for (int64_t i = 0, n = ImgPixelBytes(img); i < n; ++i) sum = sum + img.data[i];
  // Freed here so that the caller's later ExpectReleased finds the block count unchanged.
  ImgFree(img);
}

}  // namespace kiv::fuzz
