/*
 * Picks a format id from the file name's extension alone.
 */
#include "formats/format_tables.h"

#include <cstring>
#include <string>
#include <string_view>

#include "formats/format_ids.h"
#include "runtime/paths.h"
#include "runtime/not_set.h"

namespace kiv {

int32_t FFType(std::string_view fileName) {
  std::string ext = LowerCase(FileExtension(fileName));
  // An empty string is found in every string, so the first reader row would match.
  if (ext.empty()) return kNotSet;
  for (const QFFLoad& row : kReaderTable)
    if (std::strstr(row.extensions, ext.c_str())) return row.type;
  // Reached only when no reader row matches.
  for (const QFFSave& row : kWriterTable)
    if (std::strstr(row.extensions, ext.c_str())) return row.type;
  return kNotSet;
}

}  // namespace kiv
