/*
 * Describes files as readable text or as one JSON array. InfoCommand reads the options, asks the
 * library for one record per file and passes it to PrintText or PrintJson, which build their
 * fields with the small string helpers above them. Records with described set carry container
 * details: in text these replace the usual video and audio lines, in JSON they are added as
 * "movie". Several header values pass a plausibility test first and come out as "unknown" or null
 * when they fail it.
 */
#include "info_command.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv131.h"

namespace kivtool {
namespace {

using Info = kiv_file_info;

const char* KindName(int kind) {
  switch (kind) {
    case KIV_KIND_PICTURE: return "picture";
    case KIV_KIND_SEQUENCE: return "picture sequence";
    case KIV_KIND_MOVIE: return "movie";
    case KIV_KIND_SOUND: return "sound";
    default: return "nothing";
  }
}

// The length of the UTF-8 sequence at p (of n bytes), 0 when it is not one.
size_t Utf8Length(const unsigned char* p, size_t n) {
  // n must be at least 1, as the first byte is read unchecked. Continuation bytes 80 to BF cannot
  // start a sequence, C0 and C1 would start overlong forms, and F5 and up lie past U+10FFFF, so
  // they all give 0. E2 82 AC gives 3, while E9 followed by a plain letter gives 0.
  unsigned c = p[0];
  size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A sequence cut off by the end of the text is rejected here, before the loop could read past
  // it.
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
    // Both characters are ASCII, so len is 1 and the loop moves on by one byte.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || len == 0) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      // len may be 0 here, and without this the loop would stay on the same byte forever.
      len = 1;
    } else {
      // A whole multi-byte character is copied unchanged.
      out.append(text, i, len);
    }
    i += len;
  }
  return out + "\"";
}

std::string Number(double x) {
  char buf[64];
  // Six significant digits, with trailing zeros dropped: 24000/1001 prints as 23.976 and 25 as 25.
  std::snprintf(buf, sizeof buf, "%.6g", x);
  return buf;
}

// Values a damaged header may hold: those no real file has count as unknown.
bool KnownSide(int32_t side) { return side > 0; }
// Both limits are inclusive. NaN and infinity fail too, so neither is printed as a frame rate.
bool KnownFps(double fps) { return std::isfinite(fps) && fps >= 1e-3 && fps <= 1e6; }
bool KnownRate(uint32_t rate) { return rate >= 1 && rate <= 10'000'000; }

// The caller decides whether x is known. When it is not, x is ignored, which keeps values such as
// NaN, for which JSON has no number, out of the output.
std::string JsonNumberOrNull(bool known, double x) { return known ? Number(x) : "null"; }

