/*
 * Turns a command line into settings for the kiv library, runs one conversion and maps its result
 * to an exit status. ConvertCommand sets the defaults, then ParseArgs goes through the arguments:
 * plain switches are applied by ApplySwitch, flags with a value by ApplyOption, and what is left
 * names the inputs and the output. The settings end up in two structs, kiv_opt and the kiv_options
 * inside ConvertArgs, which are both passed to the library. Bad input is thrown as a UsageError
 * from wherever it is found and caught in one place, before any conversion starts. While the
 * conversion runs, signal handlers ask the library to stop.
 */
#include "convert_command.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kiv131.h"
#include "progress.h"

namespace kivtool {
namespace {

// Exit codes of `kiv convert`.
constexpr int kExitOk = 0, kExitError = 1, kExitNothing = 2, kExitAborted = 3;

// Filled by ParseArgs and kept alive by ConvertCommand until the conversion is over. A copy would
// be wrong to use, since its ext would still point at the sound file name inside the original.
struct ConvertArgs {
  std::string masks, output;
  // NOT_SET is passed on to the library when --fps is not given.
  double fps = NOT_SET;
  Verbosity verbosity = Verbosity::Normal;
  bool dialog = false;  // edit the options in the settings dialog first
  kiv_options ext{};
  std::string audio;  // ext.audio_file points into it
};

// A misuse of the command line: one clear line, then exit 1.
struct UsageError {
  std::string message;
};

// Accepts the text only if all of it is a decimal number: "12x" fails at *end, the empty string at
// end != text. Since value is written even on failure, callers must look at the result first.
bool ParseInt(const char* text, long& value) {
  char* end = nullptr;
  // strtol sets errno when a number is out of range but does not clear it on success, so an old
  // error would otherwise be taken for a new one.
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == 0;
}

bool ParseReal(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  // strtod also reads "inf" and "nan", which the last test turns away.
  return errno == 0 && end != text && *end == 0 && std::isfinite(value);
}

// A bound as a user writes it: "10000", "2000000", "0.01".
std::string Plain(double x) {
  char text[64];
  // %g alone keeps six digits and would show 2000000 as 2e+06, so whole numbers are printed with
  // %.0f.
  std::snprintf(text, sizeof text, x == std::trunc(x) && std::fabs(x) < 1e15 ? "%.0f" : "%g", x);
  return text;
}

std::string Range(double low, double high) { return Plain(low) + ".." + Plain(high); }

// Both bounds are allowed values. They must fit an int, because the result is narrowed after the
// check.
int IntIn(const std::string& flag, const char* text, long low, long high) {
  long value = 0;
  if (!ParseInt(text, value) || value < low || value > high)
    throw UsageError{flag + " takes a whole number in " + Range(low, high) + ", not '" + text +
                     "'"};
  return static_cast<int>(value);
}

double RealIn(const std::string& flag, const char* text, double low, double high) {
  double value = 0;
  if (!ParseReal(text, value) || !(value >= low && value <= high))
    throw UsageError{flag + " takes a number in " + Range(low, high) + ", not '" + text + "'"};
  return value;
}

// A frame rate of 0 would make every frame last forever.
double FrameRate(const char* text) {
  constexpr double kMaxFps = 10000;
  double value = 0;
  // RealIn accepts its lower bound, which is why a rate has its own check that leaves 0 out.
  if (!ParseReal(text, value) || !(value > 0 && value <= kMaxFps))
    throw UsageError{"--fps takes a number above 0, at most " + Plain(kMaxFps) + ", not '" +
                     text + "'"};
  return value;
}

// "V" for all three channels or "R,G,B".
std::vector<std::string> Channels(const std::string& flag, const char* text) {
  std::vector<std::string> parts;
  std::string item;
  // The closing zero is treated like a comma so that the last item is stored too. "1,,2" gives an
  // empty middle item, which the number parsers then refuse.
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      parts.push_back(item);
      item.clear();
      if (*p == 0) break;
    } else {
      item += *p;
    }
  }
  // A single value is used for red, green and blue alike: "5" becomes 5, 5, 5.
  if (parts.size() == 1) parts.assign(3, parts[0]);
  if (parts.size() != 3) throw UsageError{flag + " takes one value or three (red,green,blue)"};
  return parts;
}

