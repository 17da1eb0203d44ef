#include "info_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "runtime/shared_routines.h"

namespace kivtool {
namespace {

using kiv::QFFInfoAudio;
using kiv::QFFInfoVideo;
using kiv::QUniInfo;

const char* KindName(int kind) {
  switch (kind) {
    case kiv::kKindPicture: return "picture";
    case kiv::kKindSequence: return "picture sequence";
    case kiv::kKindMovie: return "movie";
    case kiv::kKindSound: return "sound";
    default: return "nothing";
  }
}

std::string FormatName(int type) {
  for (const kiv::QFFLoad& row : kiv::kReaderTable)
    if (row.type == type) return row.name;
  return "unknown";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Number(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

void PrintText(const QUniInfo& info) {
  std::printf("%s\n", info.path.c_str());
  std::printf("  type:      %s (%d), %s\n", FormatName(info.type).c_str(), info.type,
              KindName(info.kind));
  std::printf("  file size: %s bytes\n", kiv::NumStr(static_cast<uint32_t>(info.fileSize), 100).c_str());
  const QFFInfoVideo& v = info.video;
  if (v.present) {
    std::printf("  video:     %d x %d, %d bits per pixel (%d byte%s stored), %d frame%s",
                v.width, v.height, v.bitsPerPixel, v.bytesPerPixel, v.bytesPerPixel == 1 ? "" : "s",
                v.frames, v.frames == 1 ? "" : "s");
    if (v.fps > 0) std::printf(", %s fps, %s s", Number(v.fps).c_str(), Number(v.duration).c_str());
    std::printf("\n  codec:     %s%s\n", v.codecName.c_str(), v.decodable ? "" : " (not decodable)");
  } else {
    std::printf("  video:     none\n");
  }
  const QFFInfoAudio& a = info.audio;
  if (a.present) {
    std::printf("  audio:     %s, %d channel%s, %s Hz, %d bits; %d samples, %s s%s\n",
                a.codecName.c_str(), a.channels, a.channels == 1 ? "" : "s",
                Number(a.rate).c_str(), a.bits, a.samples, Number(a.duration).c_str(),
                a.decodable ? "" : " (not decodable)");
  } else {
    std::printf("  audio:     none\n");
  }
}

void PrintJson(const QUniInfo& info, bool identified, bool last) {
  std::printf("  {\"path\": %s, \"identified\": %s", Json(info.path).c_str(),
              identified ? "true" : "false");
  if (identified) {
    std::printf(", \"type\": %d, \"format\": %s, \"kind\": %s, \"fileSize\": %d", info.type,
                Json(FormatName(info.type)).c_str(), Json(KindName(info.kind)).c_str(),
                info.fileSize);
    const QFFInfoVideo& v = info.video;
    if (v.present)
      std::printf(
          ",\n   \"video\": {\"width\": %d, \"height\": %d, \"bitsPerPixel\": %d, "
          "\"bytesPerPixel\": %d, \"frames\": %d, \"fps\": %s, \"duration\": %s, "
          "\"codec\": %s, \"decodable\": %s}",
          v.width, v.height, v.bitsPerPixel, v.bytesPerPixel, v.frames, Number(v.fps).c_str(),
          Number(v.duration).c_str(), Json(v.codecName).c_str(), v.decodable ? "true" : "false");
    else
      std::printf(", \"video\": null");
    const QFFInfoAudio& a = info.audio;
    if (a.present)
      std::printf(
          ",\n   \"audio\": {\"formatTag\": %d, \"codec\": %s, \"channels\": %d, \"rate\": %s, "
          "\"bits\": %d, \"blockAlign\": %d, \"samples\": %d, \"duration\": %s, "
          "\"decodable\": %s}",
          a.fileFormat.wFormatTag, Json(a.codecName).c_str(), a.channels, Number(a.rate).c_str(),
          a.bits, a.blockAlign, a.samples, Number(a.duration).c_str(),
          a.decodable ? "true" : "false");
    else
      std::printf(", \"audio\": null");
  }
  std::printf("}%s\n", last ? "" : ",");
}

}  // namespace

const char* InfoHelp() {
  return "usage: kiv info [--json] FILE...\n"
         "\n"
         "Describes each file as the library sees it: format and kind, size, frames,\n"
         "frame rate and duration, depth, codec names, and the audio format and length.\n"
         "The format is found from the file name and, when that does not fit, from the\n"
         "content. --json prints one JSON array for scripts.\n"
         "Exit status: 0 when every file was identified, 1 otherwise.\n";
}

int InfoCommand(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0)
      json = true;
    else if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "kiv: unknown option '%s' (see kiv info --help)\n", argv[i]);
      return 1;
    } else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "kiv: info needs at least one FILE (see kiv info --help)\n");
    return 1;
  }
  int status = 0;
  if (json) std::printf("[\n");
  for (size_t i = 0; i < files.size(); ++i) {
    QUniInfo info;
    // A file no reader recognises still gets a record; it holds nothing.
    bool identified =
        kiv::UniInfo(files[i], info) && (info.video.present || info.audio.present);
    if (!identified) status = 1;
    if (json) {
      info.path = files[i];
      PrintJson(info, identified, i + 1 == files.size());
    } else if (identified) {
      PrintText(info);
    } else {
      std::fprintf(stderr, "kiv: %s: not a file the library can describe\n", files[i].c_str());
    }
  }
  if (json) std::printf("]\n");
  return status;
}

}  // namespace kivtool
