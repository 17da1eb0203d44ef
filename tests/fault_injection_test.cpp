// Whole conversions in which the n-th MemAlloc or the n-th FOpen fails, for
// n = 1, 2, ... until a conversion no longer reaches n: each must end with
// an error and its message, and give back every tracked block and file.
// Only a build with KIV131_FAULT_INJECTION has these tests.
#ifdef KIV_FAULT_INJECTION
#include <filesystem>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "kiv131.h"
#include "runtime/fault_injection.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Quote;

// Calls made before the first frame notification: describing the input
// files and preparing the pass.
int gScanCalls = -1;
bool gFailAllocations = true;

void KIV_CALL NoteScanEnd(int code, int, int) {
  if (gScanCalls < 0 && (code == KIV_PROGRESS_PALETTE || code == KIV_PROGRESS_FRAME))
    gScanCalls = gFailAllocations ? FaultMemAllocCalls() : FaultFOpenCalls();
}

struct Output {
  const char* name;
  int bpp;
  int havCodec;
  // Preparing the AVI compressor falls back to "cvid" and then to full
  // frames whatever made an attempt fail, an allocation included.
  bool codecFallback = false;
};
void PrintTo(const Output& o, std::ostream* os) { *os << o.name << " at " << o.bpp << " bits"; }

class FaultInjection : public ::testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("convert"));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(test::Run("convert -size 12x10 gradient:red-blue -fill yellow -draw 'rectangle " +
                          std::to_string(i) + ",2 " + std::to_string(i + 4) + ",6' BMP3:" +
                          Quote(dir + "/frame" + std::to_string(i) + ".bmp")),
                0);
    kiv_init_opt(&opt);
    kiv_width(&opt, 16);
    kiv_height(&opt, 12);
    kiv_bpp(&opt, GetParam().bpp);
    kiv_hav_codec(&opt, GetParam().havCodec);
    kiv_set_progress_handler(&opt, NoteScanEnd);
  }

  // Runs the conversion with the n-th call failing (0: none); returns the
  // result and the number of calls made.
  int Convert(int n, int& calls) {
    gScanCalls = -1;
    FaultArm(gFailAllocations ? n : 0, gFailAllocations ? 0 : n);
    // 25 fps: MPEG codes it as it is, one stored frame per picture.
    int result = kiv_convert_opt(masks.c_str(), out.c_str(), 25, &opt);
    calls = gFailAllocations ? FaultMemAllocCalls() : FaultFOpenCalls();
    FaultArm(0, 0);
    return result;
  }

  void FailEachCallInTurn() {
    int calls = 0;
    ASSERT_EQ(Convert(0, calls), KIV_OK) << kiv_get_status_msg();
    // MPEG repeats each picture to keep the rate.
    QUniInfo whole;
    ASSERT_TRUE(UniInfo(out, whole));
    const int perPicture = whole.video.frames / 3;
    const int memory = MemCount(), files = FileCount();
    for (int n = 1;; ++n) {
      SCOPED_TRACE((gFailAllocations ? "MemAlloc #" : "FOpen #") + std::to_string(n));
      int result = Convert(n, calls);
      EXPECT_EQ(MemCount(), memory);
      EXPECT_EQ(FileCount(), files);
      for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".kiv-"), std::string::npos)
            << "temporary movie left: " << e.path();
      if (calls < n) {
        EXPECT_EQ(result, KIV_OK) << kiv_get_status_msg();
        break;
      }
      // A file that cannot be described is skipped, as an unreadable one
      // is; every later failure ends the conversion, unless a fallback
      // took its place and the whole movie was written.
      if (n <= gScanCalls && result != KIV_ERROR) continue;
      // So is an input that cannot be opened in a pass: it is left out of
      // the movie and named.
      // (The report may also hold warnings of the writer.)
      int skipped = -1;
      for (int i = 0; i < kiv_report_count(); ++i)
        if (kiv_report_kind(i) == KIV_REPORT_SKIPPED) skipped = skipped == -1 ? i : -2;
      if (!gFailAllocations && result == KIV_OK && skipped >= 0) {
        EXPECT_EQ(std::string(kiv_report_text(skipped)).rfind(dir + "/frame", 0), 0u)
            << kiv_report_text(skipped);
        QUniInfo info;
        EXPECT_TRUE(UniInfo(out, info));
        EXPECT_EQ(info.video.frames, 2 * perPicture);
        continue;
      }
      if (GetParam().codecFallback && result == KIV_OK) {
        QUniInfo info;
        EXPECT_TRUE(UniInfo(out, info));
        EXPECT_EQ(info.video.frames, 3 * perPicture);
        continue;
      }
      EXPECT_EQ(result, KIV_ERROR);
      std::string status = kiv_get_status_msg();
      EXPECT_EQ(status.rfind("Error: ", 0), 0u) << status;
      EXPECT_GT(status.size(), std::string("Error: ").size()) << status;
      ASSERT_LT(n, 5000);
    }
  }

  std::string dir = test::TempDir();
  std::string masks = dir + "/frame*.bmp";
  std::string out = dir + "/" + GetParam().name;
  kiv_opt opt;
};

TEST_P(FaultInjection, EveryFailedAllocationIsReportedAndReleased) {
  gFailAllocations = true;
  FailEachCallInTurn();
}

TEST_P(FaultInjection, EveryFailedOpenIsReportedAndReleased) {
  gFailAllocations = false;
  FailEachCallInTurn();
}

INSTANTIATE_TEST_SUITE_P(Outputs, FaultInjection,
                         ::testing::Values(Output{"m.flc", 8, 1}, Output{"m.fli", 8, 1},
                                           Output{"best.hav", 24, 0}, Output{"fast.hav", 24, 1},
                                           Output{"best8.hav", 8, 0}, Output{"m.mpg", 24, 1},
                                           Output{"m.m2v", 24, 1},
                                           Output{"m.avi", 24, 1, true},
                                           Output{"m8.avi", 8, 1, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace kiv
#endif
