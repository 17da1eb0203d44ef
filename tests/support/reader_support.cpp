/*
 * Supplies the reader tests with pictures, reference pixels and checks on what a load leaves
 * behind. Sources are either random samples written as netpbm files or pictures made by
 * command-line tools and Python. They pass through an encoder where a test needs one, and the
 * result is loaded and compared with pixels obtained independently of the reader. Load failures
 * and damaged files are judged by their error code and by resource counts taken before and after.
 * Most helpers write into a folder the caller names and build shell commands from quoted paths.
 */
#include "support/reader_support.h"

#include <dirent.h>

#include <random>
#include <sstream>

#include "formats/file_info.h"
#include "formats/image_load.h"
#include "image/sample16.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"

namespace kiv::test {

// The order of draws is part of the result: adding or removing one changes every later sample for
// the same seed. Table entries may coincide, so a picture can hold fewer distinct values than
// colours.
Samples RandomSamples(int width, int height, int channels, int maxval, int colours,
                      unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, maxval);
  Samples s{width, height, channels, maxval, {}};
  std::vector<uint16_t> table;
  for (int i = 0; i < colours * channels; ++i) table.push_back(static_cast<uint16_t>(sample(random)));
  // With colours 0 the upper bound must stay 0, as a range from 0 to -1 is not valid for the
  // distribution.
  std::uniform_int_distribution<int> pick(0, colours > 0 ? colours - 1 : 0);
  for (int i = 0; i < width * height; ++i) {
    // An entry selects a run of channels values: with 3 channels, entry 1 reads table elements 3
    // to 5.
    int entry = pick(random);
    for (int c = 0; c < channels; ++c)
      s.values.push_back(colours > 0 ? table[entry * channels + c]
                                     : static_cast<uint16_t>(sample(random)));
  }
  return s;
}

