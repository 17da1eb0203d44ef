// A conversion never loses the user's work: the previous movie survives
// every failure, the output is never an input, every input left out is
// named, and a second conversion while one runs is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "pipeline/common.h"
#include "pipeline/driver.h"
#include "formats/file_info.h"
#include "kiv131.h"
#include "platform/vfw_records.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "support/movie_probe.h"
#include "support/test_support.h"

// libx265 keeps one block of every encoder opened at a bit rate (x265 3.5);
// the leak checker of the sanitizer runs is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}

namespace kiv {
namespace {

using test::Quote;
namespace fs = std::filesystem;

using test::KivResult;
KivResult Kiv(const std::string& args) { return test::RunKiv(args); }

std::vector<std::string> ReportTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kiv_report_count(); ++i) texts.push_back(kiv_report_text(i));
  return texts;
}

// Names of the temporary movies a conversion left in dir.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".kiv-") != std::string::npos)
      names.push_back(e.path().filename().string());
  return names;
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("convert"));
    kiv_init_opt(&opt);
  }
  // A 32 x 24 gradient picture written by ImageMagick (BMPs with the
  // classic 40-byte header).
  std::string Picture(const std::string& name, const char* from = "red", const char* to = "blue") {
    std::string path = dir + "/" + name;
    std::string prefix = name.size() > 4 && name.substr(name.size() - 4) == ".bmp" ? "BMP3:" : "";
    EXPECT_EQ(test::Run("convert -size 32x24 gradient:" + std::string(from) + "-" + to + " " +
                        Quote(prefix + path)),
              0);
    return path;
  }
  std::string Cut(const std::string& path, size_t keep) {
    std::vector<uint8_t> bytes = test::ReadFile(path);
    bytes.resize(keep);
    test::WriteFile(path, bytes);
    return path;
  }
  // A good movie from three pictures; returns its bytes.
  std::vector<uint8_t> PreviousMovie(const std::string& out) {
    for (const char* n : {"p1.bmp", "p2.bmp", "p3.bmp"}) Picture(n);
    EXPECT_EQ(kiv_convert((dir + "/p*.bmp").c_str(), out.c_str(), 10), KIV_OK)
        << kiv_get_status_msg();
    std::vector<uint8_t> bytes = test::ReadFile(out);
    EXPECT_FALSE(bytes.empty());
    return bytes;
  }
  int Frames(const std::string& path) {
    QUniInfo info;
    EXPECT_TRUE(UniInfo(path, info)) << path;
    return info.video.frames;
  }
  std::string Status() { return kiv_get_status_msg(); }

  std::string dir = test::TempDir();
  kiv_opt opt;
};

// Each conversion fails before or while writing; the movie it would have
// replaced stays byte for byte, and no temporary file is left.
TEST_F(Trust, PreviousMovieSurvivesEveryFailure) {
  for (const char* out : {"m.hav", "m.flc", "m.avi", "m.mpg"}) {
    SCOPED_TRACE(out);
    std::string target = dir + "/" + out;
    std::vector<uint8_t> before = PreviousMovie(target);
    std::string cut = Cut(Picture("cut.png"), 200);
    struct Case {
      std::string masks;
      double fps;
      int result;
      std::string says;
    } cases[] = {
        {dir + "/cut*.png", 10, KIV_ERROR,
         "Error: Cannot read input file: the only input could not be read (" + cut + ": "},
        {dir + "/p*.bmp", 0, KIV_ERROR,
         "Error: Frame rate must be greater than 0: 0 fps asked for."},
        {dir + "/p*.bmp", -2.5, KIV_ERROR, "Error: Frame rate must be greater than 0"},
        {dir + "/p*.bmp", NAN, KIV_ERROR, "Error: Frame rate must be greater than 0"},
        {dir + "/nothing*.png", 10, KIV_NOTHING_TO_DO, "Nothing to do (no input files)."},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(kiv_convert(c.masks.c_str(), target.c_str(), c.fps), c.result) << c.masks;
      EXPECT_EQ(Status().rfind(c.says, 0), 0u) << Status();
      EXPECT_EQ(test::ReadFile(target), before);
      EXPECT_TRUE(Leftovers(dir).empty());
    }
    fs::remove(cut);
  }
}

TEST_F(Trust, TooManyFramesAreRefusedBeforeEncoding) {
  struct Case {
    const char* out;
    int frames;
    const char* says;  // empty: accepted
  } cases[] = {{"m.hav", 65536, ""},
               {"m.hav", 65537, "65537 frames; HAV holds at most 65536."},
               {"m.flc", 65535, ""},
               {"m.fli", 65536, "65536 frames; FLIC holds at most 65535."},
               {"m.avi", 70000, ""}};
  for (const Case& c : cases) {
    QOutFileRec job;
    StartJob(job);
    job.files.assign(static_cast<size_t>(c.frames), "x.bmp\3");
    test::Absorbed([&] { SetUpJob(job, (dir + "/" + c.out).c_str(), opt, 10); });
    EXPECT_EQ(ErrLastText(), *c.says
                                 ? std::string("Too many frames for the movie format: ") + c.says
                                 : std::string())
        << c.out;
  }
  // Through the exports: refused before the first frame is read.
  Picture("one.bmp");
  std::string masks;
  for (int i = 0; i < 65536; ++i) masks += dir + "/one.bmp;";
  std::string target = dir + "/m.flc";
  test::WriteFile(target, std::string("previous movie"));
  kiv_bpp(&opt, 8);
  kiv_set_progress_handler(&opt, [](int code, int, int) {
    if (code == KIV_PROGRESS_FRAME || code == KIV_PROGRESS_PALETTE) std::abort();
  });
  EXPECT_EQ(kiv_convert_opt(masks.c_str(), target.c_str(), 10, &opt), KIV_ERROR);
  EXPECT_EQ(Status(),
            "Error: Too many frames for the movie format: 65536 frames; FLIC holds at "
            "most 65535.");
  std::vector<uint8_t> bytes = test::ReadFile(target);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous movie");
}