std::string Grouped(uintmax_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left, giving 1,234,567. The test on i keeps 123456 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Just adds an s, so word must have a regular plural. Zero takes the plural: "0 frames".
std::string Plural(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string VideoText(const Info& v) {
  std::string text = KnownSide(v.width) && KnownSide(v.height)
                         ? std::to_string(v.width) + " x " + std::to_string(v.height)
                         : "unknown size";
  text += ", " + std::to_string(v.bits_per_pixel) + " bits per pixel (" +
          Plural(v.bytes_per_pixel, "byte") + " stored), ";
  text += v.frames > 0 ? Plural(v.frames, "frame") : "unknown number of frames";
  // The duration needs both a plausible rate and a known frame count. A single frame without a
  // rate gets no remark, as a still picture has none to miss.
  if (KnownFps(v.fps)) {
    text += ", " + Number(v.fps) + " fps";
    if (v.frames > 0) text += ", " + Number(v.video_duration) + " s";
  } else if (v.frames != 1) {
    text += ", unknown frame rate";
  }
  return text;
}

// The stored form first, then the PCM the library delivers when that differs.
std::string AudioText(const Info& a) {
  const std::string codec = a.audio_codec;
  std::string text = codec + ", " + Plural(a.audio_channels, "channel") + ", ";
  text += KnownRate(a.audio_rate) ? std::to_string(a.audio_rate) + " Hz" : "unknown rate";
  // Plain PCM is stored as it is delivered, so one figure is enough. A codec named "ADPCM" with 4
  // stored and 16 delivered bits fails the prefix test and prints "4 bits stored, delivered as
  // 16-bit PCM".
  const bool plainPcm = codec.compare(0, 3, "PCM") == 0 && a.audio_stored_bits == a.audio_bits;
  if (plainPcm) {
    text += ", " + std::to_string(a.audio_bits) + " bits";
  } else {
    if (a.audio_stored_bits > 0) text += ", " + std::to_string(a.audio_stored_bits) + " bits stored";
    if (a.audio_bits > 0) text += ", delivered as " + std::to_string(a.audio_bits) + "-bit PCM";
  }
  text += "; " + std::to_string(a.audio_samples) + " samples";
  // The length is shown when the rate of the delivered PCM is known, whatever became of the stored
  // rate above.
  if (a.audio_pcm_rate > 0) text += ", " + Number(a.audio_duration) + " s";
  return text;
}

std::string RateText(const Info& d) {
  // This also guards the division below against a zero denominator.
  if (d.rate_den <= 0) return "unknown frame rate";
  // The cast keeps the division out of integers. 30000/1001 prints "29.97 fps (30000/1001)", the
  // fraction being added because the decimal is rounded; 25/1 prints just "25 fps".
  std::string text = Number(static_cast<double>(d.rate_num) / d.rate_den) + " fps";
  if (d.rate_den != 1)
    text += " (" + std::to_string(d.rate_num) + "/" + std::to_string(d.rate_den) + ")";
  return text;
}

std::string ColourText(const Info& d) {
  // An empty string means that the file does not state the property. The first character is read
  // directly, so the pointer must not be null.
  auto stated = [](const char* s) { return *s ? std::string(s) : std::string("unstated"); };
  return "range " + stated(d.colour_range) + ", matrix " + stated(d.colour_matrix) +
         ", primaries " + stated(d.colour_primaries) + ", transfer " + stated(d.colour_transfer);
}

std::string LavfAudioText(const kiv_audio_stream& a) {
  std::string text = std::string(a.codec) + ", " + Plural(a.channels, "channel") + ", " +
                     std::to_string(a.rate) + " Hz";
  if (a.duration > 0) text += ", " + Number(a.duration) + " s";
  return text;
}

void PrintLavfText(const Info& d) {
  std::printf("  container: %s\n", d.container);
  std::string video = std::to_string(d.movie_width) + " x " + std::to_string(d.movie_height) +
                      ", " + Plural(d.frames, "frame") + ", " + RateText(d) + ", " +
                      Number(d.movie_duration) + " s";
  std::printf("  video:     %s\n", video.c_str());
  std::string codec = std::string(d.codec) + (*d.profile ? " (" + std::string(d.profile) + ")" : "");
  // Bits per second become kbit/s: 2500000 prints as 2500. A rate of zero or less is left out.
  if (d.bit_rate > 0) codec += ", " + Number(d.bit_rate / 1000.0) + " kbit/s";
  std::printf("  codec:     %s%s\n", codec.c_str(), d.movie_decodable ? "" : " (not decodable)");
  std::printf("  pixels:    %s\n", *d.pixel_format ? d.pixel_format : "unknown");
  std::printf("  colour:    %s\n", ColourText(d).c_str());
  // A negative loop prints no line, 0 means endless, and a positive value is the number of times.
  // The string from Plural lives until printf returns, so its c_str() stays valid.
  if (d.loop >= 0)
    std::printf("  loop:      %s\n", d.loop == 0 ? "forever" : Plural(d.loop, "time").c_str());
  if (d.audio_streams == 0) std::printf("  audio:     none\n");
  for (int i = 0; i < d.audio_streams; ++i)
    std::printf("  audio:     %s\n", LavfAudioText(d.audio[i]).c_str());
}

void PrintText(const std::string& path, const Info& info) {
  std::printf("%s\n", path.c_str());
  std::printf("  type:      %s, %s\n", info.format, KindName(info.kind));
  // A negative size means unknown and prints no line, so the cast to unsigned never sees one.
  if (info.file_size >= 0)
    std::printf("  file size: %s bytes\n", Grouped(static_cast<uintmax_t>(info.file_size)).c_str());
  // Container details replace the rest of the report, so the lines below are for records without
  // them.
  if (info.described) return PrintLavfText(info);
  if (info.video_present) {
    std::printf("  video:     %s\n", VideoText(info).c_str());
    std::printf("  codec:     %s%s\n", info.video_codec, info.video_decodable ? "" : " (not decodable)");
  } else {
    std::printf("  video:     none\n");
  }
  if (info.audio_present)
    std::printf("  audio:     %s%s\n", AudioText(info).c_str(),
                info.audio_decodable ? "" : " (not decodable)");
  else
    std::printf("  audio:     none\n");
}

std::string VideoJson(const Info& v) {
  if (!v.video_present) return "null";
  // Width and height count as known only together: a header with 640 x 0 gives null for both. The
  // duration likewise needs the rate and the frame count.
  const bool sized = KnownSide(v.width) && KnownSide(v.height), timed = KnownFps(v.fps);
  return "{\"width\": " + JsonNumberOrNull(sized, v.width) +
         ", \"height\": " + JsonNumberOrNull(sized, v.height) +
         ", \"bitsPerPixel\": " + std::to_string(v.bits_per_pixel) +
         ", \"bytesPerPixel\": " + std::to_string(v.bytes_per_pixel) +
         ", \"frames\": " + JsonNumberOrNull(v.frames > 0, v.frames) +
         ", \"fps\": " + JsonNumberOrNull(timed, v.fps) +
         ", \"duration\": " + JsonNumberOrNull(timed && v.frames > 0, v.video_duration) +
         ", \"codec\": " + Json(v.video_codec) +
         ", \"decodable\": " + (v.video_decodable ? "true" : "false") + "}";
}

std::string AudioJson(const Info& a) {
  if (!a.audio_present) return "null";
  // The duration depends on two rates: the stored one must be plausible and the PCM one positive,
  // or it becomes null.
  const bool rated = KnownRate(a.audio_rate);
  return "{\"formatTag\": " + std::to_string(a.audio_format_tag) +
         ", \"codec\": " + Json(a.audio_codec) +
         ", \"channels\": " + std::to_string(a.audio_channels) +
         ", \"rate\": " + JsonNumberOrNull(rated, a.audio_rate) +
         ", \"storedBits\": " + std::to_string(a.audio_stored_bits) +
         ", \"bits\": " + std::to_string(a.audio_bits) +
         ", \"blockAlign\": " + std::to_string(a.audio_block_align) +
         ", \"samples\": " + std::to_string(a.audio_samples) +
         ", \"duration\": " + JsonNumberOrNull(rated && a.audio_pcm_rate > 0, a.audio_duration) +
         ", \"decodable\": " + (a.audio_decodable ? "true" : "false") + "}";
}

std::string LavfJson(const Info& d) {
  // Properties that the file leaves unstated become null rather than an empty string, so scripts
  // can test for them directly.
  auto text = [](const char* s) { return *s ? Json(s) : std::string("null"); };
  std::string audio;
  for (int i = 0; i < d.audio_streams; ++i) {
    const kiv_audio_stream& a = d.audio[i];
    // The separator is written before each stream but the first, for which audio is still empty.
    // Without streams the array comes out as [].
    audio += std::string(audio.empty() ? "" : ", ") + "{\"codec\": " + Json(a.codec) +
             ", \"channels\": " + std::to_string(a.channels) +
             ", \"rate\": " + std::to_string(a.rate) +
             ", \"duration\": " + JsonNumberOrNull(a.duration > 0, a.duration) + "}";
  }
  const bool rated = d.rate_den > 0;
  return "{\"container\": " + Json(d.container) + ", \"codec\": " + Json(d.codec) +
         ", \"profile\": " + text(d.profile) + ", \"width\": " + std::to_string(d.movie_width) +
         ", \"height\": " + std::to_string(d.movie_height) +
         ", \"frames\": " + std::to_string(d.movie_frames) + ", \"rate\": " +
         (rated ? Json(std::to_string(d.rate_num) + "/" + std::to_string(d.rate_den)) : "null") +
         ", \"duration\": " + Number(d.movie_duration) +
         ", \"pixelFormat\": " + text(d.pixel_format) +
         ", \"colourRange\": " + text(d.colour_range) +
         ", \"colourMatrix\": " + text(d.colour_matrix) +
         ", \"colourPrimaries\": " + text(d.colour_primaries) +
         ", \"colourTransfer\": " + text(d.colour_transfer) +
         ", \"bitRate\": " + JsonNumberOrNull(d.bit_rate > 0, static_cast<double>(d.bit_rate)) +
         ", \"loop\": " + JsonNumberOrNull(d.loop >= 0, d.loop) + ", \"audio\": [" + audio + "]}";
}

// Writes one array element; InfoCommand prints the brackets around them. JSON allows no comma
// after the final element, hence last.
void PrintJson(const std::string& path, const Info& info, bool identified, bool last) {
  std::printf("  {\"path\": %s, \"identified\": %s", Json(path).c_str(),
              identified ? "true" : "false");
  // An unidentified file gets just its path and "identified": false, so the array still has one
  // element per argument, in the same order.
  if (identified) {
    std::printf(", \"type\": %d, \"format\": %s, \"kind\": %s, \"fileSize\": %s", info.type,
                Json(info.format).c_str(), Json(KindName(info.kind)).c_str(),
                info.file_size >= 0 ? std::to_string(info.file_size).c_str() : "null");
    std::printf(",\n   \"video\": %s", VideoJson(info).c_str());
    std::printf(",\n   \"audio\": %s", AudioJson(info).c_str());
    // "movie" comes in addition to "video" and "audio", unlike in the text report.
    if (info.described) std::printf(",\n   \"movie\": %s", LavfJson(info).c_str());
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
    // --json is tested before the general "--" check, which would reject it. A word with a single
    // dash counts as a file name; a file whose name starts with two dashes needs a ./ in front.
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
    // A fresh zeroed record per file keeps values of the previous one from showing up. size is
    // filled in before the call, as the library receives nothing else that tells it how large the
    // record is.
    Info info{};
    info.size = sizeof info;
    // A file no reader recognises still gets a record; it holds nothing.
    const bool identified = kiv_file_info_get(files[i].c_str(), &info) == 1;
    // One failure settles the exit status, but the remaining files are still described.
    if (!identified) status = 1;
    if (json) {
      PrintJson(files[i], info, identified, i + 1 == files.size());
    } else if (identified) {
      PrintText(files[i], info);
    } else {
      // Goes to standard error, so standard output holds descriptions alone. In JSON mode the
      // element itself reports the failure.
      std::fprintf(stderr, "kiv: %s: not a file the library can describe\n", files[i].c_str());
    }
  }
  if (json) std::printf("]\n");
  return status;
}

}  // namespace kivtool
