// The kiv command-line host: conversions, exit codes, misuse, file
// information checked against ffprobe.
#include <algorithm>

#include "support/movie_probe.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;

struct Result {
  int status;
  std::string out;  // standard output and standard error together
};

Result Kiv(const std::string& args) {
  std::string out = test::RunOutput(std::string(KIV_TOOL) + " " + args + " 2>&1; echo \"#$?\"");
  size_t mark = out.rfind('#');
  return {std::stoi(out.substr(mark + 1)), out.substr(0, mark)};
}

// One value of the first video stream, as ffprobe reports it.
std::string Probe(const std::string& path, const std::string& entry) {
  return test::ProbeStream(path, "v:0", entry)[entry];
}

class KivCli : public ::testing::Test {
 protected:
  std::string dir = test::TempDir();
  std::string samples = Quote(test::SourcePath("samples/frames/frame0*.bmp"));
};

TEST_F(KivCli, ConvertsAndReports) {
  Result r = Kiv("convert " + samples + " " + Quote(dir + "/m.hav") + " --quiet --fps 10");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Finished successfully. ("), std::string::npos) << r.out;
  r = Kiv("convert " + samples + " " + Quote(dir + "/m.flc") + " --verbose --bpp 8 --dither");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("palette: frame 9/9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writing: frame 9/9"), std::string::npos) << r.out;
  r = Kiv("convert " + Quote(dir + "/none*.bmp") + " " + Quote(dir + "/x.hav"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Nothing to do (no input files)."), std::string::npos);
}

TEST_F(KivCli, MisuseGivesOneClearLine) {
  std::string out = Quote(dir + "/m.hav");
  struct Case {
    std::string args, says;
  } cases[] = {
      {"convert " + samples + " " + out + " --frobnicate", "unknown option '--frobnicate'"},
      {"convert " + samples + " " + out + " --fps", "--fps needs a value"},
      {"convert " + samples + " " + out + " --width 5000", "--width takes a whole number from 4 to 4096"},
      {"convert " + samples + " " + out + " --bpp 32", "--bpp takes 8, 16 or 24"},
      {"convert " + samples + " " + out + " --gamma 1,2", "--gamma takes one value or three"},
      {"convert " + samples, "convert takes MASKS and OUTPUT"},
      {"convert " + samples + " " + Quote(dir + "/m.bmp"),
       "Error: Output type not supported: "},
      {"convert " + samples + " " + Quote(dir + "/no/such/dir/m.hav"), "Error: Cannot create file"},
      {"transmogrify", "unknown command 'transmogrify'"},
      {"info", "info needs at least one FILE"},
  };
  for (const Case& c : cases) {
    Result r = Kiv(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_TRUE(test::ReadFile(dir + "/m.hav").empty());  // nothing written on misuse
}

TEST_F(KivCli, HelpForEveryCommand) {
  for (const char* command : {"", "convert ", "info ", "frames ", "formats "}) {
    Result r = Kiv(std::string(command) + "--help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("usage: kiv"), std::string::npos) << r.out;
  }
}

TEST_F(KivCli, FormatsListsWhatIsReadAndWritten) {
  Result r = Kiv("formats");
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"  BMP     .dib .bmp .rle", "  JPEG    .jpg .jpeg .jif .jfif .jpe",
                           "  MPEG-1  .mpg .mpeg .m1v .mpe", "  MPEG-2  .m2v", "  HAV     .hav"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}


TEST_F(KivCli, InfoAgreesWithFfprobeOnMovies) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  for (const char* name : {"m.flc", "m.mpg", "m.m2v"}) {
    std::string movie = dir + "/" + name;
    ASSERT_EQ(Kiv("convert " + samples + " " + Quote(movie) + " --quiet --fps 25").status, 0);
    Result r = Kiv("info " + Quote(movie));
    EXPECT_EQ(r.status, 0) << r.out;
    std::string size = Probe(movie, "width") + " x " + Probe(movie, "height");
    EXPECT_NE(r.out.find(size), std::string::npos) << r.out << " vs " << size;
    // ffprobe counts the ring frame that closes a FLIC loop.
    int frames = std::stoi(Probe(movie, "nb_read_frames")) - (std::string(name) == "m.flc");
    EXPECT_NE(r.out.find(std::to_string(frames) + " frames, 25 fps"), std::string::npos) << r.out;
  }
}

TEST_F(KivCli, InfoOnEveryPictureTypeRead) {
  ASSERT_TRUE(test::HaveTool("convert"));
  struct Case {
    const char* file;  // ImageMagick writes it from the name
    const char* format;
    int bits;
  } cases[] = {
      {"BMP3:p.bmp", "BMP", 24}, {"p.gif", "GIF", 8},  {"p.pcx", "PCX", 24}, {"p.tga", "TGA", 24},
      {"p.jpg", "JPEG", 24},     {"PNG24:p.png", "PNG", 24}, {"p.tif", "TIFF", 24}, {"p.sgi", "RGB", 24},
      {"p.ras", "RAS", 24},      {"p.ppm", "PNM", 24},
  };
  for (const Case& c : cases) {
    std::string file = c.file, path = dir + "/" + file.substr(file.find(':') + 1);
    ASSERT_EQ(test::Run("convert -size 21x13 gradient:red-blue -type TrueColor -depth 8 " +
                        Quote(file.substr(0, file.find(':') + 1) + path)),
              0)
        << c.file;
    Result r = Kiv("info --json " + Quote(path));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"format\": \"" + std::string(c.format) + "\", \"kind\": \"picture\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"width\": 21, \"height\": 13, \"bitsPerPixel\": " +
                         std::to_string(c.bits)),
              std::string::npos)
        << r.out;
  }
}

TEST_F(KivCli, InfoOnSoundAndAviAgreesWithFfprobe) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string wav = dir + "/s.wav";
  ASSERT_EQ(test::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=22050 "
                      "-ac 2 -c:a pcm_s16le " + Quote(wav)),
            0);
  Result r = Kiv("info " + Quote(wav));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 channels, 22050 Hz, 16 bits; 11025 samples, 0.5 s"), std::string::npos)
      << r.out;
  std::string avi = dir + "/m.avi";
  ASSERT_EQ(Kiv("convert " + samples + " " + Quote(avi) + " --quiet --fps 25 --avi-codec MJPG").status, 0);
  r = Kiv("info " + Quote(avi));
  std::string expected = Probe(avi, "width") + " x " + Probe(avi, "height") + ", 24 bits per pixel";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Probe(avi, "nb_read_frames") + " frames, 25 fps"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("codec:     (MJPG) MJPEG (Motion JPEG)"), std::string::npos) << r.out;
}

TEST_F(KivCli, InfoJsonForScripts) {
  ASSERT_EQ(Kiv("convert " + samples + " " + Quote(dir + "/m.hav") + " --quiet").status, 0);
  Result r = Kiv("info --json " + Quote(dir + "/m.hav") + " " + Quote(dir + "/missing.bmp"));
  EXPECT_EQ(r.status, 1);  // one file not identified
  EXPECT_NE(r.out.find("\"format\": \"HAV\", \"kind\": \"movie\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"width\": 160, \"height\": 120"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"frames\": 9, \"fps\": 15"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"identified\": false"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kiv
