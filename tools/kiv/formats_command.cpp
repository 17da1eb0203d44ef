/*
 * Prints the library's format tables as text on standard output, one section per use of a format.
 * FormatsCommand copies the reader and writer tables into vectors, picks rows by their flags and
 * passes them to Row, or to WriterRow where extensions have to be merged from both tables. Encoder
 * and AVI compressor names come straight from the library, asked for by index until it reports the
 * end.
 */
#include "formats_command.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

#include "kiv131.h"

namespace kivtool {
namespace {

// The extensions of a row as a list, "." each; upper-case entries never
// match a name (file extensions are compared lower-cased), so they are left
// out.
std::vector<std::string> Extensions(const char* list) {
  std::vector<std::string> out;
  std::string_view rest = list;
  while (!rest.empty()) {
    // The search starts at 1 to pass the entry's own leading dot. ".mpg.MPG.mpe" is cut into
    // ".mpg", ".MPG" and ".mpe", of which the first and last are kept.
    size_t next = rest.find('.', 1);
    std::string_view ext = rest.substr(0, next);
    // A bare "." from a doubled or trailing dot has size 1 and is dropped.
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

using Rows = std::vector<kiv_format_desc>;

Rows Table(int table) {
  Rows rows;
  kiv_format_desc d{};
  d.size = sizeof d;
  // The index runs from 0 until kiv_format_get returns zero. push_back copies d, so reusing it for
  // the next row leaves the earlier ones intact.
  for (int i = 0; kiv_format_get(table, i, &d); ++i) rows.push_back(d);
  return rows;
}

void Row(const kiv_format_desc& row, const std::vector<std::string>& extensions) {
  std::printf("  %-7s %-34s %s\n", row.name, Join(extensions).c_str(), row.description);
}

void Row(const kiv_format_desc& row) { Row(row, Extensions(row.extensions)); }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

// A movie writer row with every extension that selects it: its own, and for
// the first row of a format the reader row's that no other writer row
// claims (.mpeg, .mpe and .m1v write MPEG-1 too).
void WriterRow(const kiv_format_desc& row, const Rows& readers, const Rows& writers) {
  std::vector<std::string> extensions = Extensions(row.extensions);
  // row has to be a reference into writers: rows are told apart by address, and a copy would count
  // its own extensions as claimed and never be the first row.
  const kiv_format_desc* first = nullptr;
  std::vector<std::string> claimed;
  for (const kiv_format_desc& other : writers) {
    if (other.id != row.id) continue;
    if (!first) first = &other;
    if (&other != &row)
      for (const std::string& e : Extensions(other.extensions)) claimed.push_back(e);
  }
  // If two writer rows share an id, with ".mpg" and ".m2v", and the reader row lists
  // ".mpg.mpeg.m2v", the first prints ".mpg .mpeg" and the second ".m2v".
  if (first == &row)
    for (const kiv_format_desc& reader : readers)
      if (reader.id == row.id)
        for (const std::string& e : Extensions(reader.extensions))
          if (!Contains(extensions, e) && !Contains(claimed, e)) extensions.push_back(e);
  Row(row, extensions);
}

bool ReaderRow(const Rows& readers, int type) {
  for (const kiv_format_desc& row : readers)
    if (row.id == type) return true;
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
  const Rows readers = Table(KIV_TABLE_READERS), writers = Table(KIV_TABLE_WRITERS);
  std::printf("Pictures read (input frames):\n");
  for (const kiv_format_desc& row : readers)
    if (row.flags & KIV_FORMAT_LOADS) Row(row);
  std::printf("\nMovies written (output):\n");
  for (const kiv_format_desc& row : writers)
    if (row.flags & KIV_FORMAT_WRITES) WriterRow(row, readers, writers);
  std::printf("\nEncoders installed for .mp4/.m4v/.mov/.mkv/.webm/.webp/.apng (--codec):\n");
  for (int i = 0; const char* line = kiv_web_encoder_get(i); ++i) std::printf("  %s\n", line);
  std::printf("\nDescribed by kiv info, not taken as input frames:\n");
  for (const kiv_format_desc& row : readers)
    if (!(row.flags & KIV_FORMAT_LOADS) && (row.flags & KIV_FORMAT_DESCRIBES)) Row(row);
  // The formats only written so far have no reader row.
  for (const kiv_format_desc& row : writers)
    if (!ReaderRow(readers, row.id) && (row.flags & KIV_FORMAT_DESCRIBES)) Row(row);
  std::printf("\nAVI compressors installed (--avi-codec; DIB: uncompressed frames):\n");
  char name[128];
  // A handler of 0 ends the list.
  for (int i = 0; unsigned handler = kiv_avi_codec_get(i, name, sizeof name); ++i) {
    // The code is packed low byte first: 0x34363248 holds the bytes 48 32 36 34 and prints as
    // "H264". The fifth element ends the string.
    char code[5] = {static_cast<char>(handler), static_cast<char>(handler >> 8),
                    static_cast<char>(handler >> 16), static_cast<char>(handler >> 24), 0};
    std::printf("  %s  %s\n", code, name);
  }
  return 0;
}

}  // namespace kivtool
