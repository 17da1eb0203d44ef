// Path handling of the platform layer: both "/" and "\" separate
// directories in the names the library is given.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The name as the operating system takes it ("\" becomes "/").
std::string NativePath(std::string_view name);
// Position after the last directory separator ("/" or "\"), 0 when none.
size_t FileNameStart(std::string_view name);
// Extension from the last "." of the file-name part on, with the dot;
// empty when there is none.
std::string FileExtension(std::string_view name);
std::string LowerCase(std::string_view text);

}  // namespace kiv
