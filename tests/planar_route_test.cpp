// Folders of 4:2:0 JPEGs going into the Y'CbCr encoders as planes: the
// movies are at least as close to ffmpeg's own decode of the pictures as
// those made the old way from PNG copies; sets that do not qualify give
// the movies the old way gives; the raw decode agrees with libjpeg's as
// Pillow drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/image_load.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/movie.h"
#include "image/convert.h"
#include "kiv131.h"
#include "pipeline/conversion.h"
#include "pipeline/ext_options.h"
#include "platform/icm.h"
#include "platform/yuv_convert.h"
#include "runtime/not_set.h"
#include "support/movie_probe.h"
#include "support/test_support.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr int FourCC(const char (&c)[5]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

// Not multiples of 16: the last row and column of blocks are partly outside.
constexpr int kWidth = 328, kHeight = 248, kFrames = 6;
const std::string kPython = "/usr/bin/python3";

::testing::AssertionResult HaveOracles() {
  for (const char* tool : {"ffmpeg", "ffprobe"})
    if (auto r = test::HaveTool(tool); !r) return r;
  if (test::Run(kPython + " -c 'import PIL' 2>/dev/null") != 0)
    return ::testing::AssertionFailure() << "Pillow is missing from " << kPython;
  return ::testing::AssertionSuccess();
}

// Photo-like frames: a test card with moving noise, as 4:2:0 JPEGs
// (sampling "420") or 4:4:4 ones ("444"), f00.jpg ...
::testing::AssertionResult MakeJpegs(const std::string& dir, const std::string& sampling,
                                     int width = kWidth, int height = kHeight, int frames = kFrames,
                                     int first = 0) {
  fs::create_directories(dir);
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width) +
      "x" + std::to_string(height) + ":rate=25 -vf noise=alls=14:allf=t -frames:v " +
      std::to_string(frames) + " -start_number " + std::to_string(first) + " -q:v 3 -pix_fmt yuvj" +
      sampling + "p " + test::Quote(dir + "/f%02d.jpg");
  if (test::Run(command) != 0) return ::testing::AssertionFailure() << command;
  return ::testing::AssertionSuccess();
}

// Runs Pillow code in dir.
::testing::AssertionResult Pillow(const std::string& dir, const std::string& code) {
  const std::string command = "cd " + test::Quote(dir) + " && " + kPython + " -c " +
                              test::Quote("from PIL import Image, ImageOps\n" + code);
  if (test::Run(command) != 0) return ::testing::AssertionFailure() << code;
  return ::testing::AssertionSuccess();
}

// PNG copies in to of every picture in from, as Pillow (over the same
// libjpeg) decodes them, turned upright.
::testing::AssertionResult PngCopies(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  return Pillow(from, std::string("import glob, os\n") +
                          "for f in sorted(glob.glob('*.jpg') + glob.glob('*.png')):\n"
                          "    ImageOps.exif_transpose(Image.open(f)).convert('RGB').save(" +
                          "os.path.join('" + to + "', os.path.splitext(f)[0] + '.png'))");
}

struct Made {
  int result = 0;
  bool planar = false;
};

struct Settings {
  int codec = kNotSet;
  double gamma = 1.0;
  int threads = 1;
  std::string holdSound;  // a soundtrack the last frame is held for
  bool sharpen = false;
  int width = 0, height = 0;  // of the movie; 0: the pictures'
};

Made Convert(const std::string& masks, const std::string& out, const Settings& s) {
  kiv_opt opt;
  kiv_init_opt(&opt);
  if (s.codec != kNotSet) kiv_avi_codec(&opt, s.codec);
  if (s.gamma != 1.0) kiv_gamma(&opt, s.gamma, s.gamma, s.gamma);
  if (s.sharpen) kiv_sharpen(&opt, 1);
  if (s.width > 0) {
    kiv_width(&opt, s.width);
    kiv_height(&opt, s.height);
  }
  kiv_options ext;
  kiv_init_options(&ext);
  kiv_threads(&ext, s.threads);
  if (!s.holdSound.empty()) {
    kiv_audio_file(&ext, s.holdSound.c_str());
    kiv_audio_mode(&ext, KIV_AUDIO_HOLD);
  }
  Conversion conversion(opt, ResolveExtOptions(&ext));
  Made m;
  m.result = conversion.run(masks.c_str(), out.c_str(), 25);
  m.planar = conversion.job().planar;
  return m;
}

