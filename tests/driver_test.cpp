// The conversion driver end to end: mask expansion and order, job set-up,
// the passes, progress notifications, abort and failures.
#include <tuple>

#include "pipeline/driver.h"
#include "formats/file_info.h"
#include "formats/hav/hav_reader.h"
#include "kiv131.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;

// The defaulted comparison lets a test check a whole run's notifications against a literal list,
// order included.
struct Call {
  int code, current, total;
  bool operator==(const Call&) const = default;
};
std::vector<Call> gCalls;
// Zero matches neither condition in Recorder, so the conversion runs to its end.
int gAbortAt = 0;  // frame number of the writing pass that aborts; -1: the start

// Records the notification before deciding on the abort, so the one that triggers it also appears
// in gCalls. The abort is made from inside the handler, while the conversion is still running.
void KIV_CALL Recorder(int code, int current, int total) {
  gCalls.push_back({code, current, total});
  if ((gAbortAt == -1 && code == KIV_PROGRESS_START) ||
      (gAbortAt > 0 && code == KIV_PROGRESS_FRAME && current == gAbortAt))
    kiv_abort();
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("convert"));
    kiv_init_opt(&opt);
    kiv_set_progress_handler(&opt, Recorder);
    // The recorder's state is global and would otherwise carry over from the test before.
    gCalls.clear();
    gAbortAt = 0;
  }
  // A picture of one colour, written by ImageMagick (BMPs with the
  // classic 40-byte header).
  void Picture(const std::string& name, int width, int height, const char* colour) {
    // The prefix goes inside the quotes with the path, as ImageMagick reads both as one argument.
    // It also fixes the format whatever the case of the extension, as in c.BMP.
    std::string prefix = name.find(".gif") == std::string::npos ? "BMP3:" : "";
    ASSERT_EQ(test::Run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                        " xc:" + colour + " -type TrueColor " + Quote(prefix + dir + "/" + name)),
              0);
  }
  // Frames of a written HAV movie, as red, green, blue.
  std::vector<test::Rgb> HavFrames(const std::string& path) {
    std::vector<test::Rgb> frames;
    HAVReader reader{};
    Qimg img{};
    // One Qimg is reused for every frame, and ToRgb makes the separate picture that is kept. On an
    // error the frames read so far are returned and the check below fails the test.
    int32_t code = test::Absorbed([&] {
      HAVReadOpen(reader, path);
      for (int32_t n = 0; n < reader.header().frameCount; ++n) {
        HAVReadFrame(reader, n, img);
        frames.push_back(test::ToRgb(img));
      }
      HAVReadClose(reader);
      ImgFree(img);
    });
    EXPECT_EQ(code, 0);
    return frames;
  }
  // Uses the fixture's option record, so an option set in a test holds for every later conversion
  // in that test.
  int Convert(const std::string& masks, const std::string& out, double fps = 15) {
    return kiv_convert_opt(masks.c_str(), out.c_str(), fps, &opt);
  }
  QUniInfo Info(const std::string& path) {
    QUniInfo info;
    EXPECT_TRUE(UniInfo(path, info)) << path;
    return info;
  }

  std::string dir = test::TempDir();
  kiv_opt opt;
};

// Shows that masks ignore case, accept either slash, and may have spaces around them or be empty
// between semicolons. Files are sorted by name without regard to case within a mask, but the masks
// keep their own order, so the GIFs follow the BMPs. The unreadable junk.avi and the directory
// sub.bmp do not appear.
TEST_F(Driver, MasksInNameOrderMaskAfterMask) {
  Picture("b.bmp", 8, 8, "red");
  Picture("A.bmp", 8, 8, "red");
  Picture("c.BMP", 8, 8, "red");
  Picture("z.gif", 8, 8, "blue");
  Picture("a.gif", 8, 8, "blue");
  test::WriteFile(dir + "/junk.avi", std::string("not a movie"));
  ASSERT_EQ(test::Run("mkdir " + Quote(dir + "/sub.bmp")), 0);  // a directory is skipped
  QOutFileRec job;
  test::Absorbed([&] {
    StartJob(job);
    ExpandMasks(job, " " + dir + "/*.bmp ;; " + dir + "\\*.GIF;" + dir + "/*.avi ");
  });
  std::vector<std::string> names;
  for (const std::string& entry : job.files) {
    std::string path;
    // An entry holds the path together with a format number; SplitEntry returns the number and
    // fills in the path.
    int32_t id = SplitEntry(entry, path);
    names.push_back(path.substr(path.find_last_of("/\\") + 1) + ":" + std::to_string(id));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.bmp:3", "b.bmp:3", "c.BMP:3", "a.gif:4", "z.gif:4"}));
  // The largest width is collected while the masks are expanded, before SetUpJob has been called.
  EXPECT_EQ(job.max_width, 8);
}

TEST_F(Driver, LargestInputSizeAndSizeRules) {
  Picture("a.bmp", 320, 240, "red");
  Picture("b.bmp", 640, 200, "green");
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK) << kiv_get_status_msg();
  EXPECT_STREQ(kiv_get_status_msg(), "Finished successfully.");
  QUniInfo hav = Info(dir + "/m.hav");
  // Width and height are maximised separately: 640 comes from b.bmp and 240 from a.bmp, though
  // neither picture is 640 x 240.
  EXPECT_EQ(std::tie(hav.video.width, hav.video.height, hav.video.frames), std::make_tuple(640, 240, 2));
  EXPECT_DOUBLE_EQ(hav.video.fps, 15.0);
  // .fli is always 320 x 200 whatever the options say; .flc keeps the size.
  kiv_width(&opt, 100);
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.fli"), KIV_OK);
  QUniInfo fli = Info(dir + "/m.fli");
  EXPECT_EQ(std::tie(fli.video.width, fli.video.height), std::make_tuple(320, 200));
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.flc"), KIV_OK);
  QUniInfo flc = Info(dir + "/m.flc");
  // Only the width was set, so the height still comes from the tallest input.
  EXPECT_EQ(std::tie(flc.video.width, flc.video.height), std::make_tuple(100, 240));
}

