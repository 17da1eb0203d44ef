// File search over a mask: "*" and "?" in the file-name part, names compared
// without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Which file a name leads to, links followed: two names of one file have
// the same identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;  // false: the name leads to no file
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(std::string_view path);

struct FoundEntry {
  std::string name;  // file name without directory
  bool regular;      // a regular file (directories, devices, pipes are not)
  FileIdentity identity;
};

// The entry of one name in directory (empty: the current one), links
// followed; identity.known is false when there is no such file.
FoundEntry DescribeFile(std::string_view directory, std::string_view name);

// Entries of directory (empty: the current directory) whose names match
// mask, in the order the system lists them. "." and ".." are never listed.
std::vector<FoundEntry> FindFiles(std::string_view directory, std::string_view mask);

// True when the mask has a "*" or "?", so that it may match many names.
bool HasWildcard(std::string_view mask);

// Case-insensitive wildcard match; "*.*" matches every name, as on Windows.
bool MaskMatches(std::string_view mask, std::string_view name);

}  // namespace kiv