// The file's video as ffmpeg decodes it to yuv420p.
std::vector<uint8_t> DecodeYuv(const std::string& input, const std::string& raw) {
  EXPECT_EQ(test::Run("ffmpeg -nostdin -loglevel error -y -i " + test::Quote(input) +
                      " -f rawvideo -pix_fmt yuv420p " + test::Quote(raw)),
            0);
  return fs::exists(raw) ? test::ReadFile(raw) : std::vector<uint8_t>{};
}

double PsnrOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

struct Output {
  const char* name;
  int codec;
  int threads;
};
void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

const Output kOutputs[] = {
    {"xvid.avi", FourCC("XVID"), 1}, {"h264.avi", FourCC("H264"), 0},
    {"mjpg.avi", FourCC("MJPG"), 0}, {"m.mpg", kNotSet, 1},
    {"m.m2v", kNotSet, 0},
};

class PlanarMovies : public ::testing::TestWithParam<Output> {};

TEST_P(PlanarMovies, AtLeastAsCloseAsTheOldWay) {
  ASSERT_TRUE(HaveOracles());
  const Output& o = GetParam();
  const std::string dir = test::TempDir();
  ASSERT_TRUE(MakeJpegs(dir + "/jpg", "420"));
  ASSERT_TRUE(PngCopies(dir + "/jpg", dir + "/png"));
  const Settings s{o.codec, 1.0, o.threads};
  const std::string planarOut = dir + "/planar-" + o.name, oldOut = dir + "/old-" + o.name;
  Made planar = Convert(dir + "/jpg/*.jpg", planarOut, s);
  Made old = Convert(dir + "/png/*.png", oldOut, s);
  EXPECT_TRUE(planar.planar);
  EXPECT_FALSE(old.planar);
  ASSERT_TRUE(fs::exists(planarOut));
  auto probed = test::ProbeStream(planarOut, "v:0", "width,height,nb_read_frames");
  EXPECT_EQ(probed["width"], std::to_string(kWidth));
  EXPECT_EQ(probed["height"], std::to_string(kHeight));
  EXPECT_EQ(probed["nb_read_frames"], std::to_string(kFrames));
  const std::vector<uint8_t> reference = DecodeYuv(dir + "/jpg/f%02d.jpg", dir + "/ref.yuv");
  ASSERT_EQ(reference.size(), size_t(kWidth) * kHeight * 3 / 2 * kFrames);
  const double planarDb = PsnrOf(DecodeYuv(planarOut, dir + "/planar.yuv"), reference);
  const double oldDb = PsnrOf(DecodeYuv(oldOut, dir + "/old.yuv"), reference);
  EXPECT_GT(oldDb, 30.0);
  EXPECT_GE(planarDb, oldDb - 0.1) << "planar " << planarDb << " dB, old " << oldDb << " dB";
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlanarMovies, ::testing::ValuesIn(kOutputs));

// A soundtrack longer than the pictures: the last planar frame is held
// until it ends, on one thread and on several.
TEST(PlanarHold, TheLastFrameIsHeld) {
  ASSERT_TRUE(HaveOracles());
  const std::string dir = test::TempDir();
  ASSERT_TRUE(MakeJpegs(dir + "/jpg", "420"));
  const std::string sound = dir + "/tone.wav";
  ASSERT_EQ(
      test::Run("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=0.6 " +
                test::Quote(sound)),
      0);
  const std::vector<uint8_t> reference = DecodeYuv(dir + "/jpg/f%02d.jpg", dir + "/ref.yuv");
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  ASSERT_EQ(reference.size(), frameBytes * kFrames);
  const std::vector<uint8_t> last(reference.end() - static_cast<ptrdiff_t>(frameBytes),
                                  reference.end());
  for (int threads : {1, 0}) {
    const std::string out = dir + "/hold" + std::to_string(threads) + ".avi";
    Made m = Convert(dir + "/jpg/*.jpg", out, Settings{FourCC("MJPG"), 1.0, threads, sound});
    EXPECT_TRUE(m.planar);
    const std::vector<uint8_t> movie = DecodeYuv(out, dir + "/hold.yuv");
    ASSERT_EQ(movie.size(), frameBytes * 15) << "0.6 s at 25 frames a second";
    for (int f = kFrames; f < 15; ++f) {
      const std::vector<uint8_t> frame(
          movie.begin() + static_cast<ptrdiff_t>(frameBytes * f),
          movie.begin() + static_cast<ptrdiff_t>(frameBytes * (f + 1)));
      EXPECT_GT(PsnrOf(frame, last), 35.0) << "frame " << f;
    }
  }
}

