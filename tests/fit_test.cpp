// Pictures of another shape than the frame: the geometry of each fit mode,
// whole conversions of mixed portrait and landscape inputs against what
// ImageMagick makes of the same pictures, the frame size from one side
// given alone, the extended options' fields, and kiv's flags and notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/driver.h"
#include "pipeline/ext_options.h"
#include "image/convert.h"
#include "image/fit.h"
#include "kiv131.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Quote;
using test::Rgb;

TEST(FitPlan, GeometryOfEachMode) {
  struct Case {
    const char* name;
    int32_t srcWidth, srcHeight, frameWidth, frameHeight, mode;
    FitPlan expected;  // scaled width, height, placed at x, y
  } cases[] = {
      {"same shape, letterbox", 400, 300, 320, 240, kFitLetterbox, {320, 240, 0, 0}},
      {"same shape, crop", 400, 300, 320, 240, kFitCrop, {320, 240, 0, 0}},
      {"portrait, stretch", 300, 400, 320, 240, kFitStretch, {320, 240, 0, 0}},
      {"portrait, letterbox", 300, 400, 320, 240, kFitLetterbox, {180, 240, 70, 0}},
      {"panorama, letterbox", 500, 200, 320, 240, kFitLetterbox, {320, 128, 0, 56}},
      // 301 x 400 scales to 180.6 -> 181 columns; of the 139 left over the
      // odd one goes to the left margin.
      {"odd margin", 301, 400, 320, 240, kFitLetterbox, {181, 240, 70, 0}},
      {"portrait, crop", 300, 400, 320, 240, kFitCrop, {320, 427, 0, -93}},
      {"panorama, crop", 500, 200, 320, 240, kFitCrop, {600, 240, -140, 0}},
      // 401 x 300 scales to 320.8 -> 321 columns; the odd one is cut at the right.
      {"odd overhang", 401, 300, 320, 240, kFitCrop, {321, 240, 0, 0}},
      {"a line, letterbox", 1, 1000, 4, 4, kFitLetterbox, {1, 4, 2, 0}},
      {"a line, crop", 1000, 1, 4, 4, kFitCrop, {4000, 4, -1998, 0}},
      {"unknown mode stretches", 300, 400, 320, 240, 9, {320, 240, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FitPlan plan = PlanFit(c.srcWidth, c.srcHeight, c.frameWidth, c.frameHeight, c.mode);
    EXPECT_EQ(plan, c.expected) << plan.width << "x" << plan.height << " at " << plan.x << ","
                                << plan.y;
  }
}

// Rows and columns at each edge holding nothing but the colour.
struct Margins {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const Margins&) const = default;
};

Margins MarginsOf(const Rgb& picture, uint32_t rgb) {
  auto pad = [&](int x, int y) {
    const uint8_t* p = &picture.pixels[(size_t(y) * picture.width + x) * 3];
    return (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) == rgb;
  };
  auto column = [&](int x) {
    for (int y = 0; y < picture.height; ++y)
      if (!pad(x, y)) return false;
    return true;
  };
  auto row = [&](int y) {
    for (int x = 0; x < picture.width; ++x)
      if (!pad(x, y)) return false;
    return true;
  };
  Margins m;
  while (m.left < picture.width && column(m.left)) ++m.left;
  while (m.right < picture.width && column(picture.width - 1 - m.right)) ++m.right;
  while (m.top < picture.height && row(m.top)) ++m.top;
  while (m.bottom < picture.height && row(picture.height - 1 - m.bottom)) ++m.bottom;
  return m;
}

std::ostream& operator<<(std::ostream& out, const Margins& m) {
  return out << "left " << m.left << ", right " << m.right << ", top " << m.top << ", bottom "
             << m.bottom;
}

constexpr uint32_t kPad = 0x336699;

// Mixed shapes as a phone folder has them, each a gradient with a soft
// disc (a circle that must stay round), and a square logo of 64 colours.
class FitConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("convert"));
    ASSERT_TRUE(test::HaveTool("ffmpeg"));
    const std::string disc = " \\( -size %s xc:none -fill '#c02020' -draw 'circle %s' -blur 0x2 \\)"
                             " -composite -depth 8 ";
    struct Input {
      const char* name;
      const char* size;
      const char* ramp;
      const char* circle;
    } inputs[] = {{"land.ppm", "400x300", "'#204080-#e0c040'", "200,150 200,60"},
                  {"port.ppm", "300x400", "'#30a050-#f0f0f0'", "150,200 150,110"},
                  {"pano.ppm", "500x200", "'#803020-#40c0e0'", "250,100 250,40"}};
    for (const Input& in : inputs) {
      char layer[256];
      std::snprintf(layer, sizeof layer, disc.c_str(), in.size, in.circle);
      ASSERT_EQ(test::Run("convert -size " + std::string(in.size) + " gradient:" + in.ramp + layer +
                          Quote(dir + "/" + in.name)),
                0);
      files.push_back(dir + "/" + in.name);
    }
    ASSERT_EQ(test::Run("convert -size 150x150 radial-gradient:'#f0e040-#2040a0' -colors 64 " +
                        Quote(dir + "/logo.gif")),
              0);
    files.push_back(dir + "/logo.gif");
    for (const std::string& f : files) masks += (masks.empty() ? "" : ";") + f;
  }

  // The movie of every input in one mode and frame size, uncompressed.
  std::vector<Rgb> Convert(int32_t mode, int width, int height) {
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_width(&opt, width);
    kiv_height(&opt, height);
    kiv_avi_codec(&opt, 0x20424944);  // "DIB "
    kiv_options ext = test::DefaultOptions();
    kiv_fit(&ext, mode);
    kiv_pad_color(&ext, kPad);
    std::string out = dir + "/movie.avi";
    EXPECT_EQ(test::Convert(masks, out, 10, ext, &opt), KIV_OK) << kiv_get_status_msg();
    return test::DecodeVideo(out, width, height);
  }

  std::string dir = test::TempDir();
  std::vector<std::string> files;
  std::string masks;
};

