#include "formats_command.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/avi/avi_writer.h"
#include "formats/lavf/lavf_writer.h"
#include "platform/icm.h"

namespace kivtool {
namespace {

// The extensions of a row as a list, "." each; upper-case entries never
// match a name (file extensions are compared lower-cased), so they are left
// out.
std::vector<std::string> Extensions(const char* list) {
  std::vector<std::string> out;
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t next = rest.find('.', 1);
    std::string_view ext = rest.substr(0, next);
    bool lower = ext.size() > 1 &&
                 std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (lower) out.emplace_back(ext);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  return out;
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& s : items) {
    if (!text.empty()) text += ' ';
    text += s;
  }
  return text;
}

void Row(const kiv::QFFLoad& row, const std::vector<std::string>& extensions) {
  std::printf("  %-7s %-34s %s\n", row.name, Join(extensions).c_str(), row.description);
}

void Row(const kiv::QFFLoad& row) { Row(row, Extensions(row.extensions)); }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

// A movie writer row with every extension that selects it: its own, and for
// the first row of a format the reader row's that no other writer row
// claims (.mpeg, .mpe and .m1v write MPEG-1 too).
void WriterRow(const kiv::QFFSave& row) {
  std::vector<std::string> extensions = Extensions(row.extensions);
  const kiv::QFFSave* first = nullptr;
  std::vector<std::string> claimed;
  for (const kiv::QFFSave& other : kiv::kWriterTable) {
    if (other.type != row.type) continue;
    if (!first) first = &other;
    if (&other != &row)
      for (const std::string& e : Extensions(other.extensions)) claimed.push_back(e);
  }
  if (first == &row)
    for (const kiv::QFFLoad& reader : kiv::kReaderTable)
      if (reader.type == row.type)
        for (const std::string& e : Extensions(reader.extensions))
          if (!Contains(extensions, e) && !Contains(claimed, e)) extensions.push_back(e);
  Row(row, extensions);
}

bool ReaderRow(int32_t type) {
  for (const kiv::QFFLoad& row : kiv::kReaderTable)
    if (row.type == type) return true;
  return false;
}

}  // namespace

const char* FormatsHelp() {
  return "usage: kiv formats\n"
         "\n"
         "Lists the picture formats kiv reads, the movie formats it writes, the formats\n"
         "it can describe (kiv info), each with its file extensions, and the AVI video\n"
         "compressors installed, by FourCC.\n";
}

int FormatsCommand(int argc, char**) {
  if (argc != 0) {
    std::fprintf(stderr, "kiv: formats takes no arguments (see kiv formats --help)\n");
    return 1;
  }
  std::printf("Pictures read (input frames):\n");
  for (const kiv::QFFLoad& row : kiv::kReaderTable)
    if (kiv::ImgLoadRoutine(row.type)) Row(row);
  std::printf("\nMovies written (output):\n");
  for (const kiv::QFFSave& row : kiv::kWriterTable)
    if (kiv::MovieFormatFor(row.type)) WriterRow(row);
  std::printf("\nEncoders installed for .mp4/.m4v/.mov/.mkv/.webm/.webp/.apng (--codec):\n");
  for (const std::string& line : kiv::LavfInstalledEncoders()) std::printf("  %s\n", line.c_str());
  std::printf("\nDescribed by kiv info, not taken as input frames:\n");
  for (const kiv::QFFLoad& row : kiv::kReaderTable)
    if (!kiv::ImgLoadRoutine(row.type) && kiv::FFInfoRoutine(row.type)) Row(row);
  // The formats only written so far have no reader row.
  for (const kiv::QFFSave& row : kiv::kWriterTable)
    if (!ReaderRow(row.type) && kiv::FFInfoRoutine(row.type)) Row(row);
  std::printf("\nAVI compressors installed (--avi-codec; DIB: uncompressed frames):\n");
  uint32_t handler = 0;
  for (int i = 0; kiv::ICInstalled(i, handler); ++i) {
    char code[5] = {static_cast<char>(handler), static_cast<char>(handler >> 8),
                    static_cast<char>(handler >> 16), static_cast<char>(handler >> 24), 0};
    std::printf("  %s  %s\n", code, kiv::AVIGetVideoName(handler).c_str());
  }
  return 0;
}

}  // namespace kivtool