// Deleted between the mask expansion and its frame: the file is skipped;
// when it was the only one, the previous movie stays.
std::string gDeleteAt;
void KIV_CALL DeleteOnFirstFrame(int code, int current, int) {
  if (code == KIV_PROGRESS_FRAME && current == 1) fs::remove(gDeleteAt);
}

TEST_F(Trust, InputDeletedMidRun) {
  std::string target = dir + "/m.hav";
  std::vector<uint8_t> before = PreviousMovie(target);
  kiv_set_progress_handler(&opt, DeleteOnFirstFrame);
  gDeleteAt = dir + "/p1.bmp";
  ASSERT_EQ(kiv_convert_opt((dir + "/p*.bmp").c_str(), target.c_str(), 10, &opt), KIV_OK);
  EXPECT_EQ(Status(), "Finished successfully (1 file skipped).");
  ASSERT_EQ(kiv_report_count(), 1);
  EXPECT_EQ(ReportTexts()[0].rfind(
                gDeleteAt + ": Cannot open file: " + gDeleteAt + ": No such file or directory.", 0),
            0u)
      << ReportTexts()[0];
  EXPECT_EQ(Frames(target), 2);

  before = test::ReadFile(target);
  gDeleteAt = Picture("only.png");
  EXPECT_EQ(kiv_convert_opt(gDeleteAt.c_str(), target.c_str(), 10, &opt), KIV_ERROR);
  EXPECT_EQ(Status().rfind("Error: Cannot read input file: the only input could not be read", 0),
            0u)
      << Status();
  EXPECT_EQ(test::ReadFile(target), before);
  EXPECT_TRUE(Leftovers(dir).empty());
}

