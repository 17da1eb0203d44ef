// Helpers for the still-image reader tests: crafted big-endian files,
// generated netpbm sources with known samples, loading through the registry,
// comparing with what a tool decodes, and the resources a failing load must
// leave as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/not_set.h"
#include "support/test_support.h"

namespace kiv::test {

inline void PutBE16(std::string& bytes, uint32_t value) {
  bytes += static_cast<char>((value >> 8) & 0xFF);
  bytes += static_cast<char>(value & 0xFF);
}

inline void PutBE32(std::string& bytes, uint32_t value) {
  PutBE16(bytes, value >> 16);
  PutBE16(bytes, value & 0xFFFF);
}

// Loads a picture as ImgLoad does for a frame; returns the error code. The
// caller frees img.
inline int32_t LoadImage(const std::string& path, Qimg& img, int32_t id = kNotSet) {
  return Absorbed([&] { ImgLoad(path, img, id); });
}

// Runs each shell command of a case; the test fails when one fails.
inline ::testing::AssertionResult Shell(const std::string& command) {
  if (Run(command) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "command failed: " << command;
}

// Writes the pictures the tool-oracle tests convert: src.ppm (a 37 x 23
// plasma), src.pgm (its grey) and frame.ppm (the first sample frame).
inline ::testing::AssertionResult MakeSourcePictures(const std::string& dir) {
  std::string in = Quote(dir) + "/";
  for (std::string command :
       {"convert -seed 7 -size 37x23 plasma:fractal -depth 8 " + in + "src.ppm",
        "ppmtopgm " + in + "src.ppm > " + in + "src.pgm",
        "convert " + Quote(SourcePath("samples/frames/frame01.bmp")) + " -depth 8 " + in +
            "frame.ppm"})
    if (::testing::AssertionResult r = Shell(command); !r) return r;
  return ::testing::AssertionSuccess();
}

// Loads path and compares it with the binary PPM at reference.
inline ::testing::AssertionResult LoadsLike(const std::string& path, const std::string& reference) {
  Rgb expected = ReadPpm(reference);
  if (expected.width == 0) return ::testing::AssertionFailure() << "no reference " << reference;
  Qimg img{};
  int32_t code = LoadImage(path, img);
  if (code != 0) return ::testing::AssertionFailure() << path << ": error " << code;
  Rgb actual = ToRgb(img);
  ImgFree(img);
  return SamePixels(expected, actual);
}

// A picture as stored samples: 1 channel grey, 2 grey + alpha, 3 RGB,
// 4 RGB + alpha; maxval 1 .. 65535.
struct Samples {
  int width = 0;
  int height = 0;
  int channels = 0;
  int maxval = 255;
  std::vector<uint16_t> values;  // width * height * channels, top row first
};

// Random samples from a fixed seed; colours > 0 draws every pixel from that
// many random pixel values (for palette encoders).
Samples RandomSamples(int width, int height, int channels, int maxval, int colours,
                      unsigned seed);
// Writes a netpbm file: PGM or PPM without alpha, PAM with it.
void WritePam(const std::string& path, const Samples& samples);
// What an 8-bit reader delivers: colour channels only (grey repeated), 16-bit
// samples rounded by Sample16To8, smaller maxvals (1, 3, 15) scaled to 0 .. 255.
Rgb ExpectedRgb(const Samples& samples);

// The shell command with {in} and {out} replaced by the quoted paths.
std::string FillCommand(std::string command, const std::string& in, const std::string& out);
// Writes the samples to dir/name (.pnm, or .pam with alpha), runs the
// encoder command on them into dir/name + extension and returns its path.
std::string EncodeSamples(const std::string& dir, const std::string& name,
                          const std::string& encode, const Samples& samples,
                          const std::string& extension);

// What UniInfo must report for a still picture.
struct StillInfo {
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;  // bytes per pixel follow from it
  std::string codecName;
  bool decodable = true;
};
// Checks UniInfo of the file (frames 1, present, the file's size included).
void ExpectStillInfo(const std::string& path, const StillInfo& expected);

// One picture a real tool wrote and the PPM it must load as.
struct RealWriterCase {
  std::string name;
  std::string picture;
  std::string reference;
};
// Runs tests/oracles/real_writers.py into dir and returns its cases whose
// picture's name ends with suffix (".tif", ".png", ...). The test fails
// when the script or a tool it needs is missing.
std::vector<RealWriterCase> RealWriterCases(const std::string& dir, const std::string& suffix);

// Writes the picture at path as Pillow shows it once ImageOps.exif_transpose
// has turned it upright (Exif or TIFF orientation), to the binary PPM ppm.
::testing::AssertionResult PillowUpright(const std::string& path, const std::string& ppm);

// Tracked blocks, tracked files and the process's open descriptors (which
// also counts files a C library opened itself).
struct Resources {
  int memory = 0;
  int files = 0;
  int descriptors = 0;
  bool operator==(const Resources&) const = default;
};
Resources CurrentResources();

// Writes bytes to path and loads it: the load must end with code and give
// back every block, file and descriptor it took.
::testing::AssertionResult LoadFailsWith(const std::string& path, const std::string& bytes,
                                         int32_t code);
// UniInfo of path names the format, the stored bytes and loaded bits per
// pixel and the codec, and finds the file decodable.
::testing::AssertionResult Described(const std::string& path, int32_t type, int bytesPerPixel,
                                     int bitsPerPixel, const std::string& codec);
// The information routine of id describes path but finds it not decodable.
::testing::AssertionResult Undecodable(const std::string& path, int32_t id);

// The system's Python, which has Pillow and OpenCV (a user's own Python
// first on PATH may lack them).
inline const std::string kPython = "/usr/bin/python3";
// A Python command line for the shell: kPython -c 'code'.
std::string PythonCommand(const std::string& code);
// Pillow runs code (after "from PIL import Image"), then decodes file
// into ref.ppm.
std::string PillowWrites(const std::string& code, const std::string& file);
// The end of a command that makes source, a netpbm picture, the reference.
std::string SourceIsReference(const std::string& source);

// The pictures the writer tables start from, in dir: those of
// MakeSourcePictures, pal.ppm (at most 200 colours), p16.ppm (16), p4.ppm
// (4), mono.pbm (its bitmap) and src.png (src.ppm as PNG).
::testing::AssertionResult MakeWriterSources(const std::string& dir);

// One picture a writer made: make runs in the folder of MakeWriterSources
// and writes file and ref.ppm, the writer's own decode or its source.
struct WriterCase {
  const char* name;
  std::string make;
  std::string file;
};
// Makes the case's picture and loads it: it must read exactly as ref.ppm.
::testing::AssertionResult ReadsAsWritten(const std::string& dir, const WriterCase& c);

// Loads rounds randomly damaged copies (bytes changed, the file cut) of
// each file: every load ends with success or a code a damaged picture may
// give (allocation, read, seek, the image codes), and gives back every
// block, file and descriptor. Run under the sanitizers, it also finds
// reads outside the buffers.
::testing::AssertionResult SurvivesDamage(const std::vector<std::string>& files, int rounds,
                                          unsigned seed);

}  // namespace kiv::test
