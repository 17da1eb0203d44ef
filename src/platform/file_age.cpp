/*
 * Asks stat for the time, following links, and folds seconds and nanoseconds into one integer.
 */
#include "platform/file_age.h"

#include <sys/stat.h>

#include "runtime/paths.h"

namespace kiv {

int64_t FileAge(std::string_view name) {
  struct stat st {};
  if (::stat(NativePath(name).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace kiv
