// Conversions on different threads at once: each writes the bytes it
// writes alone and keeps its own status and report.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "kiv131.h"
#include "pipeline/conversion.h"
#include "pipeline/ext_options.h"
#include "runtime/not_set.h"
#include "support/test_support.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Puts the first character in the lowest byte, so "cvid" gives 0x64697663. The array reference
// takes only literals of four characters plus the terminating zero; other lengths do not compile.
constexpr int FourCC(const char (&c)[5]) {
  return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
}

struct Case {
  const char* out;
  const char* set;  // input folder
  // kNotSet in a codec field makes Convert skip that setter and leave the default from
  // kiv_init_opt.
  int bpp, aviCodec, havCodec;
};

// A mix of writers and readers; the "damaged" set holds a cut PNG, so its
// conversions report a skipped file.
const Case kCases[] = {
    {"cvid.avi", "png", 24, FourCC("cvid"), kNotSet},
    {"mjpg.avi", "jpeg", 24, FourCC("MJPG"), kNotSet},
    {"fast.hav", "bmp", 16, kNotSet, 1},
    {"best.hav", "damaged", 24, kNotSet, 0},
    {"m.mpg", "png", 24, kNotSet, kNotSet},
    {"m.flc", "jpeg", 8, kNotSet, kNotSet},
    {"m.gif", "bmp", 8, kNotSet, kNotSet},
    {"m.mp4", "damaged", 24, kNotSet, kNotSet},
};

struct Outcome {
  int result = 0;
  std::string status;
  std::vector<ReportEntry> report;
  std::vector<uint8_t> bytes;
};

// Gives each test its own directory with four input folders, each holding four 64 x 48 pictures
// named f0 to f3.
class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::TempDir();
    const char* from[] = {"red", "lime", "navy", "yellow"};
    for (const char* set : {"png", "jpeg", "bmp", "damaged"}) {
      fs::create_directories(dir + "/" + set);
      // The folder name doubles as the extension except in two cases: "damaged" holds PNG files,
      // and "jpeg" files end in .jpg.
      std::string ext = std::string(set) == "damaged" ? "png" : set;
      if (ext == "jpeg") ext = "jpg";
      for (int i = 0; i < 4; ++i) {
        std::string name = dir + "/" + set + "/f" + std::to_string(i) + "." + ext;
        std::string prefix = ext == "bmp" ? "BMP3:" : "";
        ASSERT_EQ(test::Run("convert -size 64x48 -seed " + std::to_string(i + 1) +
                            " plasma:" + from[i] + "-white " + prefix + test::Quote(name)),
                  0)
            << name;
      }
    }
    // Cut short: the reader refuses it and the conversion goes on without.
    std::string cut = dir + "/damaged/f2.png";
    std::vector<uint8_t> bytes = test::ReadFile(cut);
    // Half of f2.png remains, so a conversion of this folder has three good pictures and one to
    // skip.
    bytes.resize(bytes.size() / 2);
    test::WriteFile(cut, bytes);
  }

  // Runs one case through a Conversion object of its own instead of the C exports, whose status is
  // shared. The status and report read here therefore belong to this run, even with others under
  // way.
  Outcome Convert(const Case& c, const std::string& outDir) {
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_bpp(&opt, c.bpp);
    if (c.aviCodec != kNotSet) kiv_avi_codec(&opt, c.aviCodec);
    if (c.havCodec != kNotSet) kiv_hav_codec(&opt, c.havCodec);
    Conversion conversion(opt, ResolveExtOptions(nullptr));
    std::string masks = dir + "/" + c.set + "/*";
    std::string out = outDir + "/" + c.out;
    Outcome o;
    o.result = conversion.run(masks.c_str(), out.c_str(), 10);
    o.status = conversion.status();
    o.report = conversion.report();
    o.bytes = test::ReadFile(out);
    return o;
  }

  std::string dir;
};