void WritePam(const std::string& path, const Samples& s) {
  std::string header;
  std::string size = std::to_string(s.width) + " " + std::to_string(s.height);
  // P5 and P6 have no place for alpha, so 2 and 4 channels take the P7 header, which names its
  // depth and tuple type.
  if (s.channels == 1 || s.channels == 3) {
    header = (s.channels == 1 ? "P5\n" : "P6\n") + size + "\n" + std::to_string(s.maxval) + "\n";
  } else {
    header = "P7\nWIDTH " + std::to_string(s.width) + "\nHEIGHT " + std::to_string(s.height) +
             "\nDEPTH " + std::to_string(s.channels) + "\nMAXVAL " + std::to_string(s.maxval) +
             "\nTUPLTYPE " + (s.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  }
  std::string data = header;
  for (uint16_t v : s.values) {
    // Netpbm stores samples above 8 bits in two bytes, high byte first: 0x1234 becomes 12 34.
    if (s.maxval > 255) data += static_cast<char>(v >> 8);
    data += static_cast<char>(v & 255);
  }
  WriteFile(path, data);
}

Rgb ExpectedRgb(const Samples& s) {
  Rgb out{s.width, s.height, {}};
  bool grey = s.channels < 3;
  for (int i = 0; i < s.width * s.height; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Grey pictures read channel 0 three times; alpha in channel 1 or 3 is never looked at.
      unsigned v = s.values[static_cast<size_t>(i) * s.channels + (grey ? 0 : c)];
      // The division truncates: 7 of 15 gives 1785 / 15 = 119, and 2 of 3 gives 170. At maxval 255
      // the value stays as it is.
      v = s.maxval == 65535 ? Sample16To8(v) : v * 255 / s.maxval;
      out.pixels.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

// Replaces the first occurrence of each mark. The command must hold both, because replace throws
// when find returns npos.
std::string FillCommand(std::string command, const std::string& in, const std::string& out) {
  command.replace(command.find("{in}"), 4, Quote(in));
  command.replace(command.find("{out}"), 5, Quote(out));
  return command;
}

std::string EncodeSamples(const std::string& dir, const std::string& name,
                          const std::string& encode, const Samples& samples,
                          const std::string& extension) {
  // Odd channel counts, 1 and 3, are those without alpha, matching the header WritePam chooses.
  std::string source = dir + "/" + name + (samples.channels % 2 ? ".pnm" : ".pam");
  std::string encoded = dir + "/" + name + extension;
  WritePam(source, samples);
  EXPECT_EQ(Run(FillCommand(encode, source, encoded) + " 2>/dev/null"), 0) << encode;
  return encoded;
}

// The script prints three words per case: name, picture and reference. The shell then adds a line
// with its exit status, and error output is merged in so that a failing test shows it.
std::vector<RealWriterCase> RealWriterCases(const std::string& dir, const std::string& suffix) {
  std::vector<RealWriterCase> cases;
  // Pillow, OpenCV and numpy come with the system's Python.
  std::string out =
      RunOutput("/usr/bin/python3 " + Quote(SourcePath("tests/oracles/real_writers.py")) + " " +
                Quote(dir) + " 2>&1; echo status $?");
  std::istringstream lines(out);
  // Only two words are read here because the status line has no third; the reference is read once
  // that line is ruled out.
  for (std::string name, picture, reference; lines >> name >> picture;) {
    if (name == "status") {
      EXPECT_EQ(picture, "0") << out;
      break;
    }
    lines >> reference;
    // The length test comes first, since the unsigned subtraction would wrap for a picture name
    // shorter than the suffix.
    if (picture.size() >= suffix.size() &&
        picture.compare(picture.size() - suffix.size(), suffix.size(), suffix) == 0)
      cases.push_back({name, picture, reference});
  }
  EXPECT_FALSE(cases.empty()) << out;
  return cases;
}

::testing::AssertionResult PillowUpright(const std::string& path, const std::string& ppm) {
  return Shell(
      "/usr/bin/python3 -c 'import sys; from PIL import Image, ImageOps; "
      "ImageOps.exif_transpose(Image.open(sys.argv[1])).convert(\"RGB\").save(sys.argv[2])' " +
      Quote(path) + " " + Quote(ppm));
}

void ExpectStillInfo(const std::string& path, const StillInfo& expected) {
  QUniInfo info;
  ASSERT_TRUE(UniInfo(path, info));
  EXPECT_EQ(info.type, expected.type);
  EXPECT_EQ(info.fileSize, static_cast<int32_t>(ReadFile(path).size()));
  EXPECT_EQ(info.video.width, expected.width);
  EXPECT_EQ(info.video.height, expected.height);
  EXPECT_EQ(info.video.bitsPerPixel, expected.bitsPerPixel);
  // Rounds up to whole bytes: 1 bit gives 1 byte, 24 bits give 3.
  EXPECT_EQ(info.video.bytesPerPixel, (expected.bitsPerPixel + 7) / 8);
  EXPECT_EQ(info.video.frames, 1);
  EXPECT_EQ(info.video.codecName, expected.codecName);
  EXPECT_TRUE(info.video.present);
  EXPECT_EQ(info.video.decodable, expected.decodable);
}

// The descriptor count includes the entries "." and ".." and the descriptor opendir itself holds.
// These are the same in each call, so compare two results rather than reading one as an exact
// number.
Resources CurrentResources() {
  Resources r{MemCount(), FileCount(), 0};
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) r.descriptors += 1;
    ::closedir(dir);
  }
  return r;
}

::testing::AssertionResult LoadFailsWith(const std::string& path, const std::string& bytes,
                                         int32_t code) {
  WriteFile(path, bytes);
  // Taken after the file is written, so that only the load lies between the two counts.
  Resources before = CurrentResources();
  Qimg img{};
  int32_t got = LoadImage(path, img);
  // A load that succeeds against expectation still owns a picture, which is freed before the
  // mismatch is reported.
  if (got == 0) ImgFree(img);
  if (got != code) return ::testing::AssertionFailure() << "error " << got << ", expected " << code;
  if (!(CurrentResources() == before)) return ::testing::AssertionFailure() << "resources left held";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Described(const std::string& path, int32_t type, int bytesPerPixel,
                                     int bitsPerPixel, const std::string& codec) {
  QUniInfo info;
  if (!UniInfo(path, info)) return ::testing::AssertionFailure() << "not identified: " << path;
  const QFFInfoVideo& v = info.video;
  if (info.type != type || v.bytesPerPixel != bytesPerPixel || v.bitsPerPixel != bitsPerPixel ||
      v.codecName != codec || !v.decodable)
    return ::testing::AssertionFailure()
           << "type " << info.type << ", " << v.bytesPerPixel << " bytes, " << v.bitsPerPixel
           << " bits, codec \"" << v.codecName << "\", decodable " << v.decodable;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Undecodable(const std::string& path, int32_t id) {
  QFFInfo info;
  ClearFFInfo(info);
  int32_t code = Absorbed([&] { FFInfo(path, id, info); });
  // The routine has to succeed: a picture that can't be decoded is still to be described, with
  // only its decodable flag off.
  if (code != 0) return ::testing::AssertionFailure() << "information failed with " << code;
  if (info.video.decodable) return ::testing::AssertionFailure() << "decodable";
  return ::testing::AssertionSuccess();
}

std::string PythonCommand(const std::string& code) { return kPython + " -c " + Quote(code); }

// Both file and ref.ppm are relative, so the command has to run in the folder of the pictures. The
// name goes between single quotes in the Python code and must not contain one.
std::string PillowWrites(const std::string& code, const std::string& file) {
  return PythonCommand("from PIL import Image\n" + code + "\nImage.open('" + file +
                       "').convert('RGB').save('ref.ppm')");
}

// Begins with && so that it can be appended to a writer's command and runs only if that succeeded.
std::string SourceIsReference(const std::string& source) {
  return " && ppmtoppm < " + source + " > ref.ppm";
}

::testing::AssertionResult MakeWriterSources(const std::string& dir) {
  // The source pictures come first because the commands below read src.ppm and src.pgm; the first
  // failure ends the whole preparation.
  if (::testing::AssertionResult r = MakeSourcePictures(dir); !r) return r;
  const std::string cd = "cd " + Quote(dir) + " && ";
  for (const char* command :
       {"pnmquant 200 src.ppm > pal.ppm", "pnmquant 16 src.ppm > p16.ppm",
        "pnmquant 4 src.ppm > p4.ppm", "pgmtopbm -threshold src.pgm > mono.pbm",
        "pnmtopng src.ppm > src.png"})
    if (::testing::AssertionResult r = Shell(cd + command + " 2>/dev/null"); !r) return r;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadsAsWritten(const std::string& dir, const WriterCase& c) {
  const std::string cd = "cd " + Quote(dir) + " && ";
  // Clears the outputs of an earlier case. Otherwise a command that wrote nothing could pass on
  // the previous ref.ppm.
  if (::testing::AssertionResult r = Shell(cd + "rm -f ref.ppm " + Quote(c.file)); !r) return r;
  if (::testing::AssertionResult r = Shell(cd + c.make); !r) return r;
  return LoadsLike(dir + "/" + c.file, dir + "/ref.ppm");
}

::testing::AssertionResult SurvivesDamage(const std::vector<std::string>& files, int rounds,
                                          unsigned seed) {
  // One generator serves all files and rounds, so a failing round is reached again only with the
  // same list, order and seed.
  std::mt19937 rng(seed);
  const Resources before = CurrentResources();
  for (const std::string& file : files) {
    const std::vector<uint8_t> original = ReadFile(file);
    // The modulo operations below need at least one byte.
    if (original.empty()) return ::testing::AssertionFailure() << "no seed " << file;
    // Repeats the extension at the end, as in a.png.damaged.png; each file name must therefore
    // contain a dot.
    const std::string damaged = file + ".damaged" + file.substr(file.rfind('.'));
    for (int round = 0; round < rounds; ++round) {
      std::vector<uint8_t> bytes = original;
      // Overwrites one to four bytes. Positions may repeat and a new value may equal the old one,
      // so a copy can come out unchanged.
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
        bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      // About one copy in four is also cut, to a length from 0 to one byte less than the original.
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
      WriteFile(damaged, bytes);
      Qimg img{};
      const int32_t code = LoadImage(damaged, img);
      if (code == 0) ImgFree(img);
      const bool known = code == 0 || code == kErrMemAlloc || code == kErrFileRead ||
                         code == kErrFileSeek || (code >= 6001 && code <= 6004) ||
                         (code >= 6009 && code <= 6012);
      if (!known)
        return ::testing::AssertionFailure() << file << " round " << round << ": error " << code;
    }
  }
  // Compared once after all rounds, so a difference here doesn't tell which file or round caused
  // it.
  if (!(CurrentResources() == before)) return ::testing::AssertionFailure() << "resources left held";
  return ::testing::AssertionSuccess();
}

}  // namespace kiv::test