// Sets the route does not take: the movie is the one the same job makes
// from PNG copies (the old way, by construction).
struct Refusal {
  const char* name;
  const char* out;
  int codec;
  double gamma;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"one PNG", "xvid.avi", FourCC("XVID"), 1.0},      {"4:4:4", "mjpg.avi", FourCC("MJPG"), 1.0},
    {"Exif rotated", "h264.avi", FourCC("H264"), 1.0}, {"another size", "m.mpg", kNotSet, 1.0},
    {"gamma", "xvid.avi", FourCC("XVID"), 1.5},        {"FFV1", "ffv1.avi", FourCC("FFV1"), 1.0},
    {"sharpen", "mjpg.avi", FourCC("MJPG"), 1.0},      {"movie size", "xvid.avi", FourCC("XVID"), 1.0},
};

class PlanarRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(PlanarRefused, TheMovieIsTheOldOne) {
  ASSERT_TRUE(HaveOracles());
  const Refusal& r = GetParam();
  const std::string dir = test::TempDir(), jpg = dir + "/jpg";
  const std::string name = r.name;
  ASSERT_TRUE(MakeJpegs(jpg, name == "4:4:4" ? "444" : "420"));
  if (name == "one PNG") {
    ASSERT_TRUE(Pillow(jpg, "Image.open('f05.jpg').save('f05.png')"));
    fs::remove(jpg + "/f05.jpg");
  } else if (name == "Exif rotated") {
    // Stored on its side, upright by its orientation (6: turn clockwise).
    ASSERT_TRUE(Pillow(jpg,
                       "im = Image.open('f02.jpg').transpose(Image.Transpose.ROTATE_90)\n"
                       "exif = Image.Exif()\nexif[0x0112] = 6\n"
                       "im.save('f02.jpg', quality=90, subsampling=2, exif=exif.tobytes())"));
  } else if (name == "another size") {
    ASSERT_TRUE(MakeJpegs(jpg, "420", kWidth - 8, kHeight - 8, 1, 3));
  }
  ASSERT_TRUE(PngCopies(jpg, dir + "/png"));
  Settings s{r.codec, r.gamma, 1, {}, name == "sharpen"};
  if (name == "movie size") s.width = kWidth - 16, s.height = kHeight - 16;
  Made fromJpeg = Convert(jpg + "/*", dir + "/a-" + r.out, s);
  Made fromPng = Convert(dir + "/png/*.png", dir + "/b-" + r.out, s);
  EXPECT_FALSE(fromJpeg.planar);
  ASSERT_TRUE(fs::exists(dir + "/a-" + r.out));
  EXPECT_TRUE(test::ReadFile(dir + "/a-" + r.out) == test::ReadFile(dir + "/b-" + r.out))
      << "the movie from the JPEGs differs from the one from their PNG copies";
}

INSTANTIATE_TEST_SUITE_P(Sets, PlanarRefused, ::testing::ValuesIn(kRefusals));

// The planes of a load that asks for them: luma exactly libjpeg's own
// Y'CbCr output as Pillow gets it, all three planes within a level or two
// of ffmpeg's decoder (another inverse DCT) without conversion.
struct Variant {
  const char* name;
  const char* save;  // Pillow's save options for the 4:2:0 file
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"baseline", "quality=85, subsampling=2"},
    {"progressive", "quality=85, subsampling=2, progressive=True"},
    {"optimized, restarts", "quality=70, subsampling=2, optimize=True, restart_marker_blocks=3"},
};

class PlanarLoad : public ::testing::TestWithParam<Variant> {};