// ImageMagick's resize filters are not ours (it weighs a wider window), so
// pixels differ a little everywhere and more along the disc's edge: at
// least 35 dB (measured 38..51 dB; the wrong mode for a picture of another
// shape than the frame scores below 16 dB). The margins must agree to the
// pixel.
TEST_F(FitConversion, MixedShapesMatchImageMagick) {
  struct Mode {
    int32_t mode;
    const char* name;
    const char* resize;  // ImageMagick's arguments; %s is the frame size
  } modes[] = {
      {kFitStretch, "stretch", "-resize %s!"},
      {kFitLetterbox, "letterbox", "-resize %s -background '#336699' -gravity center -extent %s"},
      {kFitCrop, "crop", "-resize %s^ -gravity center -extent %s"},
  };
  struct Frame {
    int width, height;
  } frames[] = {{320, 240}, {180, 250}};
  for (const Mode& m : modes) {
    for (const Frame& f : frames) {
      const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
      std::vector<Rgb> decoded = Convert(m.mode, f.width, f.height);
      ASSERT_EQ(decoded.size(), files.size()) << m.name << " " << size;
      for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(std::string(m.name) + " " + size + " " + files[i]);
        char args[256];
        std::snprintf(args, sizeof args, m.resize, size.c_str(), size.c_str());
        const std::string reference = dir + "/reference.ppm";
        ASSERT_EQ(test::Run("convert " + Quote(files[i]) + " " + args + " -depth 8 " +
                            Quote(reference)),
                  0);
        Rgb expected = test::ReadPpm(reference);
        EXPECT_GE(test::Psnr(expected, decoded[i]), 35.0);
        EXPECT_EQ(MarginsOf(decoded[i], kPad), MarginsOf(expected, kPad));
      }
    }
  }
}