// The same request for 16 bits ends differently by output format: .hav keeps it, .flc goes down to
// 8 and .mpg up to 24.
TEST_F(Driver, DepthIsReconciledWithTheFormat) {
  Picture("a.bmp", 16, 16, "red");
  kiv_bpp(&opt, 16);
  struct Case {
    const char* out;
    int bpp;
  } cases[] = {{"m.hav", 16}, {"m.flc", 8}, {"m.mpg", 24}};
  for (const Case& c : cases) {
    // A fresh job for each format, taken through start, expansion and set-up but not written; the
    // depth is read from the job itself. The conversion after the loop then checks the depth in a
    // finished file.
    QOutFileRec job;
    int32_t code = test::Absorbed([&] {
      StartJob(job);
      ExpandMasks(job, dir + "/*.bmp");
      SetUpJob(job, (dir + "/" + c.out).c_str(), opt, 15);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(job.bpp, c.bpp) << c.out;
  }
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK);
  EXPECT_EQ(Info(dir + "/m.hav").video.bitsPerPixel, 16);
}

TEST_F(Driver, BackwardsKeepsCountingForward) {
  Picture("a.bmp", 8, 8, "red");
  // Lime is full green, 255, in ImageMagick's colour names, where "green" would give 128 and miss
  // the check below.
  Picture("b.bmp", 8, 8, "lime");
  Picture("c.bmp", 8, 8, "blue");
  kiv_save_backwards(&opt, 1);
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK);
  std::vector<test::Rgb> frames = HavFrames(dir + "/m.hav");
  ASSERT_EQ(frames.size(), 3u);
  // The pixels are in red, green, blue order, so index 2 is the blue of the first pixel, 1 its
  // green and 0 its red.
  EXPECT_EQ(frames[0].pixels[2], 255);  // blue first
  EXPECT_EQ(frames[1].pixels[1], 255);
  EXPECT_EQ(frames[2].pixels[0], 255);  // red last
  // The counter runs 1, 2, 3 although the pictures are taken in the order c, b, a.
  EXPECT_EQ(gCalls, (std::vector<Call>{{-1, 0, 0}, {-3, 1, 3}, {-3, 2, 3}, {-3, 3, 3}, {-4, 0, 0}}));
}

TEST_F(Driver, EightBitOutputReadsEveryFrameTwice) {
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Picture(name, 8, 8, "orange");
  kiv_bpp(&opt, 8);
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK);
  // A complete pass over the three pictures, reported as -2, comes before the writing pass,
  // reported as -3, and each counts from 1.
  EXPECT_EQ(gCalls, (std::vector<Call>{{-1, 0, 0},
                                       {-2, 1, 3},
                                       {-2, 2, 3},
                                       {-2, 3, 3},
                                       {-3, 1, 3},
                                       {-3, 2, 3},
                                       {-3, 3, 3},
                                       {-4, 0, 0}}));
  EXPECT_EQ(Info(dir + "/m.hav").video.bitsPerPixel, 8);
}

TEST_F(Driver, AbortAtTheStartWritesNothing) {
  Picture("a.bmp", 8, 8, "red");
  gAbortAt = -1;
  EXPECT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_ABORTED);
  EXPECT_EQ(std::string(kiv_get_status_msg()),
            "Aborted by user: stopped before writing; " + dir + "/m.hav not changed.");
  // The closing notification arrives even though no frame was reached.
  EXPECT_EQ(gCalls, (std::vector<Call>{{-1, 0, 0}, {-4, 0, 0}}));
  EXPECT_TRUE(test::ReadFile(dir + "/m.hav").empty());
}