std::string CodeText(uint32_t code) {
  std::string text(4, ' ');
  // The first character sits in the lowest byte, the order in which FourCC packs it. Padding
  // spaces are then dropped, so "DIB " is shown as "DIB".
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(code >> (8 * i));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The FourCCs `kiv formats` lists, for the refusal of an unknown one.
std::string InstalledCodes() {
  std::string list = "DIB";
  uint32_t handler = 0;
  // The compressors are asked for by index until a handler of 0 marks the end of the list.
  for (int i = 0; (handler = kiv_avi_codec_get(i, nullptr, 0)) != 0; ++i) list += ", " + CodeText(handler);
  return list;
}

// Packs the characters with the first in the lowest byte, so "cvid" becomes 0x64697663. The code
// is checked against the usable compressors at once, so a wrong one is reported before any picture
// is loaded.
int FourCC(const char* text) {
  size_t n = std::strlen(text);
  if (n == 0 || n > 4) throw UsageError{"--avi-codec takes a code of 1 to 4 characters, e.g. cvid"};
  char code[4] = {' ', ' ', ' ', ' '};  // short codes are padded, as in "DIB "
  std::memcpy(code, text, n);
  // The casts to unsigned char keep a character above 127 from spreading its sign over the other
  // bytes, and the last one is widened to 32 bits because shifting it by 24 could reach the sign
  // bit of an int.
  uint32_t fourcc = static_cast<unsigned char>(code[0]) | static_cast<unsigned char>(code[1]) << 8 |
                    static_cast<unsigned char>(code[2]) << 16 |
                    static_cast<uint32_t>(static_cast<unsigned char>(code[3])) << 24;
  if (!kiv_avi_codec_usable(fourcc))
    throw UsageError{"--avi-codec: no AVI compressor '" + std::string(text) + "'; installed: " +
                     InstalledCodes()};
  return static_cast<int>(fourcc);
}

// SIZE with a K, M, G or T suffix (powers of 1024); bytes without one.
long long PictureLimit(const char* text) {
  // Fractions are allowed, as the number is read as a real: "1.5G" gives 1610612736 bytes.
  constexpr long long kMiB = 1 << 20, kTiB = kMiB << 20;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  long long unit = 1;
  // Without a number in front there is no suffix to look at. One letter is stepped over, so in
  // "2GB" the B remains and the text is refused.
  switch (end && end != text ? *end : 0) {
    case 'k': case 'K': unit = 1 << 10; ++end; break;
    case 'm': case 'M': unit = kMiB; ++end; break;
    case 'g': case 'G': unit = kMiB << 10; ++end; break;
    case 't': case 'T': unit = kTiB; ++end; break;
  }
  const double bytes = value * static_cast<double>(unit);
  // The range is checked while the size is still a double, because converting a huge one to long
  // long would be undefined. The negated form also refuses a NaN. A plain 1000000 is too small,
  // since 1M is 1048576.
  if (errno != 0 || end == text || *end != 0 || !(bytes >= kMiB && bytes <= kTiB))
    throw UsageError{"--max-picture takes a size in 1M..1T (K, M, G, T: powers of 1024), not '" +
                     std::string(text) + "'"};
  return static_cast<long long>(bytes);
}

int FitMode(const char* text) {
  // The position in this table is the number handed to kiv_fit, so the order must not change. The
  // automatic mode has no name here; it applies when --fit is not given.
  static const char* const kNames[] = {"stretch", "letterbox", "crop"};
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(text, kNames[i]) == 0) return i;
  throw UsageError{"--fit takes stretch, letterbox or crop, not '" + std::string(text) + "'"};
}

// #RRGGBB (the # may be left out) or a name.
int PadColor(const char* text) {
  if (std::strcmp(text, "black") == 0) return 0x000000;
  if (std::strcmp(text, "white") == 0) return 0xFFFFFF;
  if (std::strcmp(text, "grey") == 0 || std::strcmp(text, "gray") == 0) return 0x808080;
  const std::string digits = text[0] == '#' ? text + 1 : text;
  // Exactly six digits are required, so short forms such as #FFF are refused.
  bool hex = digits.size() == 6;
  // isxdigit is undefined for negative values, which a plain char can have; hence the cast.
  for (char c : digits) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (!hex)
    throw UsageError{"--pad-color takes #RRGGBB, black, white or grey, not '" + std::string(text) +
                     "'"};
  // The text is known to be six hex digits by now, so stol cannot throw. "#FF8000" gives 0xFF8000,
  // with red in the highest of the three bytes.
  return static_cast<int>(std::stol(digits, nullptr, 16));
}