TEST_P(PlanarLoad, PlanesAreLibjpegs) {
  ASSERT_TRUE(HaveOracles());
  const std::string dir = test::TempDir();
  ASSERT_TRUE(MakeJpegs(dir + "/src", "444", kWidth, kHeight, 1));
  ASSERT_TRUE(Pillow(
      dir, std::string("im = Image.open('src/f00.jpg')\nim.save('f.jpg', ") + GetParam().save +
               ")\n"
               "y = Image.open('f.jpg')\ny.draft('YCbCr', y.size)\n"
               "open('ycc.raw', 'wb').write(y.convert('YCbCr').tobytes())\n"
               "open('rgb.raw', 'wb').write(Image.open('f.jpg').convert('RGB').tobytes())"));
  const std::string path = dir + "/f.jpg";
  ASSERT_EQ(test::Run("ffmpeg -nostdin -loglevel error -i " + test::Quote(path) +
                      " -f rawvideo -pix_fmt yuvj420p " + test::Quote(dir + "/planes.raw")),
            0);
  QFFInfo info;
  ClearFFInfo(info);
  ASSERT_EQ(test::Absorbed([&] { JPGInfo(path, info); }), 0);
  EXPECT_TRUE(info.video.planar);
  Qimg img;
  ASSERT_EQ(test::Absorbed([&] {
              ImgLoad(path, img, kNotSet, LoadWanted{kWidth, kHeight, true});
            }),
            0);
  ASSERT_EQ(img.bitsPerPixel, 12);
  ASSERT_EQ(img.width, kWidth);
  ASSERT_EQ(img.height, kHeight);
  EXPECT_EQ(img.limitedRange, 0);
  const std::vector<uint8_t> ycc = test::ReadFile(dir + "/ycc.raw");
  const std::vector<uint8_t> planes = test::ReadFile(dir + "/planes.raw");
  ASSERT_EQ(ycc.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(planes.size(), size_t(ImgPixelBytes(img)));
  const size_t luma = size_t(kWidth) * kHeight;
  size_t lumaDiffs = 0;
  for (size_t i = 0; i < luma; ++i) lumaDiffs += img.data[i] != ycc[i * 3];
  EXPECT_EQ(lumaDiffs, 0u);
  int worst = 0;
  for (size_t i = 0; i < planes.size(); ++i)
    worst = std::max(worst, std::abs(int(planes[i]) - img.data[i]));
  EXPECT_LE(worst, 2);
  // The fallback back to blue, green, red is close to libjpeg's colour.
  Qimg wide;
  ASSERT_EQ(test::Absorbed([&] { ImgConvBpp(img, wide, 24); }), 0);
  ASSERT_EQ(wide.bitsPerPixel, 24);
  const std::vector<uint8_t> rgb = test::ReadFile(dir + "/rgb.raw");
  test::Rgb expected{kWidth, kHeight, rgb};
  // Nearest chroma against libjpeg's smooth upsampling, on noise.
  EXPECT_GT(test::Psnr(expected, test::ToRgb(wide)), 28.0);
  // Limited range and back loses at most a level.
  std::vector<uint8_t> before(img.data, img.data + ImgPixelBytes(img));
  ASSERT_EQ(test::Absorbed([&] { ImgPlanarRange(img, true); }), 0);
  EXPECT_EQ(img.limitedRange, 1);
  ASSERT_EQ(test::Absorbed([&] { ImgPlanarRange(img, false); }), 0);
  worst = 0;
  for (size_t i = 0; i < before.size(); ++i)
    worst = std::max(worst, std::abs(int(before[i]) - img.data[i]));
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, PlanarLoad, ::testing::ValuesIn(kVariants));

// Files that are not 4:2:0 as stored load as before even when planes are
// asked for; damaged planar files fail as a colour decode does.
TEST(PlanarLoadRefusal, OtherFilesAndDamage) {
  ASSERT_TRUE(HaveOracles());
  const std::string dir = test::TempDir();
  ASSERT_TRUE(MakeJpegs(dir, "444", kWidth, kHeight, 1));
  ASSERT_TRUE(MakeJpegs(dir, "420", kWidth, kHeight, 1, 1));
  ASSERT_TRUE(
      Pillow(dir,
             "Image.open('f01.jpg').convert('L').save('grey.jpg')\n"
             "Image.open('f01.jpg').save('422.jpg', subsampling=1)\n"
             "Image.open('f01.jpg').save('odd.jpg', subsampling=2)\n"
             "Image.open('odd.jpg').crop((0, 0, 327, 247)).save('odd.jpg', subsampling=2)"));
  // Chroma halved one way only: across (4:2:2), down (4:4:0).
  ASSERT_EQ(test::Run("djpeg " + test::Quote(dir + "/f01.jpg") + " | cjpeg -sample 1x2 > " +
                      test::Quote(dir + "/440.jpg")),
            0);
  struct Case {
    const char* file;
    int width, height;
    int bits;
  };
  const Case cases[] = {
      {"f00.jpg", kWidth, kHeight, 24},  // 4:4:4
      {"422.jpg", kWidth, kHeight, 24},  {"440.jpg", kWidth, kHeight, 24},
      {"grey.jpg", kWidth, kHeight, 8},         {"odd.jpg", 327, 247, 24},
      {"f01.jpg", kWidth / 2, kHeight / 2, 24},  // wanted smaller: decoded scaled
      {"f01.jpg", kWidth, kHeight, 12},
  };
  for (const Case& c : cases) {
    Qimg img;
    EXPECT_EQ(test::Absorbed([&] {
                ImgLoad(dir + "/" + c.file, img, kNotSet, LoadWanted{c.width, c.height, true});
              }),
              0)
        << c.file;
    EXPECT_EQ(img.bitsPerPixel, c.bits) << c.file << " at " << c.width << " x " << c.height;
  }
  std::vector<uint8_t> bytes = test::ReadFile(dir + "/f01.jpg");
  std::vector<uint8_t> cut(bytes.begin(),
                           bytes.begin() + static_cast<ptrdiff_t>(bytes.size() * 2 / 3));
  test::WriteFile(dir + "/cut.jpg", cut);
  std::vector<uint8_t> damaged = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) damaged[i] = 0xFF;
  test::WriteFile(dir + "/damaged.jpg", damaged);
  for (const auto& [file, code] :
       {std::pair{"cut.jpg", kErrImgTruncated}, std::pair{"damaged.jpg", kErrImgCorrupted}}) {
    Qimg img;
    EXPECT_EQ(test::Absorbed([&] {
                ImgLoad(dir + "/" + file, img, kNotSet, LoadWanted{kWidth, kHeight, true});
              }),
              code)
        << file;
    EXPECT_FALSE(ImgValid(img));
  }
}