// The margins keep the chosen colour exactly, whatever the tone curves and
// filters do to the picture; a picture of the frame's shape fills it.
TEST(FitAdjustments, MarginsKeepThePadColour) {
  const int blocks = MemCount();
  QOutFileRec job{};
  job.width = 64;
  job.height = 48;
  job.fit = kFitLetterbox;
  job.pad_color = 0x102030;
  for (int c = 0; c < 3; ++c) {
    job.gamma[c] = 0.5;
    job.brightness[c] = 40;
    job.contrast[c] = -30;
  }
  job.soften = job.sharpen = job.edge_enhance = 1;
  struct Case {
    int width, height;
    Margins margins;
  } cases[] = {{30, 60, {20, 20, 0, 0}}, {80, 20, {0, 0, 16, 16}}, {40, 30, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Qimg frame{}, spare{};
    ASSERT_EQ(test::Absorbed([&] {
                test::ToQimg(test::Ramps(c.width, c.height, 0), frame);
                ApplyAdjustments(frame, spare, job);
              }),
              0);
    Rgb out = test::ToRgb(frame);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 48);
    EXPECT_EQ(MarginsOf(out, 0x102030), c.margins);
    ImgFree(frame);
    ImgFree(spare);
  }
  EXPECT_EQ(MemCount(), blocks);
}

// Pictures that need no scaling are cut or padded as they are, palette
// ones too; a crop scales only what the frame shows, so a thin banner
// cropped to a square needs no intermediate picture many times the frame.
TEST(FitAdjustments, UnscaledPicturesAndThinBanners) {
  const int blocks = MemCount();
  struct Case {
    int width, height, bits, mode;
  } cases[] = {{40, 60, 8, kFitCrop},      {40, 60, 24, kFitCrop},   {60, 40, 8, kFitCrop},
               {20, 40, 8, kFitLetterbox}, {40, 20, 24, kFitLetterbox}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bits
                                    << " bits, mode " << c.mode);
    QOutFileRec job{};
    job.width = job.height = 40;
    job.fit = c.mode;
    job.pad_color = 0x0000FF;
    Qimg frame{}, spare{};
    Rgb source;
    ASSERT_EQ(test::Absorbed([&] {
                ImgAlloc(frame, c.width, c.height, c.bits);
                for (int i = 0; i < frame.size; ++i) frame.data[i] = uint8_t(i * 37 + i / 7);
                for (int i = 0; i < 256; ++i) {
                  const uint8_t entry[3] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3 | 1)};
                  std::copy(entry, entry + 3, frame.palette[i]);
                }
                source = test::ToRgb(frame);
                ApplyAdjustments(frame, spare, job);
              }),
              0);
    Rgb out = test::ToRgb(frame);
    ASSERT_EQ(out.width, 40);
    ASSERT_EQ(out.height, 40);
    const int dx = (c.width - 40) / 2, dy = (c.height - 40) / 2;  // overhang (> 0) or margin
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const int sx = x + dx, sy = y + dy;
        const bool inside = sx >= 0 && sx < c.width && sy >= 0 && sy < c.height;
        const uint8_t* p = &out.pixels[size_t(y * 40 + x) * 3];
        const uint8_t pad[3] = {0, 0, 255};
        const uint8_t* q = inside ? &source.pixels[size_t(sy * c.width + sx) * 3] : pad;
        ASSERT_TRUE(std::equal(p, p + 3, q)) << "at " << x << ", " << y;
      }
    ImgFree(frame);
    ImgFree(spare);
  }
  Qimg banner{}, spare{};
  QOutFileRec job{};
  job.width = job.height = 64;
  job.fit = kFitCrop;
  ASSERT_EQ(test::Absorbed([&] {
              ImgAlloc(banner, 100000, 2, 24);
              ApplyAdjustments(banner, spare, job);
            }),
            0);
  EXPECT_EQ(banner.width, 64);
  EXPECT_EQ(banner.height, 64);
  ImgFree(banner);
  ImgFree(spare);
  EXPECT_EQ(MemCount(), blocks);
}

// Inputs: 480 x 270 (the most pixels) and 300 x 400 (the tallest).
class FrameSize : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WritePpm(dir + "/a.ppm", test::Ramps(480, 270, 0));
    test::WritePpm(dir + "/b.ppm", test::Ramps(300, 400, 0));
  }
  std::string dir = test::TempDir();
};

