// The kiv command-line host: conversions, exit codes, misuse, file
// information checked against ffprobe.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "progress.h"

#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Quote;

// What one run of the tool left behind. Both streams are merged in the order they were written, so
// a test that cares which stream carried a line uses Streams instead.
struct Result {
  int status;
  std::string out;  // standard output and standard error together
};

// Runs the tool through the shell and has the shell print "#" and the exit status after the tool's
// own output. The last "#" is the marker, so a "#" printed by the tool does no harm: "Done
// #1\n#2\n" gives status 2 and the text "Done #1\n". The arguments are pasted in as they are, so
// callers must quote paths and masks.
Result Kiv(const std::string& args) {
  std::string out = test::RunOutput(std::string(KIV_TOOL) + " " + args + " 2>&1; echo \"#$?\"");
  size_t mark = out.rfind('#');
  return {std::stoi(out.substr(mark + 1)), out.substr(0, mark)};
}

// Standard output and standard error apart.
struct Streams {
  // Exit status of the tool itself, taken from the "#" marker as in Kiv().
  int status;
  std::string out, err;
};

// Sends standard error to a file in dir and captures the rest, with the status marker at its end.
// The file is rewritten by each call and read only after the command has finished, so dir must
// exist and be writable, and a test must not use the name stderr.txt there for anything else.
Streams KivApart(const std::string& args, const std::string& dir) {
  const std::string err = dir + "/stderr.txt";
  std::string out = test::RunOutput(std::string(KIV_TOOL) + " " + args + " 2>" + Quote(err) +
                                    "; echo \"#$?\"");
  size_t mark = out.rfind('#');
  const std::vector<uint8_t> bytes = test::ReadFile(err);
  return {std::stoi(out.substr(mark + 1)), out.substr(0, mark), std::string(bytes.begin(), bytes.end())};
}

// One value of the first video stream, as ffprobe reports it.
std::string Probe(const std::string& path, const std::string& entry) {
  // The entry is both what is asked of ffprobe and the key of the answer, so it has to be a single
  // field name here, not a comma-separated list.
  return test::ProbeStream(path, "v:0", entry)[entry];
}

class KivCli : public ::testing::Test {
 protected:
  // The framework builds a new fixture object for each test, so this runs once per test, and files
  // made by one case of a test remain for its later cases.
  std::string dir = test::TempDir();
  // Quoted, so the mask reaches the tool unexpanded and the tool itself finds the files. Several
  // tests rely on it matching nine pictures of 160 x 120.
  std::string samples = Quote(test::SourcePath("samples/frames/frame0*.bmp"));
};