// The settings of the MP4, MKV, WebM, WebP, APNG and GIF outputs.
const char* const kWebValueFlags[] = {"--codec", "--crf", "--bitrate", "--key-interval",
                                      "--loop", "--webp-quality"};

// Returns true if the flag belongs to this group and false to let ApplyOption try the next one.
// The comma in the return lines runs the setter first and then yields true. A known flag with a
// bad value throws.
bool ApplyWebOption(const std::string& flag, const char* value, kiv_options& ext) {
  if (flag == "--codec") {
    // As with the fit modes, the index in the table is the number the library gets, so new names
    // belong at the end.
    static const char* const kNames[] = {"default", "h264", "h265", "vp9", "av1"};
    for (int i = 0; i < 5; ++i)
      if (std::strcmp(value, kNames[i]) == 0) return kiv_video_codec(&ext, i), true;
    throw UsageError{"--codec takes h264, h265, vp9 or av1, not '" + std::string(value) + "'"};
  }
  if (flag == "--crf") return kiv_crf(&ext, IntIn(flag, value, 0, 63)), true;
  if (flag == "--bitrate") return kiv_bit_rate(&ext, IntIn(flag, value, 1, 1000000)), true;
  if (flag == "--key-interval") return kiv_key_interval(&ext, IntIn(flag, value, 1, 10000)), true;
  if (flag == "--loop") return kiv_loop_count(&ext, IntIn(flag, value, 0, 65535)), true;
  if (flag == "--webp-quality") return kiv_webp_quality(&ext, IntIn(flag, value, 0, 100)), true;
  return false;
}

// The soundtrack's settings.
const char* const kSoundValueFlags[] = {"--audio", "--audio-offset", "--audio-fade"};

bool ApplySoundOption(const std::string& flag, const char* value, ConvertArgs& args) {
  // The milliseconds of one day, the upper limit for both times.
  constexpr long kDay = 86400000;
  if (flag == "--audio") {
    // "--audio=" gets here with an empty value.
    if (!*value) throw UsageError{"--audio needs a sound file"};
    // The value belongs to a string that ParseArgs destroys after this argument, so the name is
    // copied into args first and the library is given the copy.
    args.audio = value;
    kiv_audio_file(&args.ext, args.audio.c_str());
    return true;
  }
  if (flag == "--audio-offset") return kiv_audio_offset(&args.ext, IntIn(flag, value, 0, kDay)), true;
  if (flag == "--audio-fade") return kiv_audio_fade(&args.ext, IntIn(flag, value, 0, kDay)), true;
  return false;
}

// These settings can be switched on but not off; without the flag the default from
// kiv_init_options remains.
bool ApplyWebSwitch(const std::string& flag, kiv_options& ext) {
  if (flag == "--444") return kiv_chroma_444(&ext, 1), true;
  if (flag == "--gif-frame-palette") return kiv_gif_frame_palette(&ext, 1), true;
  if (flag == "--webp-lossless") return kiv_webp_lossless(&ext, 1), true;
  return false;
}

