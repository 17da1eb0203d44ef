// What ffprobe and ffmpeg make of a movie file: stream values, decoded
// frames and the warnings a decode prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kiv::test {

// key=value pairs ffprobe shows for one stream (e.g. "v:0", "a:0"), such as
// "codec_name,nb_read_frames,r_frame_rate" (a ":format=..." tail adds
// container values); frames are counted by decoding.
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries);
// Every frame of the first video stream as ffmpeg decodes it.
std::vector<Rgb> DecodeVideo(const std::string& path, int width, int height);
// What ffmpeg prints at warning level while decoding every stream; empty
// for a clean file.
std::string DecodeWarnings(const std::string& path);

}  // namespace kiv::test