TEST_F(KivCli, ConvertsAndReports) {
  // The opening bracket in the expected text matters: it introduces the details that follow a
  // normal run. The single-picture runs below are checked without it, since they may have nothing
  // to show there.
  Result r = Kiv("convert " + samples + " " + Quote(dir + "/m.hav") + " --fps 10");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Finished successfully. ("), std::string::npos) << r.out;
  // Eight bits per pixel needs a palette, so this run has two passes, and each must report its
  // progress up to the last of the nine frames.
  r = Kiv("convert " + samples + " " + Quote(dir + "/m.flc") + " --verbose --bpp 8 --dither");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("palette: frame 9/9"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writing: frame 9/9"), std::string::npos) << r.out;
  // A mask that matches nothing has its own status, 2, apart from the 1 that other failures give,
  // so scripts can tell the two cases.
  r = Kiv("convert " + Quote(dir + "/none*.bmp") + " " + Quote(dir + "/x.hav"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Nothing to do (no input files)."), std::string::npos);
  // Runs too short for the clock (often under a millisecond) get no time,
  // never a placeholder.
  for (int i = 0; i < 5; ++i) {
    // Repeated because the time measured varies from run to run; one pass would prove little about
    // very short times.
    r = Kiv("convert " + Quote(test::SourcePath("samples/frames/frame01.bmp")) + " " +
            Quote(dir + "/one.hav"));
    EXPECT_EQ(r.out.find("--:--"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Finished successfully."), std::string::npos) << r.out;
  }
}

TEST_F(KivCli, MisuseGivesOneClearLine) {
  // Shared by most of the cases, so the single check after the loop shows that none of those left
  // a movie behind. It also means that no case may be added here that converts successfully to
  // this path.
  std::string out = Quote(dir + "/m.hav");
  // The arguments and a part of the message they must give. Where the message quotes the rejected
  // value, that value is expected too, as typed.
  struct Case {
    std::string args, says;
  } cases[] = {
      {"convert " + samples + " " + out + " --frobnicate", "unknown option '--frobnicate'"},
      {"convert " + samples + " " + out + " --fps", "--fps needs a value"},
      {"convert " + samples + " " + out + " --width 5000", "--width takes a whole number in 4..4096, not '5000'"},
      {"convert " + samples + " " + out + " --gamma 9", "--gamma takes a number in 0.01..5, not '9'"},
      {"convert " + samples + " " + out + " --mpg-datarate 0",
       "--mpg-datarate takes a whole number in 1..2000000, not '0'"},
      {"convert " + samples + " " + out + " --fps 0", "--fps takes a number above 0, at most 10000, not '0'"},
      {"convert " + samples + " " + out + " --fps -3", "--fps takes a number above 0"},
      {"convert " + samples + " " + out + " --fps nan", "--fps takes a number above 0"},
      {"convert " + samples + " " + out + " --avi-codec QQQQ",
       "--avi-codec: no AVI compressor 'QQQQ'; installed: DIB, cvid, "},
      {"convert " + samples + " " + out + " --max-picture 10K", "--max-picture takes a size in 1M..1T"},
      {"convert " + samples + " " + out + " --max-picture 2X", "--max-picture takes a size in 1M..1T"},
      {"convert " + samples + " " + out + " --order random", "--order takes natural or name"},
      {"convert " + samples + " " + out + " --bpp 32", "--bpp takes 8, 16 or 24"},
      {"convert " + samples + " " + out + " --gamma 1,2", "--gamma takes one value or three"},
      {"convert " + samples, "convert takes MASKS... and OUTPUT"},
      {"convert " + samples + " " + Quote(dir + "/m.bmp"),
       "the last argument is the output, and '" + dir + "/m.bmp' is no movie name"},
      {"convert " + samples + " " + Quote(dir + "/no/such/dir/m.hav"), "Error: Cannot create file"},
      {"transmogrify", "unknown command 'transmogrify'"},
      {"info", "info needs at least one FILE"},
  };
  // Three things hold for each case: the status is not zero, the message names the problem, and
  // there is exactly one line break. The last rules out a usage text or a second message after the
  // error.
  for (const Case& c : cases) {
    Result r = Kiv(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_TRUE(test::ReadFile(dir + "/m.hav").empty());  // nothing written on misuse
}

TEST_F(KivCli, HelpForEveryCommand) {
  // Each command carries its own trailing space so that "--help" can simply be appended; the empty
  // string asks for the general help.
  for (const char* command : {"", "convert ", "info ", "frames ", "formats "}) {
    Result r = Kiv(std::string(command) + "--help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("usage: kiv"), std::string::npos) << r.out;
  }
}

TEST_F(KivCli, FormatsListsWhatIsReadAndWritten) {
  Result r = Kiv("formats");
  EXPECT_EQ(r.status, 0);
  // The whole row is compared, with its two leading spaces, its column padding and the order of
  // the extensions, so a change to the table's layout shows up here as well as a lost format.
  for (const char* line : {"  BMP     .dib .bmp .rle", "  JPEG    .jpg .jpeg .jif .jfif .jpe",
                           "  MPEG-1  .mpg .mpeg .m1v .mpe", "  MPEG-2  .m2v", "  HAV     .hav"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// Each encoder listed is one ffmpeg's libavcodec has; every web output is
// written and described.
TEST_F(KivCli, FormatsListsTheWebOutputsAndInstalledEncoders) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  const std::string text = Kiv("formats").out,
                    encoders = test::RunOutput("ffmpeg -hide_banner -encoders");
  // Cuts the text from a heading to the next blank line. For the last section there may be no
  // blank line; then the length is larger than what is left and substr stops at the end. A missing
  // heading is reported and gives an empty string, because substr would throw if it started at
  // npos, and the searches that follow then fail normally.
  auto section = [&](const std::string& heading) {
    size_t at = text.find(heading);
    EXPECT_NE(at, std::string::npos) << heading << "\n" << text;
    return at == std::string::npos ? std::string() : text.substr(at, text.find("\n\n", at) - at);
  };
  const std::string written = section("Movies written"),
                    described = section("Described by kiv info");
  for (const char* row :
       {"  MP4     .mp4 .m4v", "  MOV     .mov", "  MKV     .mkv", "  WebM    .webm",
        "  GIF     .gif", "  WebP    .webp", "  APNG    .apng"}) {
    EXPECT_NE(written.find(row), std::string::npos) << row << "\n" << written;
    // GIF is required among the movies written but is not looked for in the described section, so
    // it is left out of this second search.
    if (std::string(row).find("GIF") == std::string::npos)
      EXPECT_NE(described.find(row), std::string::npos) << row << "\n" << described;
  }
  const std::string listed = section("Encoders installed");
  int count = 0;
  for (const char* codec : {"H.264: ", "VP9: ", "WebP: ", "APNG: ", "H.265: ", "AV1: "}) {
    // A codec can have more than one row, one for each encoder, so the search goes on from just
    // behind each hit. The name is what stands between the label and the end of the line.
    for (size_t at = listed.find(codec); at != std::string::npos; at = listed.find(codec, at + 1)) {
      const size_t start = at + std::strlen(codec);
      const std::string name = listed.substr(start, listed.find('\n', start) - start);
      // The spaces on both sides make this a match of the whole name: without them "libx264" would
      // also be found inside "libx264rgb".
      EXPECT_NE(encoders.find(" " + name + " "), std::string::npos) << name;
      ++count;
    }
  }
  EXPECT_NE(listed.find("H.264: libx264"), std::string::npos) << listed;
  EXPECT_NE(listed.find("VP9: libvpx-vp9"), std::string::npos) << listed;
  // If the labels were renamed, the loops above would find nothing and check nothing. The lower
  // bound on the count, together with the two encoders required by name, keeps that from passing.
  EXPECT_GE(count, 4) << listed;
}

TEST_F(KivCli, InfoAgreesWithFfprobeOnMovies) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  for (const char* name : {"m.flc", "m.mpg", "m.m2v"}) {
    std::string movie = dir + "/" + name;
    // Asserted, since everything after it reads the movie. The rate is given explicitly because
    // the text "25 fps" is expected below.
    ASSERT_EQ(Kiv("convert " + samples + " " + Quote(movie) + " --quiet --fps 25").status, 0);
    Result r = Kiv("info " + Quote(movie));
    EXPECT_EQ(r.status, 0) << r.out;
    std::string size = Probe(movie, "width") + " x " + Probe(movie, "height");
    EXPECT_NE(r.out.find(size), std::string::npos) << r.out << " vs " << size;
    // This is the number of frames ffprobe counted by reading the stream, not a figure from a
    // header. Passing it through an integer leaves just the digits to be put into the expected
    // text.
    int frames = std::stoi(Probe(movie, "nb_read_frames"));
    EXPECT_NE(r.out.find(std::to_string(frames) + " frames, 25 fps"), std::string::npos) << r.out;
  }
}

TEST_F(KivCli, InfoOnEveryPictureTypeRead) {
  ASSERT_TRUE(test::HaveTool("convert"));
  // What to write, the format name expected in the answer and the expected depth. GIF is the one
  // with 8 bits, as its pixels are palette indices.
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
    // A prefix up to the colon tells ImageMagick the exact kind of file; it must stand before the
    // whole path, not before the file name. "BMP3:p.bmp" gives the path dir/p.bmp and the argument
    // "BMP3:dir/p.bmp". With no colon, find returns npos, and npos + 1 is 0, so the path takes the
    // whole name and the prefix is empty.
    std::string file = c.file, path = dir + "/" + file.substr(file.find(':') + 1);
    // The sides differ, so swapped width and height would be noticed, and 21 pixels of 3 bytes
    // make 63 bytes, a row length that formats with aligned rows have to pad.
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
  // Half a second at 22050 Hz is 11025 samples. The tool must count them per channel: the two
  // channels together hold 22050 values, which would be the wrong figure in the line below.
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
  // Size and frame count come from ffprobe, while the depth, the rate and the codec text are fixed
  // here.
  std::string expected = Probe(avi, "width") + " x " + Probe(avi, "height") + ", 24 bits per pixel";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Probe(avi, "nb_read_frames") + " frames, 25 fps"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("codec:     (MJPG) MJPEG (Motion JPEG)"), std::string::npos) << r.out;
}

TEST_F(KivCli, InfoJsonForScripts) {
  ASSERT_EQ(Kiv("convert " + samples + " " + Quote(dir + "/m.hav") + " --quiet").status, 0);
  // The second file does not exist. It must not stop the report on the first: both have a record
  // in the output, and only the status and "identified" tell that one failed.
  Result r = Kiv("info --json " + Quote(dir + "/m.hav") + " " + Quote(dir + "/missing.bmp"));
  EXPECT_EQ(r.status, 1);  // one file not identified
  EXPECT_NE(r.out.find("\"format\": \"HAV\", \"kind\": \"movie\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"width\": 160, \"height\": 120"), std::string::npos) << r.out;
  // No rate was given to the conversion, so 15 is the tool's default.
  EXPECT_NE(r.out.find("\"frames\": 9, \"fps\": 15"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"identified\": false"), std::string::npos) << r.out;
}

TEST_F(KivCli, ResultsOnStderrMachineOutputOnStdout) {
  // The info and frames cases below read this movie, so it has to be made before the table is run.
  ASSERT_EQ(Kiv("convert " + samples + " " + Quote(dir + "/m.hav") + " -q").status, 0);
  // One run with its exact status and what each stream must hold. An empty expectation is a strict
  // one: that stream must have no output at all.
  struct Case {
    std::string args;
    int status;
    const char* out;  // expected in standard output; "" = nothing there
    const char* err;  // expected in standard error; "" = nothing there
  } cases[] = {
      {"convert " + samples + " " + Quote(dir + "/a.hav"), 0, "", "Finished successfully."},
      {"convert " + samples + " " + Quote(dir + "/no/such/m.hav"), 1, "", "Error: Cannot create file"},
      {"convert " + samples + " " + Quote(dir + "/a.hav") + " --bogus", 1, "", "unknown option"},
      {"info " + Quote(dir + "/m.hav"), 0, "type:      HAV, movie", ""},
      {"info --json " + Quote(dir + "/m.hav"), 0, "\"format\": \"HAV\"", ""},
      {"formats", 0, "Movies written (output):", ""},
      {"frames -q " + Quote(dir + "/m.hav") + " " + Quote(dir + "/f"), 0, "/f/frame00008.png\n", ""},
      {"frames " + Quote(dir + "/m.hav") + " " + Quote(dir + "/g"), 0, "/g/frame00000.png\n",
       "9 frames written to"},
      {"--version", 0, "kiv ", ""},
  };
  // The cases share a directory, and the frames cases write to folders of their own, f and g.
  // Frames are numbered from zero, so frame00008.png is the last of nine.
  for (const Case& c : cases) {
    Streams r = KivApart(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // Treats both streams alike by pairing each with its expectation; the pairs hold pointers, so
    // the text is not copied.
    for (auto [stream, want] : {std::pair{&r.out, c.out}, std::pair{&r.err, c.err}}) {
      if (*want)
        EXPECT_NE(stream->find(want), std::string::npos) << c.args << "\n" << *stream;
      else
        EXPECT_EQ(*stream, "") << c.args;
    }
  }
}

TEST_F(KivCli, VersionIsTheProjectVersion) {
  Streams r = KivApart("--version", dir);
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix. The four characters of "kiv " are then skipped, and the rest must be the version and a
  // line break with nothing more.
  EXPECT_EQ(r.out.rfind("kiv ", 0), 0u);
  EXPECT_EQ(r.out.substr(4), std::string(KIV_VERSION_TEXT) + "\n");
}

TEST_F(KivCli, QuietPrintsNothingOnSuccessButAlwaysTheError) {
  // A data rate far too low for the size makes libavcodec complain at every
  // frame; that goes into the report, never straight to the terminal.
  const std::string mpeg = samples + " " + Quote(dir + "/m.mpg") + " --size 1024x768 --mpg-datarate 30";
  for (const char* quiet : {" -q", " --quiet"}) {
    // Both spellings of the option must succeed in silence. The two streams are joined before the
    // comparison, so a line on either one fails the test.
    Streams r = KivApart("convert " + mpeg + quiet, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << quiet;
  }
  // The same conversion without the option shows that there was something to silence. Repeated
  // complaints are gathered into one line with a count, which is why the expected text has an
  // opening bracket and, later, " times)". The form "[mpeg1video @" is how libavcodec's own log
  // lines begin, so it must not appear.
  Streams loud = KivApart("convert " + mpeg, dir);
  EXPECT_EQ(loud.out, "");
  EXPECT_NE(loud.err.find("warning: libav mpeg1video: rc buffer underflow ("), std::string::npos)
      << loud.err;
  EXPECT_NE(loud.err.find(" times)\n"), std::string::npos) << loud.err;
  EXPECT_EQ(loud.err.find("[mpeg1video @"), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("warning: MPEG: 30 KB/s is below the "), std::string::npos) << loud.err;
  // Each kind of complaint once (the writer's, the encoder's two, the
  // muxer's one), then the result.
  EXPECT_LE(std::count(loud.err.begin(), loud.err.end(), '\n'), 5) << loud.err;
  // Being quiet covers progress, warnings and the result, but not the reason for a failure.
  Streams failed = KivApart("convert -q " + samples + " " + Quote(dir + "/no/such/m.hav"), dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Error: Cannot create file"), std::string::npos) << failed.err;
}

// The colour of the first pixel of every frame of a HAV movie.
std::vector<std::string> FrameColours(const std::string& movie, const std::string& dir) {
  // The loop below takes in whatever numbered frames it finds, so frames left from an earlier,
  // longer movie would be counted as well. The random number in the name keeps the calls apart.
  const std::string frames = dir + "/frames-" + std::to_string(std::rand());
  // An EXPECT and not an ASSERT, because the framework's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  EXPECT_EQ(test::Run(std::string(KIV_TOOL) + " frames -q " + Quote(movie) + " " + Quote(frames) + " >/dev/null"), 0);
  std::vector<std::string> colours;
  // There is no count to go by: the numbers run up from zero until a file is missing or empty, and
  // that ends the movie.
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%05d.png", n);
    if (test::ReadFile(frames + name).empty()) break;
    colours.push_back(test::RunOutput("convert " + Quote(frames + name) +
                                      " -format '%[pixel:p{0,0}]' info:"));
  }
  return colours;
}

TEST_F(KivCli, FileListsKeepTheirOrderAndMasksSortNaturally) {
  ASSERT_TRUE(test::HaveTool("convert"));
  // The names are chosen so that each order gives a different result, and each picture has one
  // colour by which its frame can be recognised. Natural order reads digits as numbers: n1, n2,
  // N3, n10. Order by name compares characters: n1, n10, n2, N3. Both ignore case, otherwise N3
  // would come first, as capitals precede small letters in ASCII.
  const char* names[] = {"n1.bmp", "n2.bmp", "n10.bmp", "N3.bmp"};
  const char* colours[] = {"red", "lime", "blue", "yellow"};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(test::Run("convert -size 8x8 xc:" + std::string(colours[i]) + " BMP3:" +
                        Quote(dir + "/" + names[i])),
              0);
  std::string movie = Quote(dir + "/m.hav");
  // The inputs as the shell sees them, further options, and the colours expected frame by frame.
  // The last case has two masks in one argument, separated by a semicolon: the sorting is done
  // within each mask, so n2 stays in front of n1 and n10.
  struct Case {
    std::string inputs, options;
    std::vector<std::string> order;
  } cases[] = {
      // What the shell makes of an unquoted *.bmp (in its own order) is kept.
      {Quote(dir + "/n10.bmp") + " " + Quote(dir + "/n1.bmp") + " " + Quote(dir + "/n2.bmp"), "",
       {"blue", "red", "lime"}},
      {Quote(dir + "/*.bmp"), "", {"red", "lime", "yellow", "blue"}},
      {Quote(dir + "/*.bmp"), " --order name", {"red", "blue", "lime", "yellow"}},
      {Quote(dir + "/n2.bmp;" + dir + "/n1*.bmp"), "", {"lime", "red", "blue"}},
  };
  for (const Case& c : cases) {
    Result r = Kiv("convert -q " + c.inputs + " " + movie + c.options);
    // Every case writes to the same movie. Without stopping here, a failed conversion could leave
    // the previous case's movie to be compared.
    ASSERT_EQ(r.status, 0) << c.inputs << "\n" << r.out;
    std::vector<std::string> got = FrameColours(dir + "/m.hav", dir);
    // The expected colour names go through the same ImageMagick format as the frames did, so the
    // comparison does not depend on how that version spells a colour.
    std::vector<std::string> want;
    for (const std::string& name : c.order)
      want.push_back(test::RunOutput("convert xc:" + name + " -format '%[pixel:p{0,0}]' info:"));
    EXPECT_EQ(got, want) << c.inputs << c.options;
  }
}

TEST_F(KivCli, ProgressFitsANarrowTerminalAndEndsFull) {
  ASSERT_TRUE(test::HaveTool("python3"));
  // A pseudo-terminal 40 columns wide, as a small window would give.
  const std::string script = dir + "/in_terminal.py";  // not pty.py: that is the module
  // The child sets the size of its terminal before it starts the tool, so the tool sees 40 columns
  // from its first line on. The parent collects all output until reading fails or gives nothing,
  // which is how a closed pseudo-terminal shows, and then passes it on unchanged.
  test::WriteFile(script, std::string(R"(
import fcntl, os, pty, struct, sys, termios
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(2, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 40, 0, 0))
    os.execv(sys.argv[1], sys.argv[1:])
out = b''
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
)"));
  // COLUMNS says otherwise: the window's own size comes first.
  std::string out = test::RunOutput("COLUMNS=100 python3 " + Quote(script) + " " + KIV_TOOL + " convert " +
                                    samples + " " + Quote(dir + "/m.flc") + " --bpp 8");
  // Asserted, because the position found next is used to cut the text.
  ASSERT_NE(out.find("writing frame 9/9 ["), std::string::npos) << out;
  // The same line may be drawn more than once for the last frame; the final drawing is the one
  // that stays on the screen. It ends at a carriage return or a line feed, whichever comes first.
  size_t last = out.rfind("writing frame 9/9 [");
  std::string tail = out.substr(last, out.find_first_of("\r\n", last) - last);
  EXPECT_NE(tail.find("#]"), std::string::npos) << tail;  // full at the end
  EXPECT_EQ(tail.find(".]"), std::string::npos) << tail;
  size_t start = 0;
  // A redrawn line ends in a carriage return and a finished one in a line feed, so both separate
  // lines here.
  for (size_t end; (end = out.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    // This sequence erases to the end of the line and takes up no column, so it must not count
    // towards the width.
    if (size_t esc = line.find("\x1b[K"); esc != std::string::npos) line.erase(esc);
    // One column less than the window has, because a line that fills the last column may wrap, and
    // a carriage return would then go back to the wrong row. Other lines, such as those showing a
    // path, may be longer.
    if (line.find("frame") != std::string::npos) EXPECT_LE(line.size(), 39u) << line;
  }
}

// A WAV file as ffmpeg writes it: a 0.37 s tone.
std::string Ffmpeg(const char* codec, int rate, int channels, const char* extra = "") {
  // The command is left open at its end: the caller adds the output file. Anything in extra must
  // begin with a space of its own.
  return "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.37:sample_rate=" +
         std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a " + codec + extra;
}

// The same tone as sox writes it, in the given encoding.
std::string Sox(const char* encoding, int rate) {
  // The -n stands for no input file. The sound itself is made by an effect, which sox expects
  // after the output file, so the caller adds both.
  return "sox -n -r " + std::to_string(rate) + " -c 1 " + encoding;
}

TEST_F(KivCli, InfoAgreesWithFfprobeOnEveryWavKind) {
  for (const char* tool : {"ffmpeg", "ffprobe", "sox"}) ASSERT_TRUE(test::HaveTool(tool));
  struct Case {
    std::string make;  // the command; the file name and, for sox, the tone follow
    const char* says;  // kiv's name and the forms it shows
  } cases[] = {
      {Ffmpeg("pcm_s16le", 22050, 2), "PCM, 2 channels, 22050 Hz, 16 bits;"},
      {Ffmpeg("pcm_u8", 8000, 1), "PCM, 1 channel, 8000 Hz, 8 bits;"},
      {Ffmpeg("pcm_s24le", 48000, 2), "PCM (extensible), 2 channels, 48000 Hz, 24 bits;"},
      {Ffmpeg("pcm_f32le", 44100, 2),
       "IEEE float (extensible), 2 channels, 44100 Hz, 32 bits stored, delivered as 16-bit PCM;"},
      {Ffmpeg("pcm_alaw", 8000, 1), "A-law, 1 channel, 8000 Hz, 8 bits stored, delivered as 16-bit PCM;"},
      {Ffmpeg("pcm_mulaw", 8000, 1), "\u00b5-law, 1 channel, 8000 Hz, 8 bits stored, delivered as 16-bit PCM;"},
      {Ffmpeg("adpcm_ms", 22050, 2), "Microsoft ADPCM, 2 channels, 22050 Hz, 4 bits stored, delivered as 16-bit PCM;"},
      {Ffmpeg("adpcm_ima_wav", 22050, 1), "IMA ADPCM, 1 channel, 22050 Hz, 4 bits stored, delivered as 16-bit PCM;"},
      {Ffmpeg("gsm_ms", 8000, 1), "GSM 6.10, 1 channel, 8000 Hz, delivered as 16-bit PCM;"},
      {Ffmpeg("mp3", 44100, 2), "MP3, 2 channels, 44100 Hz, delivered as 16-bit PCM;"},
      {Ffmpeg("pcm_s16le", 22050, 2, " -rf64 always"), "PCM, 2 channels, 22050 Hz, 16 bits;"},
      {Ffmpeg("pcm_f32le", 22050, 1, " -rf64 always"), "IEEE float (extensible), 1 channel, 22050 Hz, 32 bits stored"},
      {Ffmpeg("adpcm_ms", 22050, 1, " -rf64 always"), "Microsoft ADPCM, 1 channel, 22050 Hz, 4 bits stored"},
      // sox pads the last block of block-coded sound: only its fact chunk counts right.
      {Sox("-e ms-adpcm", 8000), "Microsoft ADPCM, 1 channel, 8000 Hz, 4 bits stored, delivered as 16-bit PCM;"},
      {Sox("-e ima-adpcm", 11025), "IMA ADPCM, 1 channel, 11025 Hz, 4 bits stored, delivered as 16-bit PCM;"},
      {Sox("-e gsm-full-rate", 8000), "GSM 6.10, 1 channel, 8000 Hz, delivered as 16-bit PCM;"},
      {Sox("-e floating-point -b 32", 16000), "IEEE float, 1 channel, 16000 Hz, 32 bits stored, delivered as 16-bit PCM;"},
      {Sox("-e u-law", 8000), "\u00b5-law, 1 channel, 8000 Hz, 8 bits stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string wav = dir + "/s.wav";
    // ffmpeg asks before it overwrites a file, and all cases use the same name.
    std::remove(wav.c_str());
    const bool sox = c.make.rfind("sox", 0) == 0;
    // At 8000 Hz the sox tone has about 2975 samples. A GSM block in a WAV file holds 320, so the
    // tone fills nine blocks and 95 samples of a tenth; counting whole blocks would give 3200.
    ASSERT_EQ(test::Run(c.make + " " + Quote(wav) + (sox ? " synth 0.3719 sine 440" : "")), 0);
    // Makes sure that the option had its effect; otherwise these cases would merely repeat the
    // ordinary WAV ones.
    if (c.make.find("rf64") != std::string::npos) {
      const std::vector<uint8_t> head = test::ReadFile(wav);
      ASSERT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
    }
    Result r = Kiv("info " + Quote(wav));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // The sample count ffprobe gives (from the fact chunk where there is one).
    std::string samples = test::ProbeStream(wav, "a:0", "duration_ts")["duration_ts"];
    // The semicolon in front and the word behind enclose the number, so 2975 cannot match as the
    // tail of 12975.
    EXPECT_NE(r.out.find("; " + samples + " samples,"), std::string::npos) << r.out << " vs " << samples;
  }
}

TEST_F(KivCli, InfoShowsUnknownsAndFullSizes) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  // Past 2 GiB: a sparse tail after the sound data.
  const std::string big = dir + "/big.wav";
  // 3,000,000,000 is above 2,147,483,647, the largest signed 32-bit value, so a size kept in such
  // a variable would come out wrong. Extending with truncate writes no data.
  ASSERT_EQ(test::Run("ffmpeg -v error -f lavfi -i sine=duration=0.1 -c:a pcm_s16le " + Quote(big) +
                      " && truncate -s 3000000000 " + Quote(big)),
            0);
  Result r = Kiv("info " + Quote(big));
  // The text for people groups the digits; the JSON form must not, as a JSON number cannot contain
  // commas.
  EXPECT_NE(r.out.find("file size: 3,000,000,000 bytes"), std::string::npos) << r.out;
  EXPECT_NE(Kiv("info --json " + Quote(big)).out.find("\"fileSize\": 3000000000"), std::string::npos);
  // A truncated AVI whose frames hold an MPEG start code is no MPEG stream.
  ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(dir + "/m.avi") + " --avi-codec DIB").status, 0);
  std::vector<uint8_t> avi = test::ReadFile(dir + "/m.avi");
  // One uncompressed frame of 160 x 120 at 24 bits is 57,600 bytes, so this cut leaves no complete
  // frame.
  avi.resize(3000);
  avi.insert(avi.end(), {0, 0, 1, 0xB3, 0x00, 0x10, 0x07, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  test::WriteFile(dir + "/cut.avi", avi);
  r = Kiv("info " + Quote(dir + "/cut.avi"));
  EXPECT_EQ(r.out.find("MPEG-1"), std::string::npos) << r.out;
  // The size that would be reported if the appended bytes were taken for the start of an MPEG
  // stream.
  EXPECT_EQ(r.out.find("1 x 7"), std::string::npos) << r.out;
}

TEST_F(KivCli, InfoJsonIsValidOnDamagedFilesAndOddNames) {
  ASSERT_TRUE(test::HaveTool("python3"));
  ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(dir + "/m.avi")).status, 0);
  ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(dir + "/m.mpg")).status, 0);
  std::vector<uint8_t> avi = test::ReadFile(dir + "/m.avi"), mpg = test::ReadFile(dir + "/m.mpg");
  // The AVI loses its last two thirds and the MPEG file all but 40 bytes, so the lengths and
  // counts in their headers no longer agree with what is there.
  avi.resize(avi.size() / 3);
  mpg.resize(40);
  test::WriteFile(dir + "/cut.avi", avi);
  test::WriteFile(dir + "/cut.mpg", mpg);
  // The data chunk ends with its size field: no sound follows, whatever the header says.
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                              'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                              0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0x7F};
  test::WriteFile(dir + "/odd.wav", wav);
  test::WriteFile(dir + "/empty.bmp", std::string());
  // A Latin-1 name, as older systems wrote them: "caf\xe9.bmp".
  const std::string latin1 = dir + "/caf\xe9 \"q\".bmp";
  // The name tests two things at once: a byte that is not valid UTF-8 by itself, and quotation
  // marks, which JSON must escape.
  std::filesystem::copy_file(test::SourcePath("samples/frames/frame01.bmp"), latin1);
  std::string files;
  for (const char* name : {"/cut.avi", "/cut.mpg", "/odd.wav", "/empty.bmp", "/m.avi"})
    files += " " + Quote(dir + name);
  // Added last because the check below looks for this name in the sixth record, d[5]. The records
  // must come in the order of the arguments.
  files += " " + Quote(latin1);
  const std::string json = dir + "/info.json";
  // The status is not looked at, since damaged files may well make it non-zero; what counts is
  // that the output can still be parsed.
  test::Run(std::string(KIV_TOOL) + " info --json" + files + " > " + Quote(json) + " 2>/dev/null");
  // Opening the file as UTF-8 makes Python fail on a stray Latin-1 byte, and any parse error or
  // failed assertion ends it with a non-zero status. All six files must have a record, including
  // the empty one.
  const std::string check =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "assert len(d) == 6; assert d[5][\"path\"].endswith(\"caf\\u00e9 \\\"q\\\".bmp\"), d[5]' ";
  EXPECT_EQ(test::Run(check + Quote(json)), 0) << test::RunOutput("cat " + Quote(json));
  // The parser accepts any words inside quoted strings, so the raw text is searched as well. Paths
  // are part of that text: a file name containing "nan" or "inf" would fail here.
  const std::vector<uint8_t> text = test::ReadFile(json);
  for (const char* bare : {"nan", "inf", "-1 x"})
    EXPECT_EQ(std::string(text.begin(), text.end()).find(bare), std::string::npos) << bare;
}

// A number as kiv info prints it.
std::string Shown(double x) {
  // Six significant digits without trailing zeros, so 0.750000 becomes "0.75".
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

// kiv info --json's "movie" record of each file against ffprobe's streams
// and packets, checked field by field in Python.
constexpr const char* kAgreesWithFfprobe = R"PY(
import json, subprocess, sys
kiv = json.load(open(sys.argv[1]))[0]
m = kiv["movie"]
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_packets",
                                   "-of", "json", kiv["path"]], capture_output=True).stdout)
v = [s for s in probe["streams"] if s["codec_type"] == "video"][0]
audio = [s for s in probe["streams"] if s["codec_type"] == "audio"]
packets = [p for p in probe["packets"] if p["stream_index"] == v["index"]]
stated = lambda key: None if v.get(key, "unknown") in ("unknown", "unspecified") else v[key]
want = {"codec": v["codec_name"], "profile": v.get("profile"), "width": v["width"],
        "height": v["height"], "pixelFormat": v["pix_fmt"], "frames": len(packets),
        "rate": v["avg_frame_rate"], "colourRange": stated("color_range"),
        "colourMatrix": stated("color_space"), "colourPrimaries": stated("color_primaries"),
        "colourTransfer": stated("color_transfer")}
bad = {k: (m[k], w) for k, w in want.items() if m[k] != w}
start = min(float(p["pts_time"]) for p in packets)
end = max(float(p["pts_time"]) + float(p["duration_time"]) for p in packets)
if abs(m["duration"] - (end - start)) > 1e-4: bad["duration"] = (m["duration"], end - start)
got = [(a["codec"], a["channels"], a["rate"]) for a in m["audio"]]
if got != [(a["codec_name"], a["channels"], int(a["sample_rate"])) for a in audio]: bad["audio"] = got
assert not bad, bad
)PY";

TEST_F(KivCli, InfoOnWebMoviesAgreesWithFfprobe) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("python3"));
  const std::string script = dir + "/agree.py";
  // The script takes the JSON file as its argument and finds the movie through the path in the
  // record. It collects all differing fields before it fails, so one run shows every disagreement.
  // The frame count is the number of video packets, and the duration runs from the earliest start
  // to the latest end of a packet.
  test::WriteFile(script, std::string(kAgreesWithFfprobe));
  struct Case {
    const char* name;
    const char* options;  // of kiv convert; ffmpeg's arguments when ffmpeg makes the file
    bool ffmpeg;
  } cases[] = {
      {"h264.mp4", "--fps 25", false},
      // libx265 keeps a block that the sanitizer build of kiv would report.
      {"h265.mov",
       "-f lavfi -i testsrc=size=160x120:rate=12 -frames:v 9 -c:v libx265 -x265-params "
       "log-level=error",
       true},
      {"full.mkv", "--fps 29.97 --444", false},
      {"vp9.webm", "--fps 10", false},
      {"a.apng", "--fps 8", false},
      // HD with sound, as a camera or an editor writes it.
      {"hd.mp4",
       "-f lavfi -i testsrc=size=1280x720:rate=24 -f lavfi -i sine=r=48000 -t 0.5 -c:v libx264 "
       "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -ac 2",
       true},
      {"sound.mkv",
       "-f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=r=22050 -t 1 -c:v vp9 -c:a libopus",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two files stay after the loop, and the checks at the end read hd.mp4 and full.mkv again,
    // so those names must not change on their own.
    const std::string movie = dir + "/" + c.name, json = movie + ".json";
    if (c.ffmpeg)
      ASSERT_EQ(test::Run("ffmpeg -v error " + std::string(c.options) + " " + Quote(movie)), 0);
    else
      ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(movie) + " " + c.options).status, 0);
    // Only standard output goes to the file, so it holds nothing but the JSON.
    ASSERT_EQ(
        test::Run(std::string(KIV_TOOL) + " info --json " + Quote(movie) + " > " + Quote(json)), 0);
    EXPECT_EQ(test::Run("python3 " + Quote(script) + " " + Quote(json)), 0)
        << test::RunOutput("cat " + Quote(json));
  }
  // From here on the readable form is checked, which the script does not see: the colour, sound
  // and pixel lines.
  Result r = Kiv("info " + Quote(dir + "/hd.mp4"));
  EXPECT_NE(r.out.find("  colour:    range tv, matrix bt709, primaries bt709, transfer bt709\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  audio:     aac, 2 channels, 48000 Hz"), std::string::npos) << r.out;
  r = Kiv("info " + Quote(dir + "/full.mkv"));
  // The rate is stored as a fraction: 30000/1001 is about 29.97003, so the rounded figure is shown
  // together with the exact one.
  EXPECT_NE(r.out.find("9 frames, 29.97 fps (30000/1001)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  pixels:    yuv444p\n"), std::string::npos) << r.out;
}

// ffmpeg 5 reads no animated WebP: Pillow counts its frames, and the
// chunks tell lossless from lossy.
TEST_F(KivCli, InfoOnAnimatedWebPAndGif) {
  // The second, empty set of options covers the defaults. Which loop count and duration to expect
  // is taken from the file each time, so neither is written down here.
  for (const char* options : {"--webp-lossless --loop 3", ""}) {
    SCOPED_TRACE(options);
    const std::string movie = dir + "/a.webp";
    ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(movie) + " --fps 12 " + options).status, 0);
    test::Animation a = test::PillowFrames(movie);
    // Added up frame by frame, because 1000/12 is no whole number of milliseconds and the frames
    // need not all last equally long.
    double ms = 0;
    for (double d : a.durationsMs) ms += d;
    const std::vector<uint8_t> bytes = test::ReadFile(movie);
    const bool lossless =
        std::search(bytes.begin(), bytes.end(), "VP8L", "VP8L" + 4) != bytes.end();
    Result r = Kiv("info " + Quote(movie));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  video:     160 x 120, " + std::to_string(a.frames) +
                         " frames, 12 fps, " + Shown(ms / 1000) + " s\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(lossless ? "webp (lossless)" : "webp (lossy)"), std::string::npos)
        << r.out;
    // A count of 0 in the file means endless repetition and must be put into words, not shown as
    // "0 times".
    EXPECT_NE(r.out.find(a.loop == 0 ? "loop:      forever"
                                     : "loop:      " + std::to_string(a.loop) + " times"),
              std::string::npos)
        << r.out;
  }
  // A GIF through the library's own reader: frames and duration as ffprobe has them.
  const std::string gif = dir + "/a.gif";
  ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(gif) + " --fps 12").status, 0);
  auto probe = test::ProbeStream(gif, "v:0", "nb_read_frames,duration");
  Result r = Kiv("info " + Quote(gif));
  // ffprobe gives the duration with a fixed number of decimals; converting it and printing it
  // again brings it into the form the tool uses.
  EXPECT_NE(r.out.find(probe["nb_read_frames"] + " frames, 12 fps, " +
                       Shown(std::stod(probe["duration"])) + " s"),
            std::string::npos)
      << r.out;
}