// Checks one value and stores it in opt, in args.ext or in args itself. The checks throw before
// the setter is called, and as the flags are applied one after another, a repeated flag replaces
// the earlier value.
void ApplyOption(const std::string& flag, const char* value, kiv_opt& opt, ConvertArgs& args) {
  if (flag == "--fps") {
    args.fps = FrameRate(value);
  } else if (flag == "--width") {
    kiv_width(&opt, IntIn(flag, value, 4, 4096));
  } else if (flag == "--height") {
    kiv_height(&opt, IntIn(flag, value, 4, 4096));
  } else if (flag == "--size") {
    // The text is split at the first lower-case x. In "320x240x2" the height would be "240x2",
    // which IntIn refuses because of what follows the number.
    const char* x = std::strchr(value, 'x');
    if (!x) throw UsageError{"--size takes WIDTHxHEIGHT, e.g. 320x240"};
    kiv_width(&opt, IntIn(flag, std::string(value, x).c_str(), 4, 4096));
    kiv_height(&opt, IntIn(flag, x + 1, 4, 4096));
  } else if (flag == "--bpp") {
    long bpp = 0;
    if (!ParseInt(value, bpp) || (bpp != 8 && bpp != 16 && bpp != 24))
      throw UsageError{"--bpp takes 8, 16 or 24, not '" + std::string(value) + "'"};
    kiv_bpp(&opt, static_cast<int>(bpp));
  } else if (flag == "--gamma") {
    auto c = Channels(flag, value);
    // Each channel is checked on its own, so an error message quotes the one value that is wrong
    // and not the whole triple.
    kiv_gamma(&opt, RealIn(flag, c[0].c_str(), 0.01, 5), RealIn(flag, c[1].c_str(), 0.01, 5),
              RealIn(flag, c[2].c_str(), 0.01, 5));
  } else if (flag == "--brightness" || flag == "--contrast") {
    auto c = Channels(flag, value);
    int r = IntIn(flag, c[0].c_str(), -100, 100), g = IntIn(flag, c[1].c_str(), -100, 100),
        b = IntIn(flag, c[2].c_str(), -100, 100);
    (flag == "--brightness" ? kiv_brightness : kiv_contrast)(&opt, r, g, b);
  } else if (flag == "--avi-codec") {
    kiv_avi_codec(&opt, FourCC(value));
  } else if (flag == "--avi-quality") {
    kiv_avi_quality(&opt, IntIn(flag, value, 0, 100));
  } else if (flag == "--avi-datarate") {
    kiv_avi_datarate(&opt, IntIn(flag, value, 0, 2000000));
  } else if (flag == "--avi-key-frames") {
    kiv_avi_key_frame_rate(&opt, IntIn(flag, value, 0, 1000000));
  } else if (flag == "--hav-codec") {
    // The numbers 0 and 1 are accepted besides the names and mean the same.
    std::string v = value;
    if (v == "best" || v == "0")
      kiv_hav_codec(&opt, 0);
    else if (v == "fast" || v == "1")
      kiv_hav_codec(&opt, 1);
    else
      throw UsageError{"--hav-codec takes best or fast"};
  } else if (flag == "--mpg-datarate") {
    kiv_mpg_datarate(&opt, IntIn(flag, value, 1, 2000000));
  } else if (flag == "--order") {
    std::string v = value;
    if (v != "natural" && v != "name") throw UsageError{"--order takes natural or name"};
    kiv_order(&args.ext, v == "natural" ? KIV_ORDER_NATURAL : KIV_ORDER_NAME);
  } else if (flag == "--max-picture") {
    kiv_max_picture_bytes(&args.ext, PictureLimit(value));
  } else if (flag == "--fit") {
    kiv_fit(&args.ext, FitMode(value));
  } else if (flag == "--pad-color") {
    kiv_pad_color(&args.ext, PadColor(value));
  } else if (flag == "--threads") {
    kiv_threads(&args.ext, IntIn(flag, value, 0, 256));
  } else if (ApplyWebOption(flag, value, args.ext)) {
  } else if (ApplySoundOption(flag, value, args)) {
  } else {
    // ParseArgs asks TakesValue first, so this is reached only by a flag that is listed there but
    // has no branch above.
    throw UsageError{"unknown option '" + flag + "' (see kiv convert --help)"};
  }
}

// Has to be kept in step with ApplyOption: a flag with a branch there but no entry here is
// reported as unknown. The web and sound flags come from the tables next to the functions that
// apply them.
bool TakesValue(const std::string& flag) {
  static const char* kFlags[] = {"--fps",         "--width",        "--height",
                                 "--size",        "--bpp",          "--gamma",
                                 "--brightness",  "--contrast",     "--avi-codec",
                                 "--avi-quality", "--avi-datarate", "--avi-key-frames",
                                 "--hav-codec",   "--mpg-datarate", "--order",
                                 "--max-picture", "--fit",          "--pad-color",
                                 "--threads"};
  for (const char* f : kFlags)
    if (flag == f) return true;
  for (const char* f : kWebValueFlags)
    if (flag == f) return true;
  for (const char* f : kSoundValueFlags)
    if (flag == f) return true;
  return false;
}