TEST_F(Concurrency, EightAtOnceWriteWhatEachWritesAlone) {
  constexpr size_t n = std::size(kCases);
  fs::create_directories(dir + "/alone");
  // Separate output folders keep the second run from overwriting the first, while the file names,
  // and so the formats, stay the same.
  fs::create_directories(dir + "/together");
  // Both vectors have their full size before any thread starts; thread i writes only together[i],
  // so the slots need no lock.
  std::vector<Outcome> alone(n), together(n);
  for (size_t i = 0; i < n; ++i) alone[i] = Convert(kCases[i], dir + "/alone");

  // Each thread counts the latch down and waits for the rest, so no conversion can finish before
  // the last thread has been created.
  std::latch start(static_cast<std::ptrdiff_t>(n));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = Convert(kCases[i], dir + "/together");
    });
  for (std::thread& t : threads) t.join();

  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kCases[i].out);
    const bool damaged = std::string(kCases[i].set) == "damaged";
    // The lone runs are checked against fixed expectations first; otherwise two runs that failed
    // alike would pass the comparison below.
    EXPECT_EQ(alone[i].result, KIV_OK) << alone[i].status;
    EXPECT_EQ(alone[i].status, damaged ? "Finished successfully (1 file skipped)."
                                       : "Finished successfully.");
    int skipped = 0;
    for (const ReportEntry& e : alone[i].report) skipped += e.kind == ReportKind::kSkipped;
    EXPECT_EQ(skipped, damaged ? 1 : 0);
    EXPECT_FALSE(alone[i].bytes.empty());

    EXPECT_EQ(together[i].result, alone[i].result);
    EXPECT_EQ(together[i].status, alone[i].status);
    // The sizes must agree before the loop indexes both reports, so a mismatch ends the test here.
    ASSERT_EQ(together[i].report.size(), alone[i].report.size());
    for (size_t e = 0; e < alone[i].report.size(); ++e) {
      EXPECT_EQ(together[i].report[e].kind, alone[i].report[e].kind);
      EXPECT_EQ(together[i].report[e].text, alone[i].report[e].text);
    }
    // Compared as a plain bool so that a failure prints the short message instead of the contents
    // of two movies.
    EXPECT_TRUE(together[i].bytes == alone[i].bytes) << "the movie differs";
  }
}

// The exports: four threads convert at once through the C interface, and
// the last status is the last finished conversion's, whole.
TEST_F(Concurrency, TheExportsKeepTheLastFinishedStatus) {
  fs::create_directories(dir + "/exports");
  std::latch start(4);
  std::vector<std::thread> threads;
  std::vector<int> results(4, -1);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Threads 1 and 3 read the damaged folder, 0 and 2 the good one, so both kinds of status
      // compete for the shared place.
      std::string masks = dir + (t % 2 ? "/damaged/*" : "/png/*");
      std::string out = dir + "/exports/m" + std::to_string(t) + ".mp4";
      start.arrive_and_wait();
      results[t] = kiv_convert(masks.c_str(), out.c_str(), 10);
      // Another thread may have finished in between, so this can be its status rather than this
      // thread's own. Either text is accepted, but not a mixture of the two.
      std::string status = kiv_get_status_msg();
      EXPECT_TRUE(status == "Finished successfully." ||
                  status == "Finished successfully (1 file skipped).")
          << status;
    });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, KIV_OK);
  std::string last = kiv_get_status_msg();
  // The status and the report must come from the same conversion: no skipped entry beside the
  // plain success text, exactly one beside the other.
  int skipped = 0;
  for (int e = 0; e < kiv_report_count(); ++e) skipped += kiv_report_kind(e) == KIV_REPORT_SKIPPED;
  EXPECT_EQ(skipped, last == "Finished successfully." ? 0 : 1) << last;
}

// kiv_abort stops every conversion running, and none started after it.
std::atomic<int> gWaiting{0};
// Set only after kiv_abort has been called, so the held conversions go on with the abort already
// made.
std::atomic<bool> gAborted{false};
// Runs as the progress handler and holds its conversion at the start notification, after counting
// it in gWaiting. Other notifications pass straight through. This is what guarantees that all
// three conversions are running when the abort comes.
void KIV_CALL HoldAtStart(int code, int, int) {
  if (code != KIV_PROGRESS_START) return;
  gWaiting += 1;
  while (!gAborted) std::this_thread::yield();
}

TEST_F(Concurrency, AbortStopsEveryRunningConversion) {
  // Both flags are globals, so they are reset before any thread can reach the handler.
  gWaiting = 0;
  gAborted = false;
  std::vector<std::thread> threads;
  std::vector<int> results(3, 0);
  std::vector<std::string> statuses(3);
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      kiv_opt opt;
      kiv_init_opt(&opt);
      kiv_set_progress_handler(&opt, HoldAtStart);
      std::string out = dir + "/m" + std::to_string(t) + ".hav";
      results[t] = kiv_convert_opt((dir + "/png/*").c_str(), out.c_str(), 10, &opt);
      statuses[t] = kiv_get_status_msg();
      EXPECT_FALSE(fs::exists(out));
    });
  while (gWaiting < 3) std::this_thread::yield();
  // The order matters: wait until three conversions are held, abort, then release them. Releasing
  // first would let one run on, or even finish, before the abort.
  kiv_abort();
  gAborted = true;
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(results[t], KIV_ABORTED) << t;
    // Only the beginning is compared, because the rest of the text names an output file and the
    // shared status may be that of another of the three.
    EXPECT_EQ(statuses[t].rfind("Aborted by user: stopped before writing; ", 0), 0u)
        << statuses[t];
  }
  // A new conversion must succeed, which shows that the earlier abort does not linger.
  EXPECT_EQ(kiv_convert((dir + "/png/*").c_str(), (dir + "/after.hav").c_str(), 10), KIV_OK);
}

}  // namespace
}  // namespace kiv