TEST_F(FrameSize, OneSideAloneKeepsTheLargestInputsShape) {
  constexpr int kOld = 0, kFull = 1, kBeforeFit = 2;
  struct Case {
    int record;  // no kiv_options, the whole record, one that ends before `fit`
    int width, height;
    int expectedWidth, expectedHeight;
  } cases[] = {
      {kFull, 160, NOT_SET, 160, 90},   {kFull, NOT_SET, 90, 160, 90},
      {kFull, 4096, NOT_SET, 4096, 2304}, {kFull, NOT_SET, 4, 7, 4},
      {kFull, 100, 100, 100, 100},      {kFull, NOT_SET, NOT_SET, 480, 400},
      // Hosts that do not know fit modes keep the largest input's side.
      {kOld, 160, NOT_SET, 160, 400},   {kBeforeFit, NOT_SET, 90, 480, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.record << ", " << c.width << " x "
                                    << c.height);
    kiv_opt opt;
    kiv_init_opt(&opt);
    opt.width = c.width;
    opt.height = c.height;
    kiv_options ext = test::DefaultOptions();
    if (c.record == kBeforeFit) ext.size = offsetof(kiv_options, fit);
    QOutFileRec job{};
    StartJob(job);
    job.ext = ResolveExtOptions(c.record == kOld ? nullptr : &ext);
    ExpandMasks(job, dir + "/*.ppm");
    ASSERT_EQ(job.files.size(), 2u);
    ASSERT_EQ(test::Absorbed([&] { SetUpJob(job, nullptr, opt, 15); }), 0);
    EXPECT_EQ(job.width, c.expectedWidth);
    EXPECT_EQ(job.height, c.expectedHeight);
    EndJob(job);
  }
}

TEST(ExtendedOptions, FitAndPadColourClampAndResolveBySize) {
  kiv_options ext;
  kiv_init_options(&ext);
  EXPECT_EQ(ext.size, sizeof(kiv_options));
  EXPECT_EQ(ext.fit, KIV_FIT_STRETCH);
  EXPECT_EQ(ext.pad_color, 0);
  struct Case {
    int given, fit, pad;
  } cases[] = {{KIV_FIT_CROP, KIV_FIT_CROP, 0}, {KIV_FIT_AUTO, KIV_FIT_AUTO, 0},
               {4, KIV_FIT_STRETCH, 0},         {-1, KIV_FIT_STRETCH, 0},
               {NOT_SET, KIV_FIT_STRETCH, 0}};
  for (const Case& c : cases) {
    kiv_fit(&ext, c.given);
    EXPECT_EQ(ext.fit, c.fit) << c.given;
  }
  struct Colour {
    int given, stored;
  } colours[] = {{0x336699, 0x336699}, {-5, 0}, {0x1000000, 0xFFFFFF}, {NOT_SET, 0}};
  for (const Colour& c : colours) {
    kiv_pad_color(&ext, c.given);
    EXPECT_EQ(ext.pad_color, c.stored) << c.given;
  }
  kiv_fit(&ext, KIV_FIT_LETTERBOX);
  kiv_pad_color(&ext, 0xABCDEF);
  ExtOptions full = ResolveExtOptions(&ext);
  EXPECT_EQ(full.fit, KIV_FIT_LETTERBOX);
  EXPECT_EQ(full.padColor, 0xABCDEF);
  EXPECT_TRUE(full.knowsFit);
  // Written directly, not through the setters.
  ext.fit = 12;
  ext.pad_color = -7;
  EXPECT_EQ(ResolveExtOptions(&ext).fit, KIV_FIT_STRETCH);
  EXPECT_EQ(ResolveExtOptions(&ext).padColor, 0);
  ext.fit = KIV_FIT_CROP;
  ext.size = offsetof(kiv_options, pad_color);  // a host built before pad_color
  EXPECT_EQ(ResolveExtOptions(&ext).fit, KIV_FIT_CROP);
  EXPECT_EQ(ResolveExtOptions(&ext).padColor, 0);
  ext.size = offsetof(kiv_options, fit);
  EXPECT_EQ(ResolveExtOptions(&ext).fit, KIV_FIT_STRETCH);
  EXPECT_FALSE(ResolveExtOptions(&ext).knowsFit);
  EXPECT_FALSE(ResolveExtOptions(nullptr).knowsFit);
}

