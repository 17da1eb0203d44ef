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
// The first video stream of each movie as one ffmpeg run decodes it: its
// frames' rgb24 bytes, one after the other (many small movies decode in a
// fraction of the time of a run each).
std::vector<std::string> DecodeVideosRaw(const std::vector<std::string>& paths);
// What ffmpeg prints at warning level while decoding every stream; empty
// for a clean file.
std::string DecodeWarnings(const std::string& path);
// How many pictures GStreamer's pipeline "filesrc ! <elements> ! fakesink"
// hands to its sink, e.g. elements "mpegvideoparse ! mpeg2dec"; -1 when
// the pipeline fails.
int GstDecodedFrames(const std::string& path, const std::string& elements);

}  // namespace kiv::test
