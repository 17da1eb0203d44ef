// File search over a mask: "*" and "?" in the file-name part, names compared
// without regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct FoundEntry {
  std::string name;  // file name without directory
  bool regular;      // a regular file (directories, devices, pipes are not)
};

// Entries of directory (empty: the current directory) whose names match
// mask, in the order the system lists them. "." and ".." are never listed.
std::vector<FoundEntry> FindFiles(std::string_view directory, std::string_view mask);

// Case-insensitive wildcard match; "*.*" matches every name, as on Windows.
bool MaskMatches(std::string_view mask, std::string_view name);

}  // namespace kiv
