/*
 * Splits and normalizes file names as plain text, without touching the file system.
 */
#include "runtime/paths.h"

namespace kiv {

std::string NativePath(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

size_t FileNameStart(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string FileExtension(std::string_view name) {
  // Cutting the directories first keeps a dot in a folder name out: "a.b/c" has no extension.
  std::string_view file = name.substr(FileNameStart(name));
  size_t dot = file.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(file.substr(dot));
}

// Changes only ASCII letters, so the result does not depend on the locale.
std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kiv
