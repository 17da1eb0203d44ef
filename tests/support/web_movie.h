// Helpers of the tests of the web outputs (MP4, MKV, WebM, WebP, APNG,
// GIF): frames made in memory and as files, conversions through the export
// with extended options, and what Pillow and ffprobe make of the result.
#pragma once

#include <string>
#include <vector>

#include "image/qimg.h"
#include "kiv131.h"
#include "support/test_support.h"

namespace kiv::test {

// A 24-bit picture of rgb; the caller frees it.
void ToQimg(const Rgb& rgb, Qimg& img);
// Four flat colours in bands that move with t; every channel a multiple of
// 4, so a palette of 6 or 8 bits per channel holds them exactly.
Rgb Bands(int width, int height, int t);
// Smooth colour ramps with a moving bar, for the lossy codecs.
Rgb Ramps(int width, int height, int t);
// Frames 0 .. count - 1 of Bands or Ramps.
std::vector<Rgb> BandFrames(int width, int height, int count);
std::vector<Rgb> RampFrames(int width, int height, int count);
// Writes the frames as dir/f000.ppm ...; returns the mask that finds them.
std::string WriteFrames(const std::string& dir, const std::vector<Rgb>& frames);
// Options with their defaults, for a test to change.
kiv_options DefaultOptions();
// kiv_convert_ex of mask to out; the result code.
int Convert(const std::string& mask, const std::string& out, double fps, const kiv_options& ext,
            kiv_opt* opt = nullptr);
// Every report entry of the last conversion, one a line.
std::string ReportText();

// An animation as Pillow reads it: every frame composed as a viewer shows
// it, the durations in milliseconds and the loop count (-1: not stated).
struct Animation {
  int frames = 0;
  int loop = -1;
  std::vector<double> durationsMs;
  std::vector<Rgb> pictures;
};
Animation PillowFrames(const std::string& path);
// Creates a movie at path through the dispatch and hands it a frame of
// 32 x 32, then one of 48 x 32; the error code this ends with.
int32_t SaveTwoSizes(const std::string& path);
// The sum of the packet durations ffprobe reads, in seconds.
double PacketSeconds(const std::string& path);
// Smallest PSNR of the decoded pictures against the frames (cycled);
// 0 when the counts differ.
double MinPsnr(const std::vector<Rgb>& frames, const std::vector<Rgb>& decoded);

}  // namespace kiv::test
