// The exports: option defaults and clamping, results, status and time
// texts, and what the shared library exports.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <thread>

#include "pipeline/common.h"
#include "pipeline/conversion.h"
#include "pipeline/ext_options.h"
#include "pipeline/stopwatch.h"
#include "kiv131.h"
#include "support/test_support.h"

namespace kiv {
namespace {

TEST(Options, InitWritesEveryDefault) {
  kiv_opt opt;
  // The nonzero pattern makes a field that kiv_init_opt fails to write show up, where leftover
  // zeros could pass for a default of 0.
  std::memset(&opt, 0x55, sizeof opt);
  kiv_init_opt(&opt);
  EXPECT_EQ(opt.width, NOT_SET);
  EXPECT_EQ(opt.height, NOT_SET);
  EXPECT_EQ(opt.bpp, NOT_SET);
  EXPECT_EQ(opt.dither, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(opt.gamma[c], double(NOT_SET));
    EXPECT_EQ(opt.brightness[c], NOT_SET);
    EXPECT_EQ(opt.contrast[c], NOT_SET);
  }
  EXPECT_EQ(opt.soften + opt.sharpen + opt.edge_enhance + opt.save_backwards, 0);
  EXPECT_EQ(opt.avi_codec, NOT_SET);
  EXPECT_EQ(opt.avi_quality, NOT_SET);
  EXPECT_EQ(opt.avi_datarate, NOT_SET);
  EXPECT_EQ(opt.avi_key_frame_rate, NOT_SET);
  EXPECT_EQ(opt.hav_codec, NOT_SET);
  EXPECT_EQ(opt.mpg_datarate, NOT_SET);
  EXPECT_EQ(opt.progress_handler, nullptr);
}

// Each row pairs a setter with a pointer to the field it writes, so one loop covers them all. Most
// setters treat NOT_SET as a number below the range: kiv_width stores 4 for it, so passing NOT_SET
// does not bring back the default. kiv_hav_codec keeps it.
TEST(Options, SettersClamp) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  struct Case {
    void (*set)(kiv_opt*, int);
    int value;
    int kiv_opt::*field;
    int stored;
  } cases[] = {
      {kiv_width, 3, &kiv_opt::width, 4},
      {kiv_width, 5000, &kiv_opt::width, 4096},
      {kiv_width, NOT_SET, &kiv_opt::width, 4},
      {kiv_height, 300, &kiv_opt::height, 300},
      {kiv_avi_datarate, -5, &kiv_opt::avi_datarate, 0},
      {kiv_avi_datarate, 123456, &kiv_opt::avi_datarate, 123456},
      {kiv_avi_datarate, 3000000, &kiv_opt::avi_datarate, 2097151},  // bytes per second fit 32 bits
      {kiv_avi_key_frame_rate, NOT_SET, &kiv_opt::avi_key_frame_rate, 0},
      {kiv_mpg_datarate, 1000, &kiv_opt::mpg_datarate, 1000},
      {kiv_avi_quality, 101, &kiv_opt::avi_quality, 100},
      {kiv_avi_quality, -1, &kiv_opt::avi_quality, 0},
      {kiv_hav_codec, NOT_SET, &kiv_opt::hav_codec, NOT_SET},  // stored unchanged
      {kiv_dither, 7, &kiv_opt::dither, 7},
      {kiv_save_backwards, 1, &kiv_opt::save_backwards, 1},
  };
  for (const Case& c : cases) {
    c.set(&opt, c.value);
    EXPECT_EQ(opt.*c.field, c.stored) << c.value;
  }
  // Unlike the sizes, a depth is not moved to the nearest allowed value: 32 and NOT_SET are both
  // ignored, and the earlier 16 survives.
  kiv_bpp(&opt, 32);
  EXPECT_EQ(opt.bpp, NOT_SET);  // unchanged
  kiv_bpp(&opt, 16);
  kiv_bpp(&opt, NOT_SET);
  EXPECT_EQ(opt.bpp, 16);
  // The range is 0.01 to 5.0, applied to each channel on its own: 0 rises to 0.01, 1 passes and 9
  // drops to 5.0.
  kiv_gamma(&opt, 0, 1, 9);
  EXPECT_DOUBLE_EQ(opt.gamma[0], 0.01);
  EXPECT_DOUBLE_EQ(opt.gamma[1], 1.0);
  EXPECT_DOUBLE_EQ(opt.gamma[2], 5.0);
  // NaN compares false with both bounds, so simple comparisons could let it through. The field
  // must hold 0.01 afterwards, not NaN.
  kiv_gamma(&opt, NAN, 2, 2);
  EXPECT_DOUBLE_EQ(opt.gamma[0], 0.01);
  kiv_brightness(&opt, -101, 0, 200);
  EXPECT_EQ(opt.brightness[0], -100);
  EXPECT_EQ(opt.brightness[2], 100);
  kiv_contrast(&opt, NOT_SET, 5, 5);
  EXPECT_EQ(opt.contrast[0], -100);
  // A null record is ignored rather than written through.
  kiv_width(nullptr, 10);
  kiv_init_opt(nullptr);
}

// Units above the first nonzero one are dropped, while smaller ones stay even at zero, as in "2
// min, 0 sec". All zeros give a placeholder instead of "0 ms".
TEST(TimeText, Forms) {
  EXPECT_EQ(TimeText(0, 0, 12, 345), "12 sec, 345 ms");
  EXPECT_EQ(TimeText(1, 0, 0, 0), "1 h, 0 min, 0 sec");
  EXPECT_EQ(TimeText(0, 0, 0, 250), "250 ms");
  EXPECT_EQ(TimeText(0, 2, 0, 0), "2 min, 0 sec");
  EXPECT_EQ(TimeText(0, 0, 0, 0), "--:--");
}

TEST(Stopwatch, TicksUnlessTheClockDisagreesBySeconds) {
  Stopwatch w{};
  // The second argument is in milliseconds, the third in days. Here the clock says 12345.1 ms
  // against 12345 ticks, so the ticks, being close enough, are kept.
  StopwatchResult(w, 12345, 12.3451 / 86400);
  EXPECT_EQ(TimeText(w), "12 sec, 345 ms");
  EXPECT_DOUBLE_EQ(w.milliseconds, 12345);
  // The ticks say 3605 s and the clock 3600 s. With 5 s between them the clock wins, giving
  // exactly one hour.
  StopwatchResult(w, 3600000 + 5000, 3600.0 / 86400);  // ticks ran ahead
  EXPECT_EQ(TimeText(w), "1 h, 0 min, 0 sec");
}

TEST(Common, TokensAndSeparators) {
  using List = std::vector<std::string>;
  // Blanks and tabs around a token are trimmed, but empty tokens are kept: two separators give
  // three tokens, the last one empty.
  EXPECT_EQ(Tokens(" a.bmp ;\tb*.gif;", ';'), (List{"a.bmp", "b*.gif", ""}));
  EXPECT_EQ(Tokens("", ';'), List{""});
  EXPECT_EQ(Tokens(";;", ';'), (List{"", "", ""}));
  // A backslash also counts as a separator, so none is added after it. An empty name stays empty,
  // because "/" would turn the current directory into the root.
  EXPECT_EQ(DirWithSeparator("pics"), "pics/");
  EXPECT_EQ(DirWithSeparator("pics\\"), "pics\\");
  EXPECT_EQ(DirWithSeparator(""), "");
  // Digits are cut toward zero, not rounded: 4.999 gives 4.99 rather than 5.00, and -3.7 gives
  // -3.0 where rounding down would give -4.0.
  EXPECT_DOUBLE_EQ(TruncDecimals(2, 4.999), 4.99);
  EXPECT_DOUBLE_EQ(TruncDecimals(0, -3.7), -3.0);
  EXPECT_DOUBLE_EQ(TruncDecimals(2, 0.29), 0.29);  // 0.29 * 100 is 28.999...
  EXPECT_DOUBLE_EQ(TruncDecimals(2, -0.29), -0.29);
}

// Record is a plain function with no context argument, so it collects the codes in a global. It
// must be cleared before each conversion whose codes are compared.
std::vector<int> gCodes;
void KIV_CALL Record(int code, int, int) { gCodes.push_back(code); }

TEST(Convert, NothingToDo) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_set_progress_handler(&opt, Record);
  const char* masks[] = {" ; ;  ;", "", nullptr, "/nonexistent/dir/*.bmp"};
  for (const char* m : masks) {
    gCodes.clear();
    EXPECT_EQ(kiv_convert_opt(m, "x.flc", 15, &opt), KIV_NOTHING_TO_DO);
    EXPECT_STREQ(kiv_get_status_msg(), "Nothing to do (no input files).");
    // Start and done are both sent even when there is no work, so a host can pair them.
    EXPECT_EQ(gCodes, (std::vector<int>{KIV_PROGRESS_START, KIV_PROGRESS_DONE}));
  }
  // Missing input is found before the output name is judged: a null name with real inputs gives
  // KIV_ERROR in the next test.
  EXPECT_EQ(kiv_convert(nullptr, nullptr, NOT_SET), KIV_NOTHING_TO_DO);
}