// Planar frames handed straight to each movie writer: those that take
// planes code them, every other one gets them as 24-bit pictures; either
// way ffmpeg decodes the picture. A frame of the other form after them is
// refused by the writers that take planes.
struct Writer {
  const char* out;
  int codec;
  double minDb;  // palettes and x264's default rate lose more
  bool takesPlanes;
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.out; }

const Writer kWriters[] = {
    {"mjpg.avi", FourCC("MJPG"), 30, true},  {"xvid.avi", FourCC("XVID"), 30, true},
    {"h264.avi", FourCC("H264"), 30, true},  {"m.mpg", kNotSet, 30, true},
    {"cvid.avi", FourCC("cvid"), 22, false}, {"ffv1.avi", FourCC("FFV1"), 30, false},
    {"dib.avi", FourCC("DIB "), 30, false},  {"m.mp4", kNotSet, 27, false},
    {"m.gif", kNotSet, 18, false},
};

class PlanarWriters : public ::testing::TestWithParam<Writer> {};

TEST_P(PlanarWriters, EveryWriterShowsThePicture) {
  ASSERT_TRUE(HaveOracles());
  const Writer& w = GetParam();
  const std::string dir = test::TempDir();
  ASSERT_TRUE(MakeJpegs(dir, "420", kWidth, kHeight, 1));
  Qimg planes, wide;
  ASSERT_EQ(test::Absorbed([&] {
              ImgLoad(dir + "/f00.jpg", planes, kNotSet, LoadWanted{kWidth, kHeight, true});
            }),
            0);
  ASSERT_EQ(planes.bitsPerPixel, 12);
  ASSERT_EQ(test::Absorbed([&] { ImgConvBpp(planes, wide, 24); }), 0);
  const test::Rgb expected = test::ToRgb(wide);
  WriterPresets presets;
  if (w.codec != kNotSet) presets.aviCodec = w.codec;
  const std::string path = dir + "/" + w.out;
  QMovie movie;
  double fps = 25;
  auto threeFrames = [&] {
    MviCreate(movie, path, fps, 3, presets);
    for (int i = 0; i < 3; ++i) {
      Qimg frame;
      ImgCopy(planes, frame);
      MviImgSave(movie, frame);
    }
  };
  ASSERT_EQ(test::Absorbed(threeFrames), 0);
  if (w.takesPlanes) {
    EXPECT_NE(test::Absorbed([&] { MviImgSave(movie, wide); }), 0)
        << "a 24-bit frame after planar ones";
    MviDiscard(movie);
    ASSERT_EQ(test::Absorbed(threeFrames), 0);
  }
  ASSERT_EQ(test::Absorbed([&] { MviClose(movie); }), 0);
  const std::vector<test::Rgb> frames = test::DecodeVideo(path, kWidth, kHeight);
  ASSERT_EQ(frames.size(), 3u);
  for (const test::Rgb& f : frames) EXPECT_GT(test::Psnr(expected, f), w.minDb);
}