// Either returns true or throws, so a build without the dialog refuses the flag with a message of
// its own.
bool DialogAvailable() {
#if KIV_WITH_DIALOG
  return true;
#else
  throw UsageError{"--dialog needs a build with the settings dialog"};
#endif
}

// A flag without a value; false when the flag takes one or is unknown.
bool ApplySwitch(const std::string& flag, kiv_opt& opt, ConvertArgs& args) {
  // Repeated switches do no harm, and of --quiet and --verbose the one given last counts.
  if (flag == "--dither") kiv_dither(&opt, 1);
  else if (flag == "--soften") kiv_soften(&opt, 1);
  else if (flag == "--sharpen") kiv_sharpen(&opt, 1);
  else if (flag == "--edge-enhance") kiv_edge_enhance(&opt, 1);
  else if (flag == "--reverse") kiv_save_backwards(&opt, 1);
  else if (flag == "--quiet" || flag == "-q") args.verbosity = Verbosity::Quiet;
  else if (flag == "--verbose" || flag == "-v") args.verbosity = Verbosity::Verbose;
  else if (flag == "--dialog") args.dialog = DialogAvailable();
  else if (flag == "--audio-hold") kiv_audio_mode(&args.ext, KIV_AUDIO_HOLD);
  else return ApplyWebSwitch(flag, args.ext);
  return true;
}

// A lone "--" and names with a single dash, other than -q and -v, are not flags and so count as
// masks or as the output.
bool IsFlag(const std::string& a) {
  return (a.size() > 2 && a.compare(0, 2, "--") == 0) || a == "-q" || a == "-v";
}

// Every argument but the last is a mask or a file (what an unquoted *.png
// becomes); the masks keep the order given, each mask's files sorted.
void TakeInputsAndOutput(const std::vector<std::string>& positional, ConvertArgs& args) {
  // At least one mask and the output are needed.
  if (positional.size() < 2)
    throw UsageError{"convert takes MASKS... and OUTPUT (see kiv convert --help)"};
  args.output = positional.back();
  // A GIF is a picture format too, so it is no movie format; it has a movie writer.
  if (kiv_output_format(args.output.c_str()) == 0)
    throw UsageError{"the last argument is the output, and '" + args.output +
                     "' is no movie name: it must end in one of " + kiv_output_extensions()};
  // The last argument is left out, as it is the output. "a.png b.png out.avi" gives the mask list
  // "a.png;b.png".
  for (size_t i = 0; i + 1 < positional.size(); ++i) {
    if (!args.masks.empty()) args.masks += ';';
    args.masks += positional[i];
  }
}

// Works from left to right and throws at the first mistake. The positional arguments are judged
// after the loop, so options may stand before, between or behind them.
void ParseArgs(int argc, char** argv, kiv_opt& opt, ConvertArgs& args) {
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (!IsFlag(a)) {
      positional.push_back(a);
      continue;
    }
    std::string flag = a, value;
    bool inlineValue = false;
    // The split is at the first equals sign, so a value may contain more of them, as a file name
    // can.
    if (size_t eq = a.find('='); eq != std::string::npos) {
      flag = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    // A switch with a value attached, such as "--dither=1", skips this line and is then refused as
    // unknown, since TakesValue does not list it.
    if (!inlineValue && ApplySwitch(flag, opt, args)) continue;
    if (!TakesValue(flag)) throw UsageError{"unknown option '" + flag + "' (see kiv convert --help)"};
    if (!inlineValue) {
      if (i + 1 >= argc) throw UsageError{flag + " needs a value"};
      // The next argument is taken as it is, even if it begins with a dash; "--brightness -5"
      // depends on that.
      value = argv[++i];
    }
    ApplyOption(flag, value.c_str(), opt, args);
  }
  TakeInputsAndOutput(positional, args);
}

// What the library left out, repaired or changed, one line each.
void PrintReport() {
  for (int n = 0; n < kiv_report_count(); ++n) {
    // Any kind other than skipped or repaired is printed as a warning.
    const char* kind = kiv_report_kind(n) == KIV_REPORT_SKIPPED    ? "skipped"
                       : kiv_report_kind(n) == KIV_REPORT_REPAIRED ? "repaired"
                                                                   : "warning";
    std::fprintf(stderr, "%s: %s\n", kind, kiv_report_text(n));
  }
}

