// The modification stamp of a file, used to notice that a file changed
// between two looks at it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

// Last modification time in nanoseconds since 1970, or -1 when the file
// cannot be examined.
int64_t FileAge(std::string_view name);

}  // namespace kiv