INSTANTIATE_TEST_SUITE_P(Writers, PlanarWriters, ::testing::ValuesIn(kWriters));

// The copy into an encoder's frame: a larger 4:2:2 target repeats the last
// column and row, each chroma row twice.
TEST(PlanarCopy, PadsAndRepeats) {
  // 4 x 2 limited-range planes: luma 16..86, one chroma row of two.
  uint8_t planes[4 * 2 + 2 + 2] = {16, 26, 36, 46, 56, 66, 76, 86, 128, 240, 16, 128};
  uint8_t y[6 * 4], u[3 * 4], v[3 * 4];
  uint8_t* plane[3] = {y, u, v};
  const int stride[3] = {6, 3, 3};
  YuvTarget t;
  ASSERT_TRUE(YuvTargetOf(AV_PIX_FMT_YUV422P, plane, stride, 6, 4, t));
  PlanarToYuv(PlanarOf(planes, 4, 2, false), t, 0, 4);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(y[row * 6 + x], planes[std::min(row, 1) * 4 + std::min(x, 3)]) << row << "," << x;
  const int cb[3] = {128, 240, 240}, cr[3] = {16, 128, 128};
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(u[row * 3 + x], cb[x]) << row << "," << x;
      EXPECT_EQ(v[row * 3 + x], cr[x]) << row << "," << x;
    }
}

// A compressor takes planes only at the range it codes: Motion JPEG at
// full range, MPEG-4 at limited.
TEST(PlanarCopy, CompressorsTakeTheirOwnRange) {
  struct Case {
    char fourcc[5];
    uint32_t planes;
    bool taken;
  };
  const Case cases[] = {{"MJPG", kIcPlanarFull, true},     {"MJPG", kIcPlanarLimited, false},
                        {"XVID", kIcPlanarLimited, true},  {"XVID", kIcPlanarFull, false},
                        {"HFYU", kIcPlanarLimited, false}};
  for (const Case& c : cases) {
    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = 64;
    in.biHeight = 32;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = c.planes;
    bool fullRange = false;
    const bool planarCodec = ICPlanarInput(FourCC(c.fourcc), fullRange);
    EXPECT_EQ(planarCodec && fullRange == (c.planes == kIcPlanarFull), c.taken) << c.fourcc;
    HIC hic = ICOpen(kIcTypeVideo, FourCC(c.fourcc), kIcModeCompress);
    ASSERT_TRUE(hic) << c.fourcc;
    IcmEncoder encoder;
    EXPECT_EQ(ICCompressBegin(encoder, hic, &in, IcmCompressParams{10, -1, 0, 1, 25, nullptr}) == kIcOk,
              c.taken)
        << c.fourcc << " " << (c.planes == kIcPlanarFull ? "J420" : "I420");
  }
}

// Every level moved between the ranges: rounded to the nearest level, and
// back within one.
TEST(PlanarCopy, RangeChangesRoundEveryLevel) {
  // 32 x 16 planes: luma 0..255 twice, both chroma planes 0..255 once.
  std::vector<uint8_t> planes(32 * 16 * 3 / 2);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = uint8_t(i < 512 ? i : i - 512);
  std::vector<uint8_t> limited = planes;
  PlanarChangeRange(limited.data(), 32, 16, false);
  for (size_t i = 0; i < planes.size(); ++i) {
    const double v =
        i < 512 ? 16 + planes[i] * 219.0 / 255.0 : 128 + (planes[i] - 128) * 224.0 / 255.0;
    EXPECT_EQ(limited[i], std::lround(v)) << i;
  }
  std::vector<uint8_t> back = limited;
  PlanarChangeRange(back.data(), 32, 16, true);
  for (size_t i = 0; i < planes.size(); ++i) EXPECT_LE(std::abs(int(back[i]) - planes[i]), 1) << i;
}

}  // namespace
}  // namespace kiv