// The status line; a run too short for the clock gets no time.
void PrintStatus(const char* time) {
  // Without a time text, or below a millisecond, the message stands alone.
  if (*time && kiv_get_time() >= 0.001)
    std::fprintf(stderr, "%s (%s)\n", kiv_get_status_msg(), time);
  else
    std::fprintf(stderr, "%s\n", kiv_get_status_msg());
}

// Returns false when the user cancelled (or the dialog could not be shown).
bool EditInDialog(kiv_opt& opt, ConvertArgs& args) {
  // Anything but 1 counts as cancelled. Both structs are passed by address, so what the user
  // changes in the dialog is what the conversion then uses.
  return kiv_output_dlg_opt(&opt, &args.ext, "kiv convert: output settings", args.masks.c_str(),
                            args.output.c_str(), 1, 1) == 1;
}

void OnInterrupt(int) {
  // Asks the library to stop; kiv_convert_ex then returns in the normal way, and the shorter movie
  // is kept.
  kiv_abort();
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// Asked to end (shutdown, closed terminal): stop as cleanly as for Ctrl-C,
// but keep nothing, so the previous movie stays.
void OnTerminate(int signal) {
  // The handler serves SIGTERM and SIGHUP, so it restores the default of the one that arrived; a
  // second signal of the same sort ends the program.
  kiv_cancel();
  std::signal(signal, SIG_DFL);
}

}  // namespace

// The limits and defaults in this text are written by hand. A change to a range in ApplyOption,
// such as 4..4096 for the width, has to be repeated here.
const char* ConvertHelp() {
  return "usage: kiv convert MASKS... OUTPUT [options]\n"
         "\n"
         "Loads every picture matching MASKS and writes them as one movie, OUTPUT.\n"
         "Each argument before OUTPUT is a file or a mask (* and ? in the file-name\n"
         "part; several masks may also be joined by ';'). The masks keep the order\n"
         "given; the files of one mask come in natural order (n1, n2, ..., n10).\n"
         "The extension of OUTPUT selects the format: .avi, .mpg/.mpeg/.mpe/.m1v\n"
         "(MPEG-1), .m2v (MPEG-2), .flc/.fli (Autodesk FLIC; .fli is always 320x200),\n"
         ".hav (lossless HAV), .mp4/.m4v, .mov, .mkv (H.264), .webm (VP9), and animated\n"
         ".gif, .webp and .apng. An existing OUTPUT is replaced.\n"
         "\n"
         "  --fps F              frames per second, above 0, at most 10000 (default 15)\n"
         "  --width W            output width, 4..4096 (default: largest input)\n"
         "  --height H           output height, 4..4096 (default: largest input)\n"
         "                       one of them alone keeps the aspect ratio of the\n"
         "                       input of most pixels\n"
         "  --size WxH           both at once\n"
         "  --fit MODE           pictures of another shape than the frame: stretch,\n"
         "                       letterbox (fit inside, margins) or crop (fill, cut\n"
         "                       the overhang); default letterbox when the inputs\n"
         "                       differ in shape, else stretch\n"
         "  --pad-color COLOUR   letterbox margins: #RRGGBB, black (default), white, grey\n"
         "  --bpp 8|16|24        output depth (default 24); 8 builds one palette\n"
         "  --dither             dither when reducing to 8 bits\n"
         "  --gamma G|R,G,B      gamma per channel, 0.01..5 (default 1)\n"
         "  --brightness B|R,G,B brightness per channel, -100..100\n"
         "  --contrast C|R,G,B   contrast per channel, -100..100\n"
         "  --soften, --sharpen, --edge-enhance   3x3 filters\n"
         "  --reverse            write the frames in reverse order\n"
         "  --order natural|name files of a mask in natural order (default) or in\n"
         "                       plain case-insensitive name order (n1, n10, n2)\n"
         "  --max-picture SIZE   largest decoded picture, 1M..1T (default 1G)\n"
         "  --avi-codec CODE     AVI compressor FourCC (default cvid; 'DIB' = none;\n"
         "                       kiv formats lists the installed ones)\n"
         "  --avi-quality Q      AVI quality 0..100 (default: the compressor's)\n"
         "  --avi-datarate KB    AVI data rate in KB/s (0 = no limit)\n"
         "  --avi-key-frames N   AVI key frame every N frames\n"
         "  --hav-codec best|fast  HAV compressor (default fast)\n"
         "  --mpg-datarate KB    MPEG data rate in KB/s (default 600)\n"
         "  --codec h264|h265|vp9|av1  video codec of .mp4/.m4v/.mov/.mkv/.webm\n"
         "  --crf N              constant quality 0..63, lower is better (default: the\n"
         "                       encoder's; VP9 31, AV1 32)\n"
         "  --bitrate KBITS      bit rate in kbit/s instead of constant quality\n"
         "  --key-interval N     at most N frames between key frames\n"
         "  --444                full colour resolution (not every player plays it)\n"
         "  --loop N             .gif/.webp/.apng: play N times (default 0 = forever)\n"
         "  --gif-frame-palette  a palette per GIF frame instead of one for the movie\n"
         "  --webp-lossless      lossless WebP\n"
         "  --webp-quality Q     lossy WebP quality 0..100 (default 75)\n"
         "  --audio FILE         a soundtrack (WAV, MP3, AAC, FLAC, Ogg...) for .avi,\n"
         "                       .mp4/.m4v/.mov/.mkv (AAC), .webm (Opus), .mpg (MP2)\n"
         "                       and .hav; cut to the movie's length\n"
         "  --audio-hold         hold the last frame until the sound ends instead\n"
         "  --audio-offset MS    start that far into the sound\n"
         "  --audio-fade MS      fade the sound out over its last MS\n"
         "  --dialog             edit the settings in a dialog with a preview first\n"
         "  --threads N          threads that load, adjust and encode frames, 0..256\n"
         "                       (default 0: one per core; 1: one thread)\n"
         "  -q, --quiet          print nothing unless something fails\n"
         "  -v, --verbose        one progress line per frame\n"
         "\n"
         "Progress, the files skipped or repaired, warnings and the result go to\n"
         "standard error. Ctrl-C stops after the current frame and leaves a valid,\n"
         "shorter movie.\n"
         "Exit status: 0 done, 1 error, 2 nothing to do, 3 aborted (or the dialog\n"
         "cancelled).\n";
}