std::string Dimensions(const std::string& movie) {
  auto v = test::ProbeStream(movie, "v:0", "width,height");
  return v["width"] + "x" + v["height"];
}

int Count(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// kiv letterboxes inputs of different shapes unless told otherwise, and
// says so once; inputs of one shape are scaled as they are.
TEST(KivFit, LetterboxByDefaultWhenShapesDiffer) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  const std::string dir = test::TempDir();
  test::WritePpm(dir + "/a1.ppm", test::Ramps(400, 300, 0));
  test::WritePpm(dir + "/a2.ppm", test::Ramps(300, 400, 0));
  test::WritePpm(dir + "/b1.ppm", test::Ramps(400, 300, 0));
  test::WritePpm(dir + "/b2.ppm", test::Ramps(800, 601, 1));  // 0.2 % off: the same shape
  const std::string mixed = Quote(dir + "/a*.ppm") + " ", same = Quote(dir + "/b*.ppm") + " ";
  const std::string out = Quote(dir + "/m.avi") + " --avi-codec DIB";
  const std::string notice =
      "warning: the pictures differ in shape (300 x 400 to 400 x 300): each is scaled to fit "
      "inside the 400 x 400 frame and centred, with margins (letterbox)\n";
  struct Case {
    std::string args;
    bool notice;
    int width, height;
    Margins margins;  // of the first frame, in black
  } cases[] = {
      {mixed + out, true, 400, 400, {0, 0, 50, 50}},
      {mixed + out + " --fit stretch", false, 400, 400, {}},
      {mixed + out + " --fit crop", false, 400, 400, {}},
      {mixed + out + " --pad-color '#FFFFFF'", true, 400, 400, {}},  // white, none black
      {mixed + out + " --quiet", false, 400, 400, {0, 0, 50, 50}},
      {same + out, false, 800, 601, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    test::KivResult r = test::RunKiv("convert " + c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Count(r.out, notice), c.notice ? 1 : 0) << r.out;
    if (c.args.find("--quiet") != std::string::npos) EXPECT_EQ(r.out, "");
    std::vector<Rgb> frames = test::DecodeVideo(dir + "/m.avi", c.width, c.height);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(MarginsOf(frames[0], 0), c.margins);
  }
}

TEST(KivFit, OneSideAloneAndBadValues) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  const std::string dir = test::TempDir();
  test::WritePpm(dir + "/a.ppm", test::Ramps(480, 270, 0));
  test::WritePpm(dir + "/b.ppm", test::Ramps(300, 400, 0));
  const std::string inputs = Quote(dir + "/a.ppm") + " " + Quote(dir + "/b.ppm") + " ";
  const std::string movie = dir + "/m.avi";
  struct Case {
    std::string flags, size;
  } sizes[] = {{"--width 160", "160x90"}, {"--height 90 --fit crop", "160x90"},
               {"--size 100x100", "100x100"}};
  for (const Case& c : sizes) {
    test::KivResult r = test::RunKiv("convert " + inputs + Quote(movie) + " -q " + c.flags);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Dimensions(movie), c.size) << c.flags;
  }
  struct Bad {
    std::string flags, message;
  } bad[] = {
      {"--fit square", "kiv: --fit takes stretch, letterbox or crop, not 'square'\n"},
      {"--pad-color '#12345'", "kiv: --pad-color takes #RRGGBB, black, white or grey, not '#12345'\n"},
      {"--pad-color 0x1234", "kiv: --pad-color takes #RRGGBB, black, white or grey, not '0x1234'\n"},
      {"--pad-color", "kiv: --pad-color needs a value\n"},
  };
  for (const Bad& b : bad) {
    test::KivResult r = test::RunKiv("convert " + inputs + Quote(movie) + " " + b.flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, b.message);
  }
}

}  // namespace
}  // namespace kiv
