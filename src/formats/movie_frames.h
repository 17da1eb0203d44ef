// The frames of a movie as 8-bit red, green, blue pictures: HAV through the
// library's own decoder, exactly as written; the AVI, MPEG, FLI/FLC, MP4,
// MOV, Matroska, WebM, GIF and APNG files the library writes (and whatever
// else libav reads) through libavformat and libavcodec, as players show
// them; animated WebP through libwebp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kiv {

// Gets each frame in order, top row first; returns false to stop.
using FrameSink = std::function<bool(int32_t width, int32_t height, const uint8_t* rgb)>;

// Decodes up to maxFrames frames (all when negative). False with a message
// in `error` when the file is no movie the library reads, cannot be opened
// or decoded, or holds no video.
bool DecodeMovieFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                       std::string& error);

}  // namespace kiv