int ConvertCommand(int argc, char** argv) {
  kiv_opt opt;
  // Both structs must hold the library's defaults before ParseArgs runs, since it sets only what
  // the user names.
  kiv_init_opt(&opt);
  ConvertArgs args;
  kiv_init_options(&args.ext);
  // These two are the command's own defaults. They are set before parsing so that --order and
  // --fit can replace them.
  kiv_order(&args.ext, KIV_ORDER_NATURAL);
  kiv_fit(&args.ext, KIV_FIT_AUTO);
  try {
    ParseArgs(argc, argv, opt, args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kiv: %s\n", e.message.c_str());
    return kExitError;
  }
  // The dialog comes before the progress display and the signal handlers, so cancelling it needs
  // nothing undone.
  if (args.dialog && !EditInDialog(opt, args)) {
    std::fprintf(stderr, "Settings dialog cancelled or not shown; nothing converted.\n");
    return kExitAborted;
  }
  ProgressBegin(args.verbosity);
  kiv_set_progress_handler(&opt, Progress);
  // The handlers are in place only around the conversion. They work by telling the library to
  // stop, which has no use before or after it.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnTerminate);
  std::signal(SIGHUP, OnTerminate);
  // The masks, the output and the sound file name are passed as pointers into args, which
  // therefore has to outlive this call.
  int result = kiv_convert_ex(args.masks.c_str(), args.output.c_str(), args.fps, &opt, &args.ext);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  const char* time = kiv_get_time_str();
  // The progress display is closed before the report and the status line, which go to standard
  // error as well.
  ProgressEnd(result == KIV_OK);
  if (args.verbosity != Verbosity::Quiet) PrintReport();
  // With --quiet the report is dropped even after a failure, but the status line still appears
  // then, so an error does not pass in silence.
  if (args.verbosity != Verbosity::Quiet || result != KIV_OK) PrintStatus(time);
  // Results without a case of their own count as errors, so a new library code gives 1 until it is
  // listed.
  switch (result) {
    case KIV_OK: return kExitOk;
    case KIV_NOTHING_TO_DO: return kExitNothing;
    case KIV_ABORTED: return kExitAborted;
    default: return kExitError;
  }
}

}  // namespace kivtool
