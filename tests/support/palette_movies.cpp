/*
 * Decodes FLIC movies through outside programs and draws a synthetic movie of thirteen colours.
 * Both decoders write raw pixels to a file beside the movie, which is read back and cut into
 * frames by one shared splitter. The Pillow path learns the picture size from the script's output,
 * while the GStreamer path relies on the size its caller gives. The drawn frames come from a fixed
 * formula, so the same arguments give the same pixels.
 */
#include "support/palette_movies.h"

#include <array>
#include <cstdio>
#include <string>

#include "support/reader_support.h"

namespace kiv::test {
namespace {

// Cuts raw RGB bytes into frames, keeping 3 * width bytes of each stride. With width 2, height 2
// and stride 6 a frame takes 12 bytes, so 30 bytes give two frames and the 6 left over fail the
// test.
std::vector<Rgb> SplitFrames(const std::vector<uint8_t>& bytes, int width, int height, size_t stride) {
  const size_t frameBytes = stride * static_cast<size_t>(height);
  std::vector<Rgb> frames;
  // A frame size of zero would never advance, so it ends the loop at once.
  for (size_t at = 0; frameBytes && at + frameBytes <= bytes.size(); at += frameBytes) {
    Rgb f{width, height, {}};
    for (int y = 0; y < height; ++y) {
      auto row = bytes.begin() + static_cast<long>(at + y * stride);
      f.pixels.insert(f.pixels.end(), row, row + 3L * width);
    }
    frames.push_back(std::move(f));
  }
  EXPECT_EQ(frameBytes ? bytes.size() % frameBytes : 0, 0u);
  return frames;
}

}  // namespace

std::vector<Rgb> PillowFlicFrames(const std::string& path, int* count) {
  const std::string raw = path + ".pillow.rgb";
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "with open(sys.argv[2], \"wb\") as out:\n"
      "    for i in range(im.n_frames):\n"
      "        im.seek(i)\n"
      "        out.write(im.convert(\"RGB\").tobytes())\n"
      "print(im.n_frames, im.size[0], im.size[1])\n";
  // Pixels go to the raw file and only the three numbers to standard output, which keeps the
  // output easy to parse.
  std::string out = RunOutput(PythonCommand(script) + " " + Quote(path) + " " + Quote(raw));
  int n = -1, width = 0, height = 0;
  EXPECT_EQ(std::sscanf(out.c_str(), "%d %d %d", &n, &width, &height), 3) << "Pillow: " << out;
  if (count) *count = n;
  // n is still -1 when the output held no number; there is then no size to split by.
  if (n < 0) return {};
  return SplitFrames(ReadFile(raw), width, height, 3 * static_cast<size_t>(width));
}

std::vector<Rgb> GstFlicFrames(const std::string& path, int width, int height) {
  const std::string raw = path + ".gst.bgrx";
  // flxdec reads no frame from the buffer that brought the header: blocks
  // of the header's size keep it from losing a file shorter than one block.
  // Its own BGRx output is taken as it is (videoconvert repeats the first
  // frame of a 1 x 1 movie).
  EXPECT_EQ(Run("gst-launch-1.0 -q filesrc blocksize=128 location=" + Quote(path) +
                " ! flxdec ! video/x-raw,format=BGRx ! filesink location=" + Quote(raw)),
            0);
  std::vector<uint8_t> bgrx = ReadFile(raw), rgb;
  // Turns each B, G, R, x group into R, G, B and drops the fourth byte, so the rows become 3 *
  // width bytes long.
  for (size_t i = 0; i + 4 <= bgrx.size(); i += 4) rgb.insert(rgb.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
  return SplitFrames(rgb, width, height, 3 * static_cast<size_t>(width));
}

std::vector<std::array<uint8_t, 3>> ThirteenColours() {
  return {{{1, 2, 3}},       {{255, 255, 255}}, {{253, 254, 255}}, {{201, 13, 57}},  {{202, 14, 58}},
          {{17, 117, 217}},  {{99, 177, 33}},   {{129, 130, 131}}, {{250, 251, 9}},  {{5, 70, 150}},
          {{170, 85, 43}},   {{66, 66, 67}},    {{131, 130, 129}}};
}

// Colours 0 to 11 fill the background and 12 is kept for the box and the corner. A width of at
// least 13 and a height of at least 3 put all thirteen in every frame, since the top row then runs
// through the other twelve beside the corner.
std::vector<Rgb> ThirteenColourFrames(int width, int height, int count) {
  const auto colours = ThirteenColours();
  std::vector<Rgb> frames;
  for (int t = 0; t < count; ++t) {
    Rgb f{width, height, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Blocks 7 wide and 5 high: x = 20, y = 12 gives 2 + 2, colour 4.
        int i = (x / 7 + y / 5) % 12;
        if (y < height / 3) i = (x + t) % 12;  // changes every pixel of these rows
        // The box is 9 x 6 and moves 3 pixels right per frame; at t = 2 it covers x from 6 to 14.
        bool box = x >= 3 * t && x < 3 * t + 9 && y >= height / 2 && y < height / 2 + 6;
        // The corner pixel keeps colour 12 in the frame even after the box has left the picture.
        if (box || (x == 0 && y == 0)) i = 12;
        f.pixels.insert(f.pixels.end(), colours[i].begin(), colours[i].end());
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace kiv::test
