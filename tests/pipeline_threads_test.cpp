// Frames loaded and adjusted on worker threads: the movie, the status, the
// report and the progress calls are those of the same conversion on one
// thread, for every output, with a damaged input among the frames, and when
// the conversion is stopped part way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "kiv131.h"
#include "pipeline/conversion.h"
#include "pipeline/ext_options.h"
#include "runtime/not_set.h"
#include "support/movie_probe.h"
#include "support/test_support.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr int FourCC(const char (&c)[5]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

struct Case {
  const char* out;
  int bpp, aviCodec, havCodec;
  bool backwards, dither, soften;
  bool ffmpegReads;  // the oracle decodes the format
  // The encoder splits pictures by its own thread count (MPEG slices,
  // x264): then the frames it is handed must agree, not the bytes.
  bool encoderThreads = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.out; }

const Case kCases[] = {
    {"cvid.avi", 24, FourCC("cvid"), kNotSet, false, false, false, true},
    {"mjpg.avi", 24, FourCC("MJPG"), kNotSet, true, false, true, true},
    {"fast.hav", 16, kNotSet, 1, false, false, false, false},
    {"best.hav", 24, kNotSet, 0, true, false, false, false},
    {"m.mpg", 24, kNotSet, kNotSet, false, false, true, true, true},
    {"m.flc", 8, kNotSet, kNotSet, true, true, false, true},
    {"m.gif", 8, kNotSet, kNotSet, false, false, false, true},
    {"dither.gif", 8, kNotSet, kNotSet, false, true, true, true},
    {"m.mp4", 24, kNotSet, kNotSet, false, false, false, true, true},
};

constexpr int kFrames = 12;  // f04.png of them is cut short

// Progress calls of the running conversion, and where it stops itself.
struct Call {
  int code, current, total;
  bool operator==(const Call&) const = default;
};
std::vector<Call> gCalls;
Conversion* gRunning = nullptr;
int gStopAt = 0;  // writing-pass frame that stops the conversion; 0: none

void KIV_CALL Note(int code, int current, int total) {
  gCalls.push_back({code, current, total});
  if (gStopAt > 0 && code == KIV_PROGRESS_FRAME && current == gStopAt && gRunning)
    gRunning->stop(false);
}

struct Outcome {
  int result = 0;
  std::string status;
  std::vector<std::pair<ReportKind, std::string>> report;
  std::vector<Call> calls;
  std::vector<uint8_t> bytes;
};

class PipelineThreads : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("convert"));
    ASSERT_TRUE(test::HaveTool("ffprobe"));
    frames_ = dir + "/frames";
    fs::create_directories(frames_);
    const char* colours[] = {"red", "lime", "navy", "yellow", "orange", "teal"};
    for (int i = 0; i < kFrames; ++i) {
      // Two shapes, so that fitting letterboxes some frames and not others.
      std::string size = i % 3 == 0 ? "80x40" : "64x48";
      char name[32];
      std::snprintf(name, sizeof name, "/f%02d.%s", i, i % 2 ? "jpg" : "png");
      ASSERT_EQ(test::Run("convert -size " + size + " -seed " + std::to_string(i + 1) + " plasma:" +
                          colours[i % 6] + "-white " + test::Quote(frames_ + name)),
                0);
    }
    // Its header is whole, so the masks keep it and the passes skip it.
    std::string cut = frames_ + "/f04.png";
    std::vector<uint8_t> bytes = test::ReadFile(cut);
    bytes.resize(bytes.size() / 2);
    test::WriteFile(cut, bytes);
  }

  Outcome Convert(const Case& c, int threads, const std::string& out) {
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_width(&opt, 64);
    kiv_height(&opt, 48);
    kiv_bpp(&opt, c.bpp);
    if (c.aviCodec != kNotSet) kiv_avi_codec(&opt, c.aviCodec);
    if (c.havCodec != kNotSet) kiv_hav_codec(&opt, c.havCodec);
    kiv_save_backwards(&opt, c.backwards);
    kiv_dither(&opt, c.dither);
    kiv_soften(&opt, c.soften);
    kiv_set_progress_handler(&opt, Note);
    kiv_options ext;
    kiv_init_options(&ext);
    kiv_fit(&ext, KIV_FIT_LETTERBOX);
    kiv_threads(&ext, threads);
    Conversion conversion(opt, ResolveExtOptions(&ext));
    gCalls.clear();
    gRunning = &conversion;
    Outcome o;
    o.result = conversion.run((frames_ + "/f*").c_str(), out.c_str(), 25);
    gRunning = nullptr;
    o.status = conversion.status();
    for (const ReportEntry& e : conversion.report()) o.report.emplace_back(e.kind, e.text);
    o.calls = gCalls;
    if (fs::exists(out)) o.bytes = test::ReadFile(out);
    return o;
  }

  // Frames the oracle decodes from a movie.
  static int DecodedFrames(const std::string& path) {
    auto values = test::ProbeStream(path, "v:0", "nb_read_frames");
    return values.count("nb_read_frames") ? std::atoi(values["nb_read_frames"].c_str()) : -1;
  }

  void ExpectSame(const Case& c, const Outcome& one, const Outcome& many) {
    EXPECT_EQ(many.result, one.result);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.report, one.report);
    EXPECT_TRUE(many.calls == one.calls) << "the progress calls differ";
    if (c.encoderThreads) {
      EXPECT_EQ(DecodedFrames(dir + "/many-" + c.out), DecodedFrames(dir + "/one-" + c.out));
      return;
    }
    EXPECT_EQ(many.bytes.size(), one.bytes.size());
    EXPECT_TRUE(many.bytes == one.bytes) << "the movie differs";
  }

  std::string dir = test::TempDir();
  std::string frames_;
};

TEST_P(PipelineThreads, EightThreadsWriteWhatOneWrites) {
  const Case& c = GetParam();
  gStopAt = 0;
  Outcome one = Convert(c, 1, dir + "/one-" + c.out);
  Outcome many = Convert(c, 8, dir + "/many-" + c.out);
  EXPECT_EQ(one.result, KIV_OK) << one.status;
  EXPECT_EQ(one.status, "Finished successfully (1 file skipped).");
  int skipped = 0;
  for (const auto& [kind, text] : one.report)
    if (kind == ReportKind::kSkipped) {
      skipped += 1;
      EXPECT_NE(text.find("f04.png: "), std::string::npos) << text;
    }
  EXPECT_EQ(skipped, 1);
  ASSERT_FALSE(one.bytes.empty());
  ExpectSame(c, one, many);
  if (c.ffmpegReads) EXPECT_GE(DecodedFrames(dir + "/many-" + c.out), kFrames - 1);
}

// Stopped at its seventh frame: the frames before it make a valid movie.
TEST_P(PipelineThreads, StoppedPartWayKeepsTheFramesBefore) {
  const Case& c = GetParam();
  gStopAt = 7;
  Outcome one = Convert(c, 1, dir + "/one-" + c.out);
  Outcome many = Convert(c, 8, dir + "/many-" + c.out);
  gStopAt = 0;
  EXPECT_EQ(one.result, KIV_ABORTED) << one.status;
  ASSERT_FALSE(one.bytes.empty());
  ExpectSame(c, one, many);
  int last = 0;
  for (const Call& call : many.calls)
    if (call.code == KIV_PROGRESS_FRAME) last = call.current;
  EXPECT_EQ(last, 7);
  if (c.ffmpegReads) {
    int decoded = DecodedFrames(dir + "/many-" + c.out);
    EXPECT_GE(decoded, 5);
    EXPECT_LT(decoded, kFrames - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, PipelineThreads, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.out;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace kiv
