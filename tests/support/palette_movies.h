// 8-bit movies seen by decoders other than ffmpeg (Pillow's and GStreamer's
// FLIC readers), and a frame set of few colours that every 8-bit movie must
// keep exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kiv::test {

// Every frame of a FLIC file as Pillow shows it; *count gets Pillow's
// n_frames.
std::vector<Rgb> PillowFlicFrames(const std::string& path, int* count = nullptr);
// Every frame of a FLIC file as GStreamer's flxdec shows it.
std::vector<Rgb> GstFlicFrames(const std::string& path, int width, int height);

// The 13 colours of ThirteenColourFrames: no component a multiple of 4 but
// 255, some pairs alike in their top 6 bits.
std::vector<std::array<uint8_t, 3>> ThirteenColours();
// Frames of bands, blocks and a moving box in those colours; every frame
// holds all 13.
std::vector<Rgb> ThirteenColourFrames(int width, int height, int count);

}  // namespace kiv::test
