#include "info_command.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/lavf/lavf_info.h"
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

// Formats only written so far (MP4 and the others) have a writer row alone.
std::string FormatName(int type) {
  for (const kiv::QFFLoad& row : kiv::kReaderTable)
    if (row.type == type) return row.name;
  for (const kiv::QFFSave& row : kiv::kWriterTable)
    if (row.type == type) return row.name;
  return "unknown";
}

// Files libavformat (or libwebp's demuxer) takes apart: described as
// ffprobe describes them, with what players need to show them right.
bool ThroughLavf(int type) { return type >= kiv::kFmtMP4 && type <= kiv::kFmtAPNG; }

// The length of the UTF-8 sequence at p (of n bytes), 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t n) {
  unsigned c = p[0];
  size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
      (c == 0xF4 && p[1] > 0x8F))
    return 0;
  return len;
}

// A JSON string, valid UTF-8 whatever the bytes: a byte that starts no UTF-8
// sequence is taken as Latin-1 (file names from older systems are).
std::string Json(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    unsigned char c = p[i];
    size_t len = Utf8Length(p + i, n - i);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || len == 0) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      len = 1;
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out + "\"";
}

std::string Number(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Values a damaged header may hold: those no real file has count as unknown.
bool KnownSide(int32_t side) { return side > 0; }
bool KnownFps(double fps) { return std::isfinite(fps) && fps >= 1e-3 && fps <= 1e6; }
bool KnownRate(uint32_t rate) { return rate >= 1 && rate <= 10'000'000; }

std::string JsonNumberOrNull(bool known, double x) { return known ? Number(x) : "null"; }

// The file's size in full; the readers' 32-bit field stops at 2 GiB.
std::optional<uintmax_t> FileSize(const std::string& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::string Grouped(uintmax_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string VideoText(const QFFInfoVideo& v) {
  std::string text = KnownSide(v.width) && KnownSide(v.height)
                         ? std::to_string(v.width) + " x " + std::to_string(v.height)
                         : "unknown size";
  text += ", " + std::to_string(v.bitsPerPixel) + " bits per pixel (" +
          Plural(v.bytesPerPixel, "byte") + " stored), ";
  text += v.frames > 0 ? Plural(v.frames, "frame") : "unknown number of frames";
  if (KnownFps(v.fps)) {
    text += ", " + Number(v.fps) + " fps";
    if (v.frames > 0) text += ", " + Number(v.duration) + " s";
  } else if (v.frames != 1) {
    text += ", unknown frame rate";
  }
  return text;
}

// The stored form first, then the PCM the library delivers when that differs.
std::string AudioText(const QFFInfoAudio& a) {
  const kiv::WAVEFORMATEX& f = a.fileFormat;
  std::string text = a.codecName + ", " + Plural(f.nChannels, "channel") + ", ";
  text += KnownRate(f.nSamplesPerSec) ? std::to_string(f.nSamplesPerSec) + " Hz" : "unknown rate";
  const bool plainPcm = a.codecName.compare(0, 3, "PCM") == 0 && f.wBitsPerSample == a.bits;
  if (plainPcm) {
    text += ", " + std::to_string(a.bits) + " bits";
  } else {
    if (f.wBitsPerSample > 0) text += ", " + std::to_string(f.wBitsPerSample) + " bits stored";
    if (a.bits > 0) text += ", delivered as " + std::to_string(a.bits) + "-bit PCM";
  }
  text += "; " + std::to_string(a.samples) + " samples";
  if (a.rate > 0) text += ", " + Number(a.duration) + " s";
  return text;
}

std::string RateText(const kiv::LavfDescription& d) {
  if (d.rateDen <= 0) return "unknown frame rate";
  std::string text = Number(static_cast<double>(d.rateNum) / d.rateDen) + " fps";
  if (d.rateDen != 1)
    text += " (" + std::to_string(d.rateNum) + "/" + std::to_string(d.rateDen) + ")";
  return text;
}

std::string ColourText(const kiv::LavfDescription& d) {
  auto stated = [](const std::string& s) { return s.empty() ? std::string("unstated") : s; };
  return "range " + stated(d.range) + ", matrix " + stated(d.matrix) + ", primaries " +
         stated(d.primaries) + ", transfer " + stated(d.transfer);
}

std::string LavfAudioText(const kiv::LavfAudioStream& a) {
  std::string text =
      a.codec + ", " + Plural(a.channels, "channel") + ", " + std::to_string(a.rate) + " Hz";
  if (a.duration > 0) text += ", " + Number(a.duration) + " s";
  return text;
}

void PrintLavfText(const QUniInfo& info, const kiv::LavfDescription& d) {
  std::printf("  container: %s\n", d.container.c_str());
  std::string video = std::to_string(d.width) + " x " + std::to_string(d.height) + ", " +
                      Plural(static_cast<int32_t>(info.video.frames), "frame") + ", " +
                      RateText(d) + ", " + Number(d.duration) + " s";
  std::printf("  video:     %s\n", video.c_str());
  std::string codec = d.codec + (d.profile.empty() ? "" : " (" + d.profile + ")");
  if (d.bitRate > 0) codec += ", " + Number(d.bitRate / 1000.0) + " kbit/s";
  std::printf("  codec:     %s%s\n", codec.c_str(), d.decodable ? "" : " (not decodable)");
  std::printf("  pixels:    %s\n", d.pixelFormat.empty() ? "unknown" : d.pixelFormat.c_str());
  std::printf("  colour:    %s\n", ColourText(d).c_str());
  if (d.loop >= 0)
    std::printf("  loop:      %s\n", d.loop == 0 ? "forever" : Plural(d.loop, "time").c_str());
  if (d.audio.empty()) std::printf("  audio:     none\n");
  for (const kiv::LavfAudioStream& a : d.audio)
    std::printf("  audio:     %s\n", LavfAudioText(a).c_str());
}

void PrintText(const QUniInfo& info, const kiv::LavfDescription* lavf) {
  std::printf("%s\n", info.path.c_str());
  std::printf("  type:      %s, %s\n", FormatName(info.type).c_str(), KindName(info.kind));
  if (auto size = FileSize(info.path)) std::printf("  file size: %s bytes\n", Grouped(*size).c_str());
  if (lavf) return PrintLavfText(info, *lavf);
  const QFFInfoVideo& v = info.video;
  if (v.present) {
    std::printf("  video:     %s\n", VideoText(v).c_str());
    std::printf("  codec:     %s%s\n", v.codecName.c_str(), v.decodable ? "" : " (not decodable)");
  } else {
    std::printf("  video:     none\n");
  }
  const QFFInfoAudio& a = info.audio;
  if (a.present)
    std::printf("  audio:     %s%s\n", AudioText(a).c_str(), a.decodable ? "" : " (not decodable)");
  else
    std::printf("  audio:     none\n");
}

std::string VideoJson(const QFFInfoVideo& v) {
  if (!v.present) return "null";
  const bool sized = KnownSide(v.width) && KnownSide(v.height), timed = KnownFps(v.fps);
  return "{\"width\": " + JsonNumberOrNull(sized, v.width) +
         ", \"height\": " + JsonNumberOrNull(sized, v.height) +
         ", \"bitsPerPixel\": " + std::to_string(v.bitsPerPixel) +
         ", \"bytesPerPixel\": " + std::to_string(v.bytesPerPixel) +
         ", \"frames\": " + JsonNumberOrNull(v.frames > 0, v.frames) +
         ", \"fps\": " + JsonNumberOrNull(timed, v.fps) +
         ", \"duration\": " + JsonNumberOrNull(timed && v.frames > 0, v.duration) +
         ", \"codec\": " + Json(v.codecName) + ", \"decodable\": " + (v.decodable ? "true" : "false") +
         "}";
}

std::string AudioJson(const QFFInfoAudio& a) {
  if (!a.present) return "null";
  const kiv::WAVEFORMATEX& f = a.fileFormat;
  const bool rated = KnownRate(f.nSamplesPerSec);
  return "{\"formatTag\": " + std::to_string(f.wFormatTag) + ", \"codec\": " + Json(a.codecName) +
         ", \"channels\": " + std::to_string(f.nChannels) +
         ", \"rate\": " + JsonNumberOrNull(rated, f.nSamplesPerSec) +
         ", \"storedBits\": " + std::to_string(f.wBitsPerSample) +
         ", \"bits\": " + std::to_string(a.bits) + ", \"blockAlign\": " + std::to_string(a.blockAlign) +
         ", \"samples\": " + std::to_string(a.samples) +
         ", \"duration\": " + JsonNumberOrNull(rated && a.rate > 0, a.duration) +
         ", \"decodable\": " + (a.decodable ? "true" : "false") + "}";
}

std::string LavfJson(const kiv::LavfDescription& d) {
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : Json(s); };
  std::string audio;
  for (const kiv::LavfAudioStream& a : d.audio)
    audio += std::string(audio.empty() ? "" : ", ") + "{\"codec\": " + Json(a.codec) +
             ", \"channels\": " + std::to_string(a.channels) +
             ", \"rate\": " + std::to_string(a.rate) +
             ", \"duration\": " + JsonNumberOrNull(a.duration > 0, a.duration) + "}";
  const bool rated = d.rateDen > 0;
  return "{\"container\": " + Json(d.container) + ", \"codec\": " + Json(d.codec) +
         ", \"profile\": " + text(d.profile) + ", \"width\": " + std::to_string(d.width) +
         ", \"height\": " + std::to_string(d.height) + ", \"frames\": " + std::to_string(d.frames) +
         ", \"rate\": " +
         (rated ? Json(std::to_string(d.rateNum) + "/" + std::to_string(d.rateDen)) : "null") +
         ", \"duration\": " + Number(d.duration) + ", \"pixelFormat\": " + text(d.pixelFormat) +
         ", \"colourRange\": " + text(d.range) + ", \"colourMatrix\": " + text(d.matrix) +
         ", \"colourPrimaries\": " + text(d.primaries) +
         ", \"colourTransfer\": " + text(d.transfer) +
         ", \"bitRate\": " + JsonNumberOrNull(d.bitRate > 0, static_cast<double>(d.bitRate)) +
         ", \"loop\": " + JsonNumberOrNull(d.loop >= 0, d.loop) + ", \"audio\": [" + audio + "]}";
}

void PrintJson(const QUniInfo& info, const kiv::LavfDescription* lavf, bool identified, bool last) {
  std::printf("  {\"path\": %s, \"identified\": %s", Json(info.path).c_str(),
              identified ? "true" : "false");
  if (identified) {
    auto size = FileSize(info.path);
    std::printf(", \"type\": %d, \"format\": %s, \"kind\": %s, \"fileSize\": %s", info.type,
                Json(FormatName(info.type)).c_str(), Json(KindName(info.kind)).c_str(),
                size ? std::to_string(*size).c_str() : "null");
    std::printf(",\n   \"video\": %s", VideoJson(info.video).c_str());
    std::printf(",\n   \"audio\": %s", AudioJson(info.audio).c_str());
    if (lavf) std::printf(",\n   \"movie\": %s", LavfJson(*lavf).c_str());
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
         "content. MP4, MOV, Matroska, WebM, WebP and APNG files are described as\n"
         "ffprobe sees them, with the container, codec profile, pixel format, exact\n"
         "frame rate, colour signalling and every audio stream.\n"
         "--json prints one JSON array for scripts.\n"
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
    kiv::LavfDescription lavf;
    std::string reason;
    const bool described =
        identified && ThroughLavf(info.type) && kiv::DescribeLavf(files[i], lavf, reason);
    if (!identified) status = 1;
    if (json) {
      info.path = files[i];
      PrintJson(info, described ? &lavf : nullptr, identified, i + 1 == files.size());
    } else if (identified) {
      PrintText(info, described ? &lavf : nullptr);
    } else {
      std::fprintf(stderr, "kiv: %s: not a file the library can describe\n", files[i].c_str());
    }
  }
  if (json) std::printf("]\n");
  return status;
}

}  // namespace kivtool