// Named by their content when the name says nothing.
TEST_F(KivCli, InfoFindsWebMoviesByContent) {
  // WebM is a restricted form of Matroska, so without the extension such a file is expected to be
  // reported as MKV.
  struct Case {
    const char* name;
    const char* format;
  } cases[] = {{"c.mp4", "MP4"}, {"c.mov", "MOV"}, {"c.webm", "MKV"}, {"c.webp", "WebP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new name has no extension at all. It does contain the format's name, but the whole
    // "type:" line is searched for, so the path cannot satisfy the check.
    const std::string movie = dir + "/" + c.name, bare = dir + "/" + c.format + "-movie";
    ASSERT_EQ(Kiv("convert -q " + samples + " " + Quote(movie)).status, 0);
    // Renamed, not copied, so no file with the telling extension is left beside it.
    std::filesystem::rename(movie, bare);
    Result r = Kiv("info " + Quote(bare));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  type:      " + std::string(c.format) + ", movie\n"), std::string::npos)
        << r.out;
  }
}

TEST(KivProgressLine, FitsEveryWidth) {
  // From narrower than the text itself up to a very wide window, each with no progress, a little,
  // and all of it.
  for (int columns : {20, 40, 60, 80, 200}) {
    for (int done : {0, 5, 123456}) {
      std::string line = kivtool::ProgressLine("writing", done, 123456, 321.5, columns);
      EXPECT_LE(static_cast<int>(line.size()), columns - 1) << line;
      // "writing frame 123456/123456" takes 27 characters. At 20 columns there is room for 19, so
      // the text has to be cut and only the width is checked.
      if (columns >= 40)
        EXPECT_EQ(line.rfind("writing frame " + std::to_string(done) + "/123456", 0), 0u) << line;
    }
  }
  // With done equal to the total there must be no unfilled cell left in the bar.
  EXPECT_NE(kivtool::ProgressLine("writing", 9, 9, 20, 80).find("[########################################]"),
            std::string::npos);
}

}  // namespace
}  // namespace kiv
