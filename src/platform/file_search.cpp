/*
 * Reads a directory's entries, filters their names through the glob matcher and runs stat on those
 * that match. DescribeFile joins directory and name unchanged, so a caller must supply the slash
 * between them. IdentityOf uses the same path with an empty directory.
 */
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include "runtime/paths.h"

namespace kiv {
namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

FileIdentity IdentityFrom(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

FileIdentity IdentityOf(std::string_view path) { return DescribeFile({}, path).identity; }

FoundEntry DescribeFile(std::string_view directory, std::string_view name) {
  struct stat st {};
  std::string path = NativePath(std::string(directory) + std::string(name));
  bool exists = ::stat(path.c_str(), &st) == 0;
  // A name whose stat fails, such as a dangling link, still yields an entry: not regular, identity
  // unknown.
  return FoundEntry{std::string(name), exists && S_ISREG(st.st_mode),
                    exists ? IdentityFrom(st) : FileIdentity{}};
}

bool HasWildcard(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

bool MaskMatches(std::string_view mask, std::string_view name) {
  if (mask == "*.*") return true;
  // Iterative glob with backtracking to the last "*".
  size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++m, ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      // The star matches nothing at first; its place is kept for a retry.
      starM = m++, starN = n;
    } else if (starM != std::string_view::npos) {
      // The last star takes one more character and matching resumes after it. With "*ab" on "aab",
      // b fails against the second a, starN becomes 1, and "ab" then matches.
      m = starM + 1, n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::vector<FoundEntry> FindFiles(std::string_view directory, std::string_view mask) {
  std::vector<FoundEntry> found;
  std::string dir = directory.empty() ? std::string(".") : NativePath(directory);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !MaskMatches(mask, name)) continue;
    found.push_back(DescribeFile(dir.back() == '/' ? dir : dir + '/', name));
  }
  ::closedir(d);
  return found;
}

}  // namespace kiv