TEST_F(Driver, AbortAtFrameThreeLeavesAClosedMovieOfTwo) {
  for (int i = 0; i < 10; ++i) Picture("f" + std::to_string(i) + ".bmp", 16, 8, "navy");
  gAbortAt = 3;
  int blocks = MemCount();  // process-wide caches (the GIF scan) may hold some
  for (const char* out : {"m.hav", "m.flc"}) {
    // Cleared for each output, so that the last entry checked below belongs to this run.
    gCalls.clear();
    EXPECT_EQ(Convert(dir + "/*.bmp", dir + "/" + out), KIV_ABORTED) << out;
    EXPECT_STREQ(kiv_get_status_msg(), "Aborted by user.");
    // The abort is made at the notification for frame 3, and the movie ends with the two frames
    // before it. Reading the count back also shows that the file was finished well enough to open.
    EXPECT_EQ(Info(dir + "/" + out).video.frames, 2) << out;
    EXPECT_EQ(gCalls.back(), (Call{-4, 0, 0}));
    EXPECT_STRNE(kiv_get_time_str(), "");  // timed, unlike a failed run
  }
  // Compared with the count taken before the runs, so blocks already held then do not matter.
  EXPECT_EQ(MemCount(), blocks);
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(Driver, AFrameThatFailsToLoadIsSkippedAndNamed) {
  Picture("a.bmp", 64, 64, "red");
  Picture("b.bmp", 64, 64, "red");
  Picture("c.bmp", 64, 64, "blue");
  // Still a valid header, but the pixels are cut short.
  std::vector<uint8_t> bytes = test::ReadFile(dir + "/b.bmp");
  // A 64 x 64 picture at 24 bits takes 54 header bytes and 64 rows of 192, 12342 in all. Half is
  // 6171, which leaves 6117 bytes of pixels, or 31 whole rows: the figure in the expected report
  // text.
  bytes.resize(bytes.size() / 2);
  test::WriteFile(dir + "/b.bmp", bytes);
  int blocks = MemCount();
  // Eight-bit output goes through the pictures twice, yet the damaged one must still be reported
  // just once.
  for (int bpp : {24, 8}) {
    kiv_bpp(&opt, bpp);
    EXPECT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK) << bpp;
    EXPECT_STREQ(kiv_get_status_msg(), "Finished successfully (1 file skipped).");
    // Exactly one entry must exist before entry 0 is read.
    ASSERT_EQ(kiv_report_count(), 1);
    EXPECT_EQ(kiv_report_kind(0), KIV_REPORT_SKIPPED);
    // The reader finds that the pixels do not fit the file.
    EXPECT_EQ(std::string(kiv_report_text(0)), dir + "/b.bmp: Image data truncated: BMP: the file holds 31 of 64 rows.");
    EXPECT_EQ(Info(dir + "/m.hav").video.frames, 2) << bpp;
    EXPECT_EQ(gCalls.back(), (Call{-4, 0, 0}));
  }
  EXPECT_EQ(MemCount(), blocks);
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(Driver, OutputThatCannotBeCreated) {
  Picture("a.bmp", 8, 8, "red");
  // The folder does not exist and the driver does not create it, so the conversion fails with the
  // system's own reason in the status.
  std::string out = dir + "/missing/m.hav";
  EXPECT_EQ(Convert(dir + "/*.bmp", out), KIV_ERROR);
  EXPECT_EQ(std::string(kiv_get_status_msg()),
            "Error: Cannot create file: " + out + ": No such file or directory.");
}

TEST_F(Driver, FrameRateIsClampedAndDefaulted) {
  Picture("a.bmp", 8, 8, "red");
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav", 20000), KIV_OK);
  EXPECT_DOUBLE_EQ(Info(dir + "/m.hav").video.fps, 10000.0);
  ASSERT_EQ(kiv_report_count(), 1);
  EXPECT_STREQ(kiv_report_text(0), "frame rate 20000 is out of range; 10000 is used");
  // Goes through kiv_convert with NOT_SET, so the 15 expected below is the library's default and
  // not the one in the Convert helper.
  ASSERT_EQ(kiv_convert((dir + "/*.bmp").c_str(), (dir + "/m.hav").c_str(), NOT_SET), KIV_OK);
  EXPECT_DOUBLE_EQ(Info(dir + "/m.hav").video.fps, 15.0);
}

// A host that writes its record directly, past the setters' ranges, gets
// what the setters would have given, and the report says what changed.
TEST_F(Driver, ValuesWrittenPastTheSettersAreClampedAndReported) {
  Picture("a.bmp", 8, 8, "red");
  // Assigned directly, so no setter gets to limit the values. The conversion itself must bring
  // 9000 down to 4096, 2 up to 4 and 32 down to 24, and still succeed.
  opt.width = 9000;
  opt.height = 2;
  opt.bpp = 32;
  ASSERT_EQ(Convert(dir + "/*.bmp", dir + "/m.hav"), KIV_OK) << kiv_get_status_msg();
  QUniInfo hav = Info(dir + "/m.hav");
  EXPECT_EQ(std::tie(hav.video.width, hav.video.height, hav.video.bitsPerPixel),
            std::make_tuple(4096, 4, 24));
  std::vector<std::string> report;
  for (int n = 0; n < kiv_report_count(); ++n) report.push_back(kiv_report_text(n));
  // Comparing the whole list also fixes the order, width, height, depth, and rules out extra
  // entries.
  EXPECT_EQ(report, (std::vector<std::string>{"width 9000 is out of range; 4096 is used",
                                              "height 2 is out of range; 4 is used",
                                              "depth 32 is out of range; 24 is used"}));
}

}  // namespace
}  // namespace kiv