// A damaged picture among good ones is left out and named; the movie
// holds the others. The PNG stops in its image data, the JPEG half-way
// through its scan: both are found out when loaded.
TEST_F(Trust, DamagedPicturesAreSkippedAndNamed) {
  Picture("a.png");
  std::string png = Cut(Picture("b.png", "lime", "navy"), 300);
  Picture("c.png");
  std::string jpeg = dir + "/d.jpg";
  ASSERT_EQ(test::Run("convert -size 32x24 plasma:fractal -seed 1 -quality 95 " + Quote(jpeg)), 0);
  std::vector<uint8_t> bytes = test::ReadFile(jpeg);
  const uint8_t sos[] = {0xFF, 0xDA};
  size_t scan = std::search(bytes.begin(), bytes.end(), sos, sos + 2) - bytes.begin();
  ASSERT_LT(scan + 200, bytes.size());
  Cut(jpeg, scan + (bytes.size() - scan) / 2);
  Picture("e.jpg");
  const std::string truncated = ": Image data truncated: ";
  std::string masks = dir + "/*.png;" + dir + "/*.jpg";
  for (const char* out : {"m.hav", "m.flc", "m.avi", "m.mpg"}) {
    std::string target = dir + "/" + out;
    kiv_bpp(&opt, std::string(out) == "m.flc" ? 8 : 24);
    // At 25 fps MPEG stores each picture once.
    ASSERT_EQ(kiv_convert_opt(masks.c_str(), target.c_str(), 25, &opt), KIV_OK) << Status();
    EXPECT_EQ(Status(), "Finished successfully (2 files skipped).");
    std::vector<std::string> texts = ReportTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind(png + truncated + "PNG", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind(jpeg + truncated + "JPEG", 0), 0u) << texts[1];
    EXPECT_EQ(kiv_report_kind(0), KIV_REPORT_SKIPPED);
    EXPECT_EQ(kiv_report_kind(1), KIV_REPORT_SKIPPED);
    // ffprobe reads AVI and MPEG (and decodes FLIC's ring frame too).
    bool probed =
        target.find(".avi") != std::string::npos || target.find(".mpg") != std::string::npos;
    if (probed)
      EXPECT_EQ(test::ProbeStream(target, "v:0", "nb_read_frames")["nb_read_frames"], "3") << out;
    else
      EXPECT_EQ(Frames(target), 3) << out;
  }
  KivResult r = Kiv("convert " + Quote(dir + "/*.png") + " " + Quote(dir + "/*.jpg") + " " +
                    Quote(dir + "/k.hav"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("skipped: " + png + truncated), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("skipped: " + jpeg + truncated), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished successfully (2 files skipped)."), std::string::npos) << r.out;
  EXPECT_EQ(Frames(dir + "/k.hav"), 3);
}

// kiv's peak memory (bytes) and its standard error.
struct Peak {
  int64_t bytes;
  std::string err;
};
Peak KivPeak(const std::string& args, const std::string& dir) {
  std::string errFile = dir + "/kiv-stderr.txt";
  pid_t child = ::fork();
  if (child == 0) {
    std::string command = "exec " + Quote(KIV_TOOL) + " " + args + " 2>" + Quote(errFile);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  std::vector<uint8_t> err = test::ReadFile(errFile);
  return {int64_t{usage.ru_maxrss} * 1024, std::string(err.begin(), err.end())};
}

// A 300-byte progressive JPEG claiming 26000 x 26000 grey pixels: 645 MiB
// of picture, but libjpeg would keep 1.3 GB of coefficients. It is left out
// cheaply, the message naming the file, its size and the limit; the limit
// is the caller's to change.
TEST_F(Trust, APictureBombIsRefusedCheaply) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  Picture("a.png");
  std::string bomb = dir + "/bomb.jpg";
  ASSERT_EQ(test::Run("convert -size 64x64 xc:gray50 -depth 8 pgm:- | cjpeg -progressive > " +
                      Quote(bomb)),
            0);
  std::vector<uint8_t> bytes = test::ReadFile(bomb);
  const uint8_t sof2[] = {0xFF, 0xC2};
  size_t sof = std::search(bytes.begin(), bytes.end(), sof2, sof2 + 2) - bytes.begin();
  ASSERT_LT(sof + 9, bytes.size());
  for (size_t at : {sof + 5, sof + 7}) bytes[at] = 26000 >> 8, bytes[at + 1] = 26000 & 0xFF;
  test::WriteFile(bomb, bytes);
  std::string masks = Quote(dir + "/*.png") + " " + Quote(bomb);
  std::string says = bomb +
                     ": Picture too large: JPEG: decoding 26000 x 26000 pixels needs more "
                     "memory than the limit of ";
  Peak p = KivPeak("convert " + masks + " " + Quote(dir + "/k.hav"), dir);
  EXPECT_LT(p.bytes, int64_t{1500} << 20);
  EXPECT_NE(p.err.find("skipped: " + says + "1024 MiB."), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("Finished successfully (1 file skipped)."), std::string::npos) << p.err;
  // A limit below the picture refuses it from its header.
  p = KivPeak("convert " + masks + " " + Quote(dir + "/k.hav") + " --max-picture 64M", dir);
  EXPECT_NE(p.err.find("skipped: " + bomb +
                       ": Picture too large: claims 26000 x 26000 pixels (645 MiB), over the "
                       "limit of 64 MiB."),
            std::string::npos)
      << p.err;

  ASSERT_EQ(kiv_convert((dir + "/*.png;" + bomb).c_str(), (dir + "/m.hav").c_str(), 10), KIV_OK);
  EXPECT_EQ(ReportTexts(), std::vector<std::string>{says + "1024 MiB."});
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  EXPECT_LT(int64_t{self.ru_maxrss} * 1024, int64_t{1500} << 20);
}

// Little-endian fields for hand-made headers.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A BMP whose pixels are a JPEG stream (which no BMP reader here decodes).
std::vector<uint8_t> JpegInBmp() {
  std::vector<uint8_t> b{'B', 'M'};
  for (uint32_t v : {14u + 40 + 64, 0u, 54u}) Put(b, v, 4);
  for (uint32_t v : {40u, 8u, 8u}) Put(b, v, 4);
  Put(b, 1, 2), Put(b, 8, 2);
  for (uint32_t v : {4u, 64u, 0u, 0u, 0u, 0u}) Put(b, v, 4);  // BI_JPEG
  b.resize(b.size() + 64);
  return b;
}

// A 37 x 23 palette TIFF whose colour map holds 16 entries, not 256.
std::vector<uint8_t> CutColourMapTiff() {
  const uint32_t pixels = 37 * 23, map = 8 + pixels + 1, ifd = map + 96;
  std::vector<uint8_t> t{'I', 'I', 42, 0};
  Put(t, ifd, 4);
  t.resize(8 + pixels, 7);
  t.resize(map);
  for (int i = 0; i < 48; ++i) Put(t, 1000, 2);
  const uint32_t fields[][3] = {{256, 1, 37},     {257, 1, 23},  {258, 1, 8}, {259, 1, 1},
                                {262, 1, 3},      {273, 1, 8},   {277, 1, 1}, {278, 1, 23},
                                {279, 1, pixels}, {320, 48, map}};
  Put(t, 10, 2);
  for (const auto& f : fields) {
    Put(t, f[0], 2), Put(t, f[0] == 273 || f[0] == 279 ? 4 : 3, 2), Put(t, f[1], 4);
    Put(t, f[2], 4);
  }
  Put(t, 0, 4);
  return t;
}

// Pictures whose description already says they cannot be loaded are left
// out with the reader's own reason.
TEST_F(Trust, UnreadableVariantsAreNamedWithTheReadersReason) {
  Picture("a.png");
  test::WriteFile(dir + "/b.bmp", JpegInBmp());
  test::WriteFile(dir + "/c.tif", CutColourMapTiff());
  // ImageMagick complains of a tag of its own (317) but writes the file.
  ASSERT_EQ(test::Run("convert -size 32x24 gradient:red-blue -depth 64 -define "
                      "quantum:format=floating-point " +
                      Quote(dir + "/d.tif") + " 2>/dev/null; test -s " + Quote(dir + "/d.tif")),
            0);
  ASSERT_EQ(kiv_convert((dir + "/*").c_str(), (dir + "/m.hav").c_str(), 10), KIV_OK) << Status();
  EXPECT_EQ(
      ReportTexts(),
      (std::vector<std::string>{
          dir + "/b.bmp: Image variant not supported: BMP: embedded JPEG data.",
          dir + "/c.tif: Image data corrupted: TIFF: the colour map is cut short or missing.",
          dir + "/d.tif: Image variant not supported: TIFF: 64-bit floating-point samples."}));
}

TEST_F(Trust, BroadMaskNamesWhatItLeavesOut) {
  Picture("a.png");
  test::WriteFile(dir + "/README.txt", std::string("frames for the movie\n"));
  ASSERT_EQ(test::Run("mkdir " + Quote(dir + "/folder")), 0);  // not a file: not named
  ASSERT_EQ(kiv_convert((dir + "/*").c_str(), (dir + "/m.hav").c_str(), 10), KIV_OK);
  EXPECT_EQ(ReportTexts(), std::vector<std::string>{dir + "/README.txt: not a picture"});
  EXPECT_EQ(kiv_convert((dir + "/*.txt").c_str(), (dir + "/m.hav").c_str(), 10), KIV_NOTHING_TO_DO);
  EXPECT_EQ(Status(), "Nothing to do (no readable input files; 1 file skipped).");
  // A second run finds the movie of the first.
  ASSERT_EQ(kiv_convert((dir + "/*").c_str(), (dir + "/n.hav").c_str(), 10), KIV_OK);
  EXPECT_EQ(ReportTexts(), (std::vector<std::string>{dir + "/m.hav: a movie, not a still picture",
                                                     dir + "/README.txt: not a picture"}));
}

// A picture that happens to carry the output's name is not an input, by
// name or through another path to the same file.
TEST_F(Trust, TheOutputIsNeverAnInput) {
  Picture("a.png");
  Picture("b.png");
  std::string out = dir + "/out.hav";
  for (const std::string& named : {out, dir + "/./out.hav"}) {
    ASSERT_EQ(test::Run("convert -size 32x24 xc:red BMP3:" + Quote(out)), 0);
    ASSERT_EQ(kiv_convert((dir + "/*").c_str(), named.c_str(), 10), KIV_OK) << Status();
    EXPECT_EQ(Status(), "Finished successfully (1 file skipped).");
    EXPECT_EQ(ReportTexts(),
              std::vector<std::string>{out + ": it is the output of this conversion"});
    EXPECT_EQ(Frames(out), 2);
  }
  ASSERT_EQ(test::Run("convert -size 32x24 xc:red BMP3:" + Quote(out)), 0);
  KivResult r = Kiv("convert " + Quote(dir + "/*") + " " + Quote(out));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Frames(out), 2);
  // Named as the only input, it is an error.
  EXPECT_EQ(kiv_convert(out.c_str(), out.c_str(), 10), KIV_ERROR);
  EXPECT_EQ(Status(),
            "Error: Cannot read input file: " + out + ": it is the output of this conversion.");
}

TEST_F(Trust, AFileNamedExplicitlyMustBeUsable) {
  std::string good = Picture("good.png");
  std::string text = dir + "/notes.txt";
  test::WriteFile(text, std::string("no picture"));
  std::string movie = dir + "/old.hav";
  ASSERT_EQ(kiv_convert(good.c_str(), movie.c_str(), 10), KIV_OK);
  ASSERT_EQ(test::Run("mkdir " + Quote(dir + "/pics.png")), 0);
  struct Case {
    std::string input, reason;
  } cases[] = {
      {dir + "/missing.png", "No such file or directory"},
      {dir + "/pics.png", "not a regular file"},
      {text, "not a picture"},
      {movie, "a movie, not a still picture"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv_convert((good + ";" + c.input).c_str(), (dir + "/m.hav").c_str(), 10), KIV_ERROR);
    EXPECT_EQ(Status(), "Error: Cannot read input file: " + c.input + ": " + c.reason + ".");
  }
  // The same name in another case still finds the file, as a mask would.
  EXPECT_EQ(kiv_convert((dir + "/GOOD.PNG").c_str(), (dir + "/m.hav").c_str(), 10), KIV_OK);
}

TEST_F(Trust, OutputsThatAreNotFilesAreRefused) {
  Picture("a.png");
  ASSERT_EQ(test::Run("mkdir " + Quote(dir + "/folder.hav") + " && mkfifo " +
                      Quote(dir + "/pipe.flc") + " && ln -s /dev/null " + Quote(dir + "/null.avi")),
            0);
  struct Case {
    std::string out, says;
  } cases[] = {
      {dir + "/folder.hav", "Is a directory"},
      {dir + "/pipe.flc", "is a FIFO (named pipe)"},
      {dir + "/null.avi", "is a device"},  // a link to /dev/null
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv_convert((dir + "/*.png").c_str(), c.out.c_str(), 10), KIV_ERROR);
    EXPECT_EQ(Status(), "Error: Not a regular file: " + c.out + ": " + c.says + ".");
  }
  EXPECT_TRUE(fs::is_fifo(dir + "/pipe.flc"));
  KivResult r = Kiv("convert " + Quote(dir + "/*.png") + " " + Quote(dir + "/folder.hav"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: Not a regular file: " + dir + "/folder.hav: Is a directory."),
            std::string::npos)
      << r.out;
}

// A link is followed: the file it points to gets the movie and keeps its
// permissions; the link stays a link.
TEST_F(Trust, LinksAndPermissionsAreKept) {
  Picture("a.png");
  std::string real = dir + "/real.hav", link = dir + "/link.hav";
  test::WriteFile(real, std::string("old"));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, link);
  ASSERT_EQ(kiv_convert((dir + "/*.png").c_str(), link.c_str(), 10), KIV_OK) << Status();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Frames(real), 1);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new movie gets what the process's umask allows, as before.
  mode_t mask = ::umask(022);
  ASSERT_EQ(kiv_convert((dir + "/*.png").c_str(), (dir + "/new.hav").c_str(), 10), KIV_OK);
  ::umask(mask);
  ASSERT_EQ(::stat((dir + "/new.hav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  fs::create_symlink(dir + "/nowhere.hav", dir + "/dangling.hav");
  EXPECT_EQ(kiv_convert((dir + "/*.png").c_str(), (dir + "/dangling.hav").c_str(), 10), KIV_ERROR);
  EXPECT_EQ(Status(),
            "Error: Not a regular file: " + dir + "/dangling.hav: a link to a missing file.");
}

// A folder the user may not write to: one message, with the system's
// reason, and the movie in it stays. (Root writes anywhere, so the
// conversion then runs as nobody.)
TEST_F(Trust, AReadOnlyFolderGivesOneClearMessage) {
  std::string ro = dir + "/ro";
  fs::create_directory(ro);
  std::string target = ro + "/m.hav";
  std::vector<uint8_t> before = PreviousMovie(target);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  std::string as = ::geteuid() == 0 ? "setpriv --reuid 65534 --regid 65534 --clear-groups " : "";
  if (!as.empty()) ASSERT_TRUE(test::HaveTool("setpriv"));
  std::string out = test::RunOutput(as + Quote(KIV_TOOL) + " convert " + Quote(dir + "/p*.bmp") +
                                    " " + Quote(target) + " 2>&1");
  ::chmod(ro.c_str(), 0755);
  EXPECT_NE(out.find("Error: Cannot create file: " + target + ": Permission denied."),
            std::string::npos)
      << out;
  EXPECT_EQ(test::ReadFile(target), before);
}

// FLIC picks its extension from the frame size: the movie asked for as
// m.flc with 320 x 200 frames replaces m.fli, and m.flc stays.
TEST_F(Trust, FlicReplacesTheFileItActuallyWrites) {
  Picture("a.png");
  test::WriteFile(dir + "/m.flc", std::string("other movie"));
  kiv_width(&opt, 320);
  kiv_height(&opt, 200);
  ASSERT_EQ(kiv_convert_opt((dir + "/*.png").c_str(), (dir + "/m.flc").c_str(), 10, &opt), KIV_OK);
  EXPECT_EQ(Frames(dir + "/m.fli"), 1);
  EXPECT_EQ(test::ReadFile(dir + "/m.flc").size(), 11u);
  EXPECT_TRUE(Leftovers(dir).empty());
}

// Six pictures at half a frame a second play for 12 s: each picture is
// repeated at the slowest rate MPEG can code.
TEST_F(Trust, KivMpegKeepsTheDurationOfSlowRates) {
  std::string frames;  // a list of files, as an unquoted mask becomes
  for (int i = 1; i <= 6; ++i)
    frames += Quote(test::SourcePath("samples/frames/frame0" + std::to_string(i) + ".bmp")) + " ";
  for (const char* out : {"slow.mpg", "slow.m2v"}) {
    std::string target = dir + "/" + out;
    KivResult r = Kiv("convert " + frames + Quote(target) + " --fps 0.5 -q");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> v = test::ProbeStream(target, "v:0", "nb_read_frames,r_frame_rate");
    EXPECT_EQ(v["r_frame_rate"], "24/1") << out;
    EXPECT_EQ(v["nb_read_frames"], "288") << out;  // 6 pictures x 48 = 12 s at 24/1
  }
}

TEST_F(Trust, KivRefusesARateOfZero) {
  std::string target = dir + "/m.avi";
  std::vector<uint8_t> before = PreviousMovie(target);
  KivResult r = Kiv("convert " + Quote(dir + "/p*.bmp") + " " + Quote(target) + " --fps 0");
  EXPECT_EQ(r.status, 1);
  // kiv refuses it before the library sees it; the library's own refusal
  // is tested through the exports.
  EXPECT_NE(r.out.find("--fps takes a number above 0"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFile(target), before);
}

int gStopAt = 0;
bool gCancel = false;
void KIV_CALL StopAt(int code, int current, int) {
  if ((code == KIV_PROGRESS_PALETTE || code == KIV_PROGRESS_FRAME) && current == gStopAt)
    gCancel ? kiv_cancel() : kiv_abort();
}

// Ctrl-C in the palette pass writes nothing and says so; kiv_cancel keeps
// nothing even after frames were written; kiv_abort in the writing pass
// keeps a valid, shorter movie.
TEST_F(Trust, StoppingLeavesTheOutputAsTheStatusSays) {
  std::string target = dir + "/m.flc";
  std::vector<uint8_t> before = PreviousMovie(target);
  kiv_set_progress_handler(&opt, StopAt);
  kiv_bpp(&opt, 8);
  std::string masks = dir + "/p*.bmp";
  gStopAt = 2;
  gCancel = false;
  EXPECT_EQ(kiv_convert_opt(masks.c_str(), target.c_str(), 10, &opt), KIV_ABORTED);
  EXPECT_EQ(Status(), "Aborted by user: stopped before writing; " + target + " not changed.");
  EXPECT_EQ(test::ReadFile(target), before);
  kiv_bpp(&opt, 24);
  std::string hav = dir + "/m.hav";
  before = PreviousMovie(hav);
  gCancel = true;
  EXPECT_EQ(kiv_convert_opt(masks.c_str(), hav.c_str(), 10, &opt), KIV_ABORTED);
  EXPECT_EQ(Status(), "Cancelled; " + hav + " not changed.");
  EXPECT_EQ(test::ReadFile(hav), before);
  gCancel = false;
  gStopAt = 3;
  EXPECT_EQ(kiv_convert_opt(masks.c_str(), hav.c_str(), 10, &opt), KIV_ABORTED);
  EXPECT_EQ(Status(), "Aborted by user.");
  EXPECT_EQ(Frames(hav), 2);
  EXPECT_TRUE(Leftovers(dir).empty());
}

// A real full disk: a small tmpfs in a mount namespace of its own. Noise
// frames fill it in every format, compressed or not; each format's writer
// names the file and gives the system's reason.
TEST_F(Trust, FullDiskKeepsThePreviousMovie) {
  ASSERT_TRUE(test::HaveTool("unshare"));
  for (const char* n : {"n1.bmp", "n2.bmp", "n3.bmp"})
    ASSERT_EQ(test::Run("convert -size 320x240 xc: +noise Random BMP3:" + Quote(dir + "/" + n)), 0);
  std::string disk = dir + "/disk";
  fs::create_directory(disk);
  std::string kiv = Quote(KIV_TOOL), frames = Quote(dir + "/n*.bmp");
  for (const char* out :
       {"m.hav", "m.flc", "m.avi", "m.mpg", "m.mp4", "m.mkv", "m.webp", "m.gif"}) {
    SCOPED_TRACE(out);
    std::string target = Quote(disk + "/" + out);
    std::string script = "set -e; mount -t tmpfs -o size=48k tmpfs " + Quote(disk) + "; " + kiv +
                         " convert " + Quote(test::SourcePath("samples/frames/frame01.bmp")) + " " +
                         target + " --size 16x16 --quiet >/dev/null; cp " + target + " " +
                         Quote(dir + "/before") + "; set +e; " + kiv + " convert " + frames + " " +
                         target + " --quiet; echo \"#$?\"; cmp " + target + " " +
                         Quote(dir + "/before") + " && echo same; ls -A " + Quote(disk) +
                         " | grep -c kiv- ; true";
    std::string output = test::RunOutput("unshare -rm sh -c " + Quote(script) + " 2>&1");
    EXPECT_NE(output.find("#1"), std::string::npos) << output;
    EXPECT_NE(output.find(": " + disk + "/" + out + ": No space left on device."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("same"), std::string::npos) << output;
    EXPECT_NE(output.find("\n0\n"), std::string::npos) << output;  // no temporary file left
  }
}

// A slow job of 400 frames at 640 x 480, compressed hard.
std::string SlowMasks() {
  std::string masks;
  for (int i = 0; i < 400; ++i) masks += test::SourcePath("samples/frames/frame01.bmp") + ";";
  return masks;
}

// Signals the child once its new movie's file is there (the writing pass
// is under way); returns its wait status.
int SignalWhileWriting(pid_t child, const std::string& dir, int signal) {
  bool writing = false;
  for (int i = 0; i < 3000 && !writing; ++i) {
    writing = !Leftovers(dir).empty();
    if (!writing) ::usleep(5000);
  }
  EXPECT_TRUE(writing);
  ::usleep(50000);
  ::kill(child, signal);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

// kiv killed while it writes: SIGTERM and SIGHUP stop it cleanly, keeping
// nothing; SIGKILL cannot be caught, but the previous movie still stands.
TEST_F(Trust, SignalsDuringTheWritingPassKeepThePreviousMovie) {
  std::string target = dir + "/m.hav";
  std::vector<uint8_t> before = PreviousMovie(target);
  std::string masks = SlowMasks();
  for (int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(KIV_TOOL, KIV_TOOL, "convert", masks.c_str(), target.c_str(), "--quiet",
              "--hav-codec", "best", "--size", "640x480", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = SignalWhileWriting(child, dir, signal);
    if (signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status));
      for (const std::string& name : Leftovers(dir)) fs::remove(dir + "/" + name);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
      EXPECT_TRUE(Leftovers(dir).empty());
    }
    EXPECT_EQ(test::ReadFile(target), before);
  }
}

// Ctrl-C while kiv still reads the pictures for an 8-bit movie's palette:
// nothing is written, and kiv says so.
TEST_F(Trust, CtrlCInThePalettePassChangesNothing) {
  std::string target = dir + "/m.flc";
  std::vector<uint8_t> before = PreviousMovie(target);
  std::string masks = SlowMasks(), errFile = dir + "/kiv-stderr.txt";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without a shell, whose own handler would take the signal first.
    int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::execl(KIV_TOOL, KIV_TOOL, "convert", masks.c_str(), target.c_str(), "--quiet", "--bpp", "8",
            "--size", "640x480", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once kiv catches SIGINT, the conversion has begun; the palette pass of
  // 400 frames takes about a second.
  auto catchesInterrupt = [&] {
    std::vector<uint8_t> bytes = test::ReadFile("/proc/" + std::to_string(child) + "/status");
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find("SigCgt:");
    return at != std::string::npos && (std::stoull(text.substr(at + 7), nullptr, 16) & 2) != 0;
  };
  for (int i = 0; i < 600 && !catchesInterrupt(); ++i) ::usleep(5000);
  ::usleep(50000);
  EXPECT_TRUE(Leftovers(dir).empty());
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  std::vector<uint8_t> bytes = test::ReadFile(errFile);
  std::string err(bytes.begin(), bytes.end());  // the status and the time it took
  EXPECT_EQ(err.rfind("Aborted by user: stopped before writing; " + target + " not changed. (", 0),
            0u)
      << err;
  EXPECT_EQ(test::ReadFile(target), before);
  EXPECT_TRUE(Leftovers(dir).empty());
}

// A host that leaves SIGTERM at its default: the library removes its
// temporary file before the process ends.
TEST_F(Trust, ADefaultSignalRemovesTheTemporaryFile) {
  std::string target = dir + "/m.hav";
  std::vector<uint8_t> before = PreviousMovie(target);
  std::string masks = SlowMasks();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    kiv_opt o;
    kiv_init_opt(&o);
    kiv_width(&o, 640);
    kiv_height(&o, 480);
    kiv_hav_codec(&o, 0);
    kiv_convert_opt(masks.c_str(), target.c_str(), 10, &o);
    ::_exit(0);
  }
  int status = SignalWhileWriting(child, dir, SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(Leftovers(dir).empty());
  EXPECT_EQ(test::ReadFile(target), before);
}

// Conversions on different threads run at once: three start and finish
// while the first waits in its progress callback, and none disturbs it.
std::atomic<int> gFinished{0};
void KIV_CALL WaitForOthers(int code, int, int) {
  if (code != KIV_PROGRESS_FRAME) return;
  for (int i = 0; i < 20000 && gFinished < 3; ++i) ::usleep(1000);
}

TEST_F(Trust, ConversionsOnThreadsRunAtOnce) {
  Picture("a.png");
  Picture("b.png");
  std::string masks = dir + "/*.png";
  kiv_set_progress_handler(&opt, WaitForOthers);
  gFinished = 0;
  std::atomic<bool> started{false};
  std::vector<int> results(3, -1);
  std::thread runner([&] {
    started = true;
    EXPECT_EQ(kiv_convert_opt(masks.c_str(), (dir + "/m0.hav").c_str(), 10, &opt), KIV_OK);
    EXPECT_STREQ(kiv_get_status_msg(), "Finished successfully.");
  });
  while (!started) std::this_thread::yield();
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t)
    others.emplace_back([&, t] {
      std::string out = dir + "/m" + std::to_string(t + 1) + ".hav";
      results[t] = kiv_convert(masks.c_str(), out.c_str(), 10);
      gFinished += 1;
    });
  for (std::thread& t : others) t.join();
  runner.join();
  EXPECT_EQ(gFinished, 3);
  for (int t = 0; t < 4; ++t) {
    if (t > 0) EXPECT_EQ(results[t - 1], KIV_OK) << t;
    EXPECT_EQ(Frames(dir + "/m" + std::to_string(t) + ".hav"), 2) << t;
  }

  // Free for all: every call converts.
  std::vector<std::thread> all;
  std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t)
    all.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        if (kiv_convert(masks.c_str(), (dir + "/f" + std::to_string(t) + ".hav").c_str(), 10) ==
            KIV_OK)
          done += 1;
    });
  for (std::thread& t : all) t.join();
  EXPECT_EQ(done, 20);
  EXPECT_STREQ(kiv_get_status_msg(), "Finished successfully.");
}

// A conversion started from the progress callback is refused; the outer
// one goes on with its own list and status.
std::string gInnerMasks, gInnerOut, gInnerStatus;
int gInnerResult = 0;
void KIV_CALL ReEnter(int code, int current, int) {
  if (code != KIV_PROGRESS_FRAME || current != 1) return;
  gInnerResult = kiv_convert(gInnerMasks.c_str(), gInnerOut.c_str(), 10);
  gInnerStatus = kiv_get_status_msg();
  kiv_opt o;
  kiv_init_opt(&o);
  EXPECT_EQ(kiv_output_dlg(&o, "busy", gInnerMasks.c_str(), 1, 1), 0);
}

TEST_F(Trust, ACallbackCannotStartASecondConversion) {
  Picture("a.png");
  Picture("b.png");
  Picture("c.png");
  gInnerMasks = dir + "/a.png";
  gInnerOut = dir + "/inner.hav";
  kiv_set_progress_handler(&opt, ReEnter);
  int blocks = MemCount();
  ASSERT_EQ(kiv_convert_opt((dir + "/*.png").c_str(), (dir + "/outer.hav").c_str(), 10, &opt),
            KIV_OK);
  EXPECT_EQ(gInnerResult, KIV_ERROR);
  EXPECT_EQ(gInnerStatus, "Error: Another conversion is running.");
  EXPECT_STREQ(kiv_get_status_msg(), "Finished successfully.");
  EXPECT_EQ(Frames(dir + "/outer.hav"), 3);
  EXPECT_FALSE(fs::exists(gInnerOut));
  EXPECT_EQ(MemCount(), blocks);
  EXPECT_EQ(FileCount(), 0);
}

// A record the host filled in itself is taken as the setters would have
// stored it.
TEST_F(Trust, HostWrittenOptionsAreClampedLikeTheSetters) {
  Picture("a.png");
  kiv_opt raw, set;
  kiv_init_opt(&raw);
  kiv_init_opt(&set);
  raw.width = -5, raw.height = 100000, raw.bpp = 7;
  kiv_width(&set, -5), kiv_height(&set, 100000);
  raw.gamma[0] = NAN, raw.gamma[1] = -3, raw.gamma[2] = 1e9;
  kiv_gamma(&set, NAN, -3, 1e9);
  raw.brightness[0] = INT_MIN, raw.brightness[1] = INT_MAX, raw.brightness[2] = 7;
  kiv_brightness(&set, INT_MIN, INT_MAX, 7);
  raw.contrast[0] = INT_MAX, raw.contrast[1] = -101, raw.contrast[2] = 0;
  kiv_contrast(&set, INT_MAX, -101, 0);
  raw.avi_quality = INT_MIN, raw.avi_datarate = 3000000, raw.avi_key_frame_rate = INT_MIN;
  kiv_avi_quality(&set, INT_MIN), kiv_avi_datarate(&set, 3000000),
      kiv_avi_key_frame_rate(&set, INT_MIN);
  raw.mpg_datarate = INT_MIN;
  kiv_mpg_datarate(&set, INT_MIN);
  auto jobOf = [&](const kiv_opt& o) {
    QOutFileRec job;
    EXPECT_EQ(test::Absorbed([&] {
                StartJob(job);
                ExpandMasks(job, dir + "/*.png");
                SetUpJob(job, nullptr, o, 10);
              }),
              0);
    return job;
  };
  QOutFileRec a = jobOf(raw), b = jobOf(set);
  EXPECT_EQ(std::tie(a.width, a.height, a.bpp), std::make_tuple(4, 4096, 24));
  EXPECT_EQ(std::tie(a.width, a.height), std::tie(b.width, b.height));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a.gamma[c], b.gamma[c]) << c;
    EXPECT_EQ(a.brightness[c], b.brightness[c]) << c;
    EXPECT_EQ(a.contrast[c], b.contrast[c]) << c;
  }
  EXPECT_EQ(std::tie(a.avi_quality, a.avi_datarate, a.avi_key_frame_rate, a.mpg_datarate),
            std::tie(b.avi_quality, b.avi_datarate, b.avi_key_frame_rate, b.mpg_datarate));
  EXPECT_EQ(std::tie(a.avi_quality, a.avi_datarate, a.avi_key_frame_rate),
            std::make_tuple(0, 2097151, 0));
  // And the wild record converts (under the sanitizers: without overflow).
  raw.width = raw.height = 16;
  for (const char* out : {"m.avi", "m.hav", "m.mpg"})
    EXPECT_EQ(kiv_convert_opt((dir + "/*.png").c_str(), (dir + "/" + out).c_str(), 10, &raw),
              KIV_OK)
        << out << ": " << Status();
}

