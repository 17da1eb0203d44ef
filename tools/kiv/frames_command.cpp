/*
 * Exports a movie as numbered PNG files. FramesCommand sorts the arguments, then KivFramesCommand
 * prepares the folder, identifies the movie and hands it to HavFrames or LibavFrames, which both
 * save pictures through WriteFrame. The steps share one error string, and an empty one means that
 * all went well so far. Frames saved before a failure stay in the folder, since nothing here
 * removes them.
 */
#include "frames_command.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/hav/hav_reader.h"
#include "image/qimg.h"
#include "movie_frames.h"
#include "png_write.h"
#include "runtime/monitor.h"

namespace kivtool {
namespace {

// Fills the low bits with a copy of the high ones, so that 0 stays 0 and the largest value becomes
// 255: with 5 bits, 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. value must fit in bits, and
// bits must be 4 to 8 or a shift count turns negative.
uint8_t Widen(unsigned value, int bits) {
  return static_cast<uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// 8-bit pixels through their palette, 16-bit R5-G6-B5 words widened to
// full range, 24-bit blue, green, red reordered.
std::vector<uint8_t> ToRgb(const kiv::Qimg& img) {
  // Both sides are widened before multiplying, so the product is not computed in 32-bit int.
  // Pixels are then read back to back, with no allowance for row padding.
  const size_t pixels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  std::vector<uint8_t> rgb(pixels * 3);
  const uint8_t* p = img.data;
  for (size_t i = 0; i < pixels; ++i, p += img.bytesPerPixel) {
    uint8_t* out = &rgb[3 * i];
    if (img.bytesPerPixel == 1) {
      // Palette entries hold blue, green, red, hence the reversed indexes.
      out[0] = img.palette[p[0]][2], out[1] = img.palette[p[0]][1], out[2] = img.palette[p[0]][0];
    } else if (img.bytesPerPixel == 2) {
      // The word is stored low byte first: bytes 00 F8 make 0xF800, whose red field is 31 and
      // widens to 255.
      const unsigned w = p[0] | p[1] << 8;
      out[0] = Widen(w >> 11, 5), out[1] = Widen(w >> 5 & 63, 6), out[2] = Widen(w & 31, 5);
    } else {
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
  }
  return rgb;
}

std::string FramePath(const std::string& dir, int32_t n) {
  char name[32];
  // Five digits are a minimum: frame 100000 gets six, and such names no longer sort in frame
  // order.
  std::snprintf(name, sizeof name, "/frame%05d.png", n);
  return dir + name;
}

// Frame n as DIR/frameNNNNN.png; its path goes to standard output, one per
// line, for scripts.
bool WriteFrame(const std::string& dir, int32_t n, int32_t width, int32_t height,
                const uint8_t* rgb, std::string& error) {
  const std::string path = FramePath(dir, n);
  // The path is printed after the file has been written, so a script reading the list does not
  // meet a picture that failed.
  if (!PngWriteRgb(path, width, height, rgb, error)) return false;
  std::printf("%s\n", path.c_str());
  return true;
}

// Frames go into a new or empty folder only: frames of another movie
// left beside them would pass for this one's.
bool PrepareFolder(const std::string& dir, std::string& error) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && std::filesystem::is_directory(dir, ec)) {
    // A folder that cannot be listed sets ec and is refused like a full one.
    if (!std::filesystem::is_empty(dir, ec) || ec) {
      error = "folder " + dir + " is not empty; give a new or empty folder";
      return false;
    }
    return true;
  }
  // Missing parent folders are created too. Success is judged by ec and a second look at the path,
  // not by the return value, which merely tells whether something was created.
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    error = "cannot create folder " + dir;
    return false;
  }
  return true;
}

// HAV through the library's own decoder, lossless.
bool HavFrames(const std::string& moviePath, const std::string& outDir, int32_t& written,
               std::string& error) {
  kiv::HAVReader reader{};
  kiv::Qimg img{};
  kiv::MonitoredAbsorb([&] {
    kiv::HAVReadOpen(reader, moviePath);
    // Testing error here stops the loop after the first picture that cannot be written.
    for (int32_t n = 0; n < reader.header().frameCount && error.empty(); ++n) {
      kiv::HAVReadFrame(reader, n, img);
      if (WriteFrame(outDir, n, img.width, img.height, ToRgb(img).data(), error))
        written += 1;
    }
  });
  if (kiv::ErrCode() != 0) {
    // The text is copied before the cleanup below makes further library calls. The movie path is
    // put in front unless the text already names it.
    error = kiv::ErrLastText();
    if (error.find(moviePath) == std::string::npos) error = moviePath + ": " + error;
  }
  // Cleanup has its own monitored call so that it also runs when opening or reading stopped early.
  // img is reused for all frames and freed once.
  kiv::MonitoredAbsorb([&] {
    kiv::HAVReadClose(reader);
    kiv::ImgFree(img);
  });
  return error.empty();
}

// Other movies through libav. A FLIC file ends with a ring frame that
// returns to the first picture; it is no frame of the movie.
bool LibavFrames(const std::string& moviePath, const kiv::QUniInfo& info,
                 const std::string& outDir, int32_t& written, std::string& error) {
  // For an FLC with a known frame count, the count is the limit that keeps the ring frame out: 10
  // frames give frame00000 to frame00009.
  const int64_t limit = info.type == kiv::kFmtFLC && info.video.frames > 0 ? info.video.frames : -1;
  std::string decodeError;
  bool ok = DecodeMovieFrames(
      moviePath, limit,
      [&](int32_t width, int32_t height, const uint8_t* rgb) {
        // written doubles as the number of the next frame. It grows after a successful write, so
        // file names have no gaps.
        if (!WriteFrame(outDir, written, width, height, rgb, error)) return false;
        written += 1;
        return true;
      },
      decodeError);
  if (!ok) error = moviePath + ": " + decodeError;
  return ok && error.empty();
}

}  // namespace