TEST(Convert, InvalidOutputNames) {
  std::string masks = test::SourcePath("samples/frames/frame0*.bmp");
  const std::string extensions =
      ".avi, .mpg, .mpeg, .mpe, .m1v, .m2v, .fli, .flc, .hav, .mp4, .m4v, .mov, .mkv, .webm, .gif, "
      ".webp, .apng.";
  EXPECT_EQ(kiv_convert(masks.c_str(), nullptr, 15), KIV_ERROR);
  EXPECT_EQ(std::string(kiv_get_status_msg()),
            "Error: Output type not supported: no output name; the extension must be one of " +
                extensions);
  for (const char* out : {"movie.bmp", "movie", "movie.qqq"}) {
    EXPECT_EQ(kiv_convert(masks.c_str(), out, 15), KIV_ERROR) << out;
    EXPECT_EQ(std::string(kiv_get_status_msg()),
              "Error: Output type not supported: " + std::string(out) +
                  "; the extension must be one of " + extensions);
    // A refused conversion leaves a zero time and an empty text.
    EXPECT_EQ(kiv_get_time(), 0.0);
    EXPECT_STREQ(kiv_get_time_str(), "");
  }
}

// Who may start while a conversion or dialog runs: another thread's
// conversion yes; anything inside it on its own thread, or a second dialog
// anywhere, no.
TEST(BusyGuard, RefusesReEntranceAndASecondDialog) {
  using K = BusyGuard::Kind;
  struct Case {
    K outer, inner;
    bool sameThread, owns;
  } cases[] = {
      {K::kConversion, K::kConversion, false, true},
      {K::kConversion, K::kDialog, false, true},
      {K::kDialog, K::kConversion, false, true},
      {K::kConversion, K::kConversion, true, false},
      {K::kConversion, K::kDialog, true, false},
      {K::kDialog, K::kConversion, true, false},
      {K::kDialog, K::kDialog, false, false},
      {K::kDialog, K::kDialog, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    // This guard lives for one row only, so each row starts with nothing held.
    BusyGuard outer(c.outer);
    ASSERT_TRUE(outer.owns());
    bool owns = false, refused = false;
    // The refusal is read on the thread that made the inner guard, and while that guard still
    // exists, since RefusedOnThisThread answers for the calling thread.
    auto inner = [&] {
      BusyGuard guard(c.inner);
      owns = guard.owns();
      refused = RefusedOnThisThread();
    };
    // Joining at once keeps the outer guard alive throughout the attempt and makes both results
    // safe to read below.
    if (c.sameThread)
      inner();
    else
      std::thread(inner).join();
    EXPECT_EQ(owns, c.owns);
    EXPECT_EQ(refused, !c.owns);
  }
  EXPECT_FALSE(RefusedOnThisThread());  // the outer guard's end clears it
}

TEST(ExtendedOptions, FieldsPastTheHostsSizeAndWildValuesGiveDefaults) {
  kiv_options ext;
  kiv_init_options(&ext);
  EXPECT_EQ(ext.size, sizeof(kiv_options));
  kiv_order(&ext, KIV_ORDER_NATURAL);
  // A limit of 1 byte is raised to the minimum, which differs from the default, so the later
  // checks can tell a stored value from a default.
  kiv_max_picture_bytes(&ext, 1);
  EXPECT_EQ(ext.max_picture_bytes, kMinPictureLimit);
  ExtOptions full = ResolveExtOptions(&ext);
  EXPECT_EQ(full.order, KIV_ORDER_NATURAL);
  EXPECT_EQ(full.maxPictureBytes, kMinPictureLimit);

  ext.size = 8;  // a host built when the record ended after `order`
  EXPECT_EQ(ResolveExtOptions(&ext).maxPictureBytes, kDefaultPictureLimit);
  // With size 0 not even the order counts as present, so the natural order still stored in the
  // record is passed over.
  ext.size = 0;
  EXPECT_EQ(ResolveExtOptions(&ext).order, KIV_ORDER_NAME);

  // Written by the host directly, not through the setters.
  ext.size = sizeof(kiv_options);
  // An unknown order has no nearest value and becomes the default, whereas a limit of -5 is raised
  // to the minimum.
  ext.order = 77;
  ext.max_picture_bytes = -5;
  EXPECT_EQ(ResolveExtOptions(&ext).order, KIV_ORDER_NAME);
  EXPECT_EQ(ResolveExtOptions(&ext).maxPictureBytes, kMinPictureLimit);
  EXPECT_EQ(ResolveExtOptions(nullptr).maxPictureBytes, kDefaultPictureLimit);
}

TEST(SharedLibrary, ExportsExactlyTheHeadersFunctions) {
  // Lists the dynamic symbols the library itself defines; the third column of nm's output is the
  // name.
  std::string symbols = test::RunOutput("nm -D --defined-only " + test::Quote(KIV_SHARED_LIB) +
                                        " | awk '{print $3}'");
  std::set<std::string> exported;
  std::istringstream lines(symbols);
  for (std::string name; std::getline(lines, name);)
    if (!name.empty()) exported.insert(name);
  std::ifstream header(test::SourcePath("include/kiv131.h"));
  std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  std::set<std::string> declared;
  // The name must directly follow KIV_CALL and be followed by a parenthesis, so a pointer type
  // written with KIV_CALL * is not counted. As the whole header is one string, a declaration may
  // run over a line break.
  std::regex declaration(R"(KIV_CALL\s+(kiv_\w+)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
    declared.insert((*it)[1]);
  // An unreadable header would leave this set empty, and two empty sets would compare equal.
  EXPECT_FALSE(declared.empty());
  // Equality works both ways: it catches a declared function that is not exported and an internal
  // symbol that leaks out.
  EXPECT_EQ(exported, declared);
}

}  // namespace
}  // namespace kiv