// The least each rate setting takes, for every format and codec that keeps
// to a rate: each movie is written in full, none crashes (libavcodec's MPEG
// rate control asserted on rates it could not hold).
TEST_F(Trust, TheSmallestRatesStillMakeMovies) {
  for (const char* n : {"a.png", "b.png", "c.png"}) Picture(n);
  kiv_width(&opt, 320);
  kiv_height(&opt, 240);
  kiv_mpg_datarate(&opt, 1);
  kiv_avi_datarate(&opt, 1);
  kiv_options ext;
  kiv_init_options(&ext);
  kiv_bit_rate(&ext, 1);
  struct Case {
    const char* out;
    const char* aviCodec;
    int videoCodec;
  } cases[] = {{"m.mpg", "", 0},
               {"m.m2v", "", 0},
               {"m.avi", "cvid", 0},
               {"m.avi", "MSVC", 0},
               {"m.avi", "MJPG", 0},
               {"m.avi", "XVID", 0},
               {"m.avi", "H264", 0},
               {"m.avi", "ZMBV", 0},
               {"m.mp4", "", KIV_CODEC_H264},
               {"m.mp4", "", KIV_CODEC_H265},
               {"m.webm", "", KIV_CODEC_VP9},
               {"m.mkv", "", KIV_CODEC_AV1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " " + c.aviCodec);
    if (*c.aviCodec) kiv_avi_codec(&opt, static_cast<int>(FourCC(c.aviCodec)));
    kiv_video_codec(&ext, c.videoCodec);
    std::string target = dir + "/" + c.out;
    ASSERT_EQ(kiv_convert_ex((dir + "/*.png").c_str(), target.c_str(), 25, &opt, &ext), KIV_OK)
        << Status();
    EXPECT_EQ(test::ProbeStream(target, "v:0", "nb_read_frames")["nb_read_frames"], "3");
  }
}

TEST_F(Trust, ManyMaskPartsSplitInOnePass) {
  std::string masks;
  for (int i = 0; i < 200000; ++i) masks += i % 2 ? " ;" : dir + "/none/x*.none;";
  std::vector<std::string> parts = Tokens(masks, ';');
  ASSERT_EQ(parts.size(), 200001u);
  EXPECT_EQ(parts[0], dir + "/none/x*.none");
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(parts.back(), "");
  EXPECT_EQ(kiv_convert(masks.c_str(), (dir + "/m.hav").c_str(), 10), KIV_NOTHING_TO_DO);
}

}  // namespace
}  // namespace kiv
