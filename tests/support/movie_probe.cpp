/*
 * Runs ffprobe, ffmpeg and gst-launch on finished movies and turns what they print into values
 * that tests can compare. The functions share no state and start a fresh process for each request.
 * When its tool fails, DecodeVideosRaw returns empty strings and GstDecodedFrames -1.
 */
#include "support/movie_probe.h"

#include <sstream>

namespace kiv::test {

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries) {
  // Counting frames makes ffprobe decode the stream, which fills nb_read_frames. A stream that
  // does not exist prints no lines and gives an empty map; if several match, the last one's values
  // remain.
  std::string out = RunOutput("ffprobe -v error -count_frames -select_streams " + stream +
                              " -show_entries stream=" + entries + " -of default=nw=1 " + Quote(path));
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::vector<Rgb> DecodeVideo(const std::string& path, int width, int height) {
  std::string bytes = RunOutput("ffmpeg -v error -i " + Quote(path) +
                                " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  size_t frameBytes = static_cast<size_t>(width) * height * 3;
  std::vector<Rgb> frames;
  // A zero frame size would never advance the loop, hence the check. An incomplete frame at the
  // end is dropped.
  for (size_t at = 0; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes)
    frames.push_back(Rgb{width, height, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + frameBytes))});
  return frames;
}

std::vector<std::string> DecodeVideosRaw(const std::vector<std::string>& paths) {
  std::string inputs, outputs;
  for (size_t i = 0; i < paths.size(); ++i) {
    inputs += " -i " + Quote(paths[i]);
    // One ffmpeg run decodes the whole list, with input i going to its own .rgb file beside the
    // movie.
    outputs += " -map " + std::to_string(i) + ":v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24 " +
               Quote(paths[i] + ".rgb");
  }
  std::vector<std::string> decoded(paths.size());
  if (paths.empty() || Run("ffmpeg -v error -y" + inputs + outputs) != 0) return decoded;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<uint8_t> bytes = ReadFile(paths[i] + ".rgb");
    decoded[i].assign(bytes.begin(), bytes.end());
  }
  return decoded;
}

std::string DecodeWarnings(const std::string& path) {
  return RunOutput("ffmpeg -nostdin -v warning -i " + Quote(path) + " -f null - 2>&1");
}

int GstDecodedFrames(const std::string& path, const std::string& elements) {
  // With silent=false and -v, fakesink prints a "chain" message per buffer, and these are counted.
  // The echoed exit status tells a failed pipeline from one without frames.
  std::string out = RunOutput("gst-launch-1.0 filesrc location=" + Quote(path) + " ! " + elements +
                              " ! fakesink silent=false -v 2>&1; echo \"exit=$?\"");
  if (out.find("exit=0") == std::string::npos) return -1;
  int frames = 0;
  for (size_t at = out.find("last-message = chain"); at != std::string::npos;
       at = out.find("last-message = chain", at + 1))
    ++frames;
  return frames;
}

}  // namespace kiv::test
