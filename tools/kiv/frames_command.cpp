#include "frames_command.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kiv131.h"
#include "png_write.h"

namespace kivtool {
namespace {

std::string FramePath(const std::string& dir, int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame%05d.png", n);
  return dir + name;
}

// Frame n as DIR/frameNNNNN.png; its path goes to standard output, one per
// line, for scripts.
bool WriteFrame(const std::string& dir, int32_t n, int32_t width, int32_t height,
                const uint8_t* rgb, std::string& error) {
  const std::string path = FramePath(dir, n);
  if (!PngWriteRgb(path, width, height, rgb, error)) return false;
  std::printf("%s\n", path.c_str());
  return true;
}

// Frames go into a new or empty folder only: frames of another movie
// left beside them would pass for this one's.
bool PrepareFolder(const std::string& dir, std::string& error) {
  std::error_code ec;
  if (std::filesystem::exists(dir, ec) && std::filesystem::is_directory(dir, ec)) {
    if (!std::filesystem::is_empty(dir, ec) || ec) {
      error = "folder " + dir + " is not empty; give a new or empty folder";
      return false;
    }
    return true;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    error = "cannot create folder " + dir;
    return false;
  }
  return true;
}

// Where the frames go, for the library's frame procedure.
struct Sink {
  const std::string& dir;
  int32_t written = 0;
  std::string error;
};

int KIV_CALL TakeFrame(void* user, int width, int height, const unsigned char* rgb) {
  Sink& sink = *static_cast<Sink*>(user);
  if (!WriteFrame(sink.dir, sink.written, width, height, rgb, sink.error)) return 0;
  sink.written += 1;
  return 1;
}

}  // namespace

int KivFramesCommand(const std::string& moviePath, const std::string& outDir, bool quiet) {
  std::string error;
  kiv_file_info info{};
  info.size = sizeof info;
  if (PrepareFolder(outDir, error) &&
      !(kiv_file_info_get(moviePath.c_str(), &info) && info.video_present)) {
    std::error_code ec;
    error = moviePath + (std::filesystem::exists(moviePath, ec) ? ": not a movie kiv can read"
                                                                : ": no such file");
  }
  Sink sink{outDir, 0, {}};
  if (error.empty()) {
    char reason[1024];
    if (kiv_movie_frames(moviePath.c_str(), -1, TakeFrame, &sink, reason, sizeof reason) < 0)
      error = std::string(reason).find(moviePath) == std::string::npos ? moviePath + ": " + reason
                                                                         : std::string(reason);
    else
      error = sink.error;
  }
  const int32_t written = sink.written;
  if (!error.empty()) {
    std::fprintf(stderr, "kiv frames: %s\n", error.c_str());
    return 1;
  }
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
  if (args.size() != 2 || args[0][0] == '-' || args[1][0] == '-') {
    std::fprintf(stderr, "kiv: frames takes MOVIE and DIR (see kiv frames --help)\n");
    return 1;
  }
  return KivFramesCommand(args[0], args[1], quiet);
}

}  // namespace kivtool