int KivFramesCommand(const std::string& moviePath, const std::string& outDir, bool quiet) {
  std::string error;
  kiv::QUniInfo info;
  // If the folder is refused, the movie is not examined and the folder's error stands. info is
  // used further down only while error is empty, which means that UniInfo succeeded.
  if (PrepareFolder(outDir, error) && !(kiv::UniInfo(moviePath, info) && info.video.present)) {
    std::error_code ec;
    error = moviePath + (std::filesystem::exists(moviePath, ec) ? ": not a movie kiv can read"
                                                                : ": no such file");
  }
  int32_t written = 0;
  if (error.empty()) {
    if (info.type == kiv::kFmtHAV)
      HavFrames(moviePath, outDir, written, error);
    else
      LibavFrames(moviePath, info, outDir, written, error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "kiv frames: %s\n", error.c_str());
    return 1;
  }
  // The count goes to standard error because standard output carries the list of paths.
  if (!quiet) std::fprintf(stderr, "%d frames written to %s\n", written, outDir.c_str());
  return 0;
}

const char* FramesHelp() {
  return "usage: kiv frames [-q] MOVIE DIR\n"
         "\n"
         "Decodes every frame of a movie and writes it to DIR as frame00000.png,\n"
         "frame00001.png, ..., printing each path on standard output and the count\n"
         "on standard error (not with -q). DIR must be new (it is created) or empty,\n"
         "so that no frames of another movie mix in. HAV movies are decoded by kiv's own\n"
         "decoder and give exactly the frames that were written; AVI, MPEG, FLI/FLC,\n"
         "MP4, MOV, Matroska, WebM, GIF and APNG movies are decoded through libavcodec,\n"
         "animated WebP through libwebp, each frame as a player shows it.\n";
}

int FramesCommand(int argc, char** argv) {
  bool quiet = false;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-q" || a == "--quiet")
      quiet = true;
    else
      args.push_back(a);
  }
  // Options may stand anywhere. An unknown one lands in args and is caught here by its dash, so a
  // movie whose name starts with a dash has to be given as ./-name.
  if (args.size() != 2 || args[0][0] == '-' || args[1][0] == '-') {
    std::fprintf(stderr, "kiv: frames takes MOVIE and DIR (see kiv frames --help)\n");
    return 1;
  }
  return KivFramesCommand(args[0], args[1], quiet);
}

}  // namespace kivtool
