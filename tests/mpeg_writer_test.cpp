// The MPEG writer and the encoder library under it: what ffmpeg and ffprobe
// find in the files we write, the writer's use of the encoder, and its
// failures.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/movie.h"
#include "kiv131.h"
#include "formats/mpeg/mpeg_writer.h"
#include "formats/mpeg/mpeg_encoder.h"
#include "formats/mpeg/mpeg_info.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "support/movie_probe.h"
#include "support/thread_movies.h"
#include "support/on_threads.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Quote;
using test::Rgb;

constexpr double kNtscFilm = 24000.0 / 1001;

// Presets with a data rate in KB/s.
WriterPresets AtRate(int32_t kbytesPerSecond) {
  WriterPresets presets;
  presets.mpgDataRate = kbytesPerSecond;
  return presets;
}

// Fills img with rgb as a 24-bit picture.
void FromRgb(const Rgb& rgb, Qimg& img) {
  ImgAlloc(img, rgb.width, rgb.height, 24);
  for (size_t i = 0; i < rgb.pixels.size(); i += 3) {
    img.data[i] = rgb.pixels[i + 2];
    img.data[i + 1] = rgb.pixels[i + 1];
    img.data[i + 2] = rgb.pixels[i];
  }
}

// The sample frames, scaled to width x height by ImageMagick.
std::vector<Rgb> SampleFrames(const std::string& dir, int width, int height) {
  std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  EXPECT_EQ(test::Run("convert " + Quote(test::SourcePath("samples/frames")) +
                      "/frame*.bmp -resize " + size + " " + Quote(dir + "/f%02d.ppm")),
            0);
  std::vector<Rgb> frames;
  for (int i = 0;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/f%02d.ppm", i);
    if (!std::filesystem::exists(dir + name)) break;
    frames.push_back(test::ReadPpm(dir + name));
  }
  EXPECT_EQ(frames.size(), 36u);
  return frames;
}

// Noise-free content of any size: gradients with a moving bar.
Rgb Pattern(int width, int height, int t) {
  Rgb rgb{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * width + x) * 3];
      bool bar = (x + 3 * t) % std::max(width, 8) < std::max(width / 8, 2);
      p[0] = static_cast<uint8_t>(bar ? 230 : 40 + 160 * x / std::max(width - 1, 1));
      p[1] = static_cast<uint8_t>(40 + 160 * y / std::max(height - 1, 1));
      p[2] = static_cast<uint8_t>(bar ? 40 : 120);
    }
  }
  return rgb;
}

struct Written {
  int32_t error;
  double fps;
};

// Writes count frames (frames cycled) through the movie dispatch, by
// default at a rate MPEG codes without repeating pictures.
Written WriteMovie(const std::string& path, const std::vector<Rgb>& frames, int count,
                   double fps = 25.0, const WriterPresets& presets = {}) {
  QMovie movie{};
  Qimg img{};
  int32_t error = Absorbed([&] {
    MviCreate(movie, path, fps, count, presets);
    for (int i = 0; i < count; ++i) {
      FromRgb(frames[static_cast<size_t>(i) % frames.size()], img);
      MviImgSave(movie, img);
    }
    MviClose(movie);
    ImgFree(img);
  });
  return {error, fps};
}

// What ffprobe says of the video stream and the container.
std::map<std::string, std::string> Probe(const std::string& path) {
  return test::ProbeStream(path, "v:0",
                           "codec_name,nb_read_frames,r_frame_rate,width,height:format=format_name");
}

// The last column and the last row of a picture.
Rgb Edges(const Rgb& rgb) {
  Rgb out{rgb.width + rgb.height, 1, {}};
  auto add = [&](int x, int y) {
    const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3];
    out.pixels.insert(out.pixels.end(), p, p + 3);
  };
  for (int y = 0; y < rgb.height; ++y) add(rgb.width - 1, y);
  for (int x = 0; x < rgb.width; ++x) add(x, rgb.height - 1);
  return out;
}

struct Decoded {
  int frames = 0;
  double meanPsnr = 0;
  double minPsnr = 99;
  double minEdgePsnr = 99;  // over the last column and row
};

// Decodes path with ffmpeg, frame by frame, and compares every picture with
// the one handed over (frames cycled, each shown repeats times).
Decoded DecodeAgainst(const std::string& path, const std::vector<Rgb>& frames, int repeats = 1) {
  Decoded d;
  int w = frames[0].width, h = frames[0].height;
  FILE* p = ::popen(("ffmpeg -v error -i " + Quote(path) +
                     " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -").c_str(),
                    "r");
  if (!p) return d;
  Rgb picture{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  double sum = 0;
  while (std::fread(picture.pixels.data(), 1, picture.pixels.size(), p) == picture.pixels.size()) {
    const Rgb& expected = frames[static_cast<size_t>(d.frames / repeats) % frames.size()];
    double psnr = test::Psnr(expected, picture);
    sum += psnr;
    d.minPsnr = std::min(d.minPsnr, psnr);
    d.minEdgePsnr = std::min(d.minEdgePsnr, test::Psnr(Edges(expected), Edges(picture)));
    d.frames += 1;
  }
  ::pclose(p);
  d.meanPsnr = d.frames ? sum / d.frames : 0;
  return d;
}

// A rate MPEG codes is kept; a whole part of one repeats every picture
// alike; any other rate up to 60 is spread over a whole-numbered rate code
// (and says so); faster rates play at 60.
TEST(MpegWriter, RateCodeRepeatsAndVersionFromCreate) {
  struct Case {
    double asked;
    int32_t code;
    double framesPerPicture;
    double fps;  // as rewritten
    const char* warning;
  } cases[] = {
      {25, 3, 1, 25, ""},
      {29.97, 4, 1, 30000.0 / 1001, ""},
      {24, 2, 1, 24, ""},
      {59.94, 7, 1, 60000.0 / 1001, ""},
      {15, 5, 2, 15, ""},
      {12.5, 3, 2, 12.5, ""},
      {0.5, 2, 48, 0.5, ""},
      {kNtscFilm / 2, 1, 2, kNtscFilm / 2, ""},
      {23, 2, 24.0 / 23, 23, "MPEG: 23 fps is no whole part of a rate MPEG codes; stored at 24 fps with each "
                             "picture repeated 1 or 2 times, the length kept"},
      {7, 2, 24.0 / 7, 7, "MPEG: 7 fps is no whole part of a rate MPEG codes; stored at 24 fps with each "
                          "picture repeated 3 or 4 times, the length kept"},
      {59.9, 8, 60 / 59.9, 59.9, "MPEG: 59.9 fps is no whole part of a rate MPEG codes; stored at 60 fps with "
                                 "each picture repeated 1 or 2 times, the length kept"},
      {100, 8, 1, 60, "MPEG: 100 fps is above the 60 fps MPEG codes; the movie plays at 60 fps"},
      {0, 0, 1, 0, ""},
  };
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    MpegWriter mpg;
    double fps = c.asked;
    ReportClear();
    ASSERT_EQ(Absorbed([&] { mpg.create(dir + "/a.mpg", fps, 10); }), 0);
    EXPECT_EQ(mpg.movie().rateCode, c.code) << c.asked;
    EXPECT_DOUBLE_EQ(mpg.movie().framesPerPicture, c.framesPerPicture) << c.asked;
    EXPECT_DOUBLE_EQ(fps, c.fps) << c.asked;
    EXPECT_DOUBLE_EQ(mpg.view().fps, c.fps) << c.asked;
    std::string warnings;
    for (const ReportEntry& e : ReportEntries()) warnings += e.text;
    EXPECT_EQ(warnings, c.warning) << c.asked;
  }
  ReportClear();
  struct Name {
    const char* name;
    int32_t version;
  } names[] = {{"movie.M2V", 2}, {"movie.m2v", 2}, {"movie.mpg", 1}, {"movie.m1v", 1},
               {"movie.mpe", 1}, {"m2v.mpeg", 1}};
  for (const Name& n : names) {
    MpegWriter mpg;
    double fps = 25;
    ASSERT_EQ(Absorbed([&] { mpg.create(dir + "/" + n.name, fps, 1); }), 0);
    EXPECT_EQ(mpg.movie().version, n.version) << n.name;
    EXPECT_TRUE(mpg.movie().writable);
  }
}

TEST(MpegWriter, DataRate) {
  EXPECT_EQ(MpegWriter().dataRate(), 600);  // no rate in the presets
  EXPECT_EQ(MpegWriter(AtRate(kNotSet)).dataRate(), 600);
  EXPECT_EQ(MpegWriter(AtRate(1000)).dataRate(), 1000);
  // Past 256 MB/s the product no longer fits 32 bits.
  EXPECT_EQ(MpegWriter(AtRate(300000)).dataRate(), 300000);

  // The rate reaches the stream: 1000 KB/s is 8 192 000 bit/s.
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string path = test::TempDir() + "/rate.m1v";
  ASSERT_EQ(WriteMovie(path, {Pattern(64, 48, 0)}, 3, 25.0, AtRate(1000)).error, 0);
  std::string out = test::RunOutput("ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 " +
                                    Quote(path));
  EXPECT_EQ(std::stol(out), 8192000) << out;

  // Below the least rate the encoder holds constant (28.375 KB/s at
  // 320 x 240), the rate is a ceiling: libavcodec's constant-rate control
  // would abort on pictures it cannot fit. The header states the ceiling in
  // its 400 bit/s units.
  ReportClear();
  std::vector<Rgb> large = {Pattern(320, 240, 0), Pattern(320, 240, 1)};
  ASSERT_EQ(WriteMovie(path, large, 3, 25.0, AtRate(1)).error, 0) << ErrLastText();
  out =
      test::RunOutput("ffprobe -v error -show_entries stream=bit_rate -of csv=p=0 " + Quote(path));
  EXPECT_EQ(std::stol(out), 8400) << out;
  EXPECT_EQ(DecodeAgainst(path, large).frames, 3);
  ASSERT_FALSE(ReportEntries().empty());
  EXPECT_EQ(ReportEntries()[0].text,
            "MPEG: 1 KB/s is below the 28.375 KB/s that 320 x 240 pictures may need; the rate is a "
            "ceiling the pictures may exceed");

  // A rate of 0 encodes at constant quality.
  std::vector<Rgb> frames = {Pattern(64, 48, 0), Pattern(64, 48, 1), Pattern(64, 48, 2)};
  ASSERT_EQ(WriteMovie(path, frames, 3, 25.0, AtRate(0)).error, 0) << ErrLastText();
  Decoded d = DecodeAgainst(path, frames);
  EXPECT_EQ(d.frames, 3);
  EXPECT_GT(d.minPsnr, 25);  // the 8-pixel colour bars limit 4:2:0 pictures
}

TEST(MpegWriter, EncoderCallsPerSaveAndClose) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  struct Case {
    int frames;
    std::vector<int> putsAfterSave;  // PutMPEGFrame calls so far, after each save
  } cases[] = {{2, {0, 0}}, {5, {0, 0, 0, 1, 2}}};
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    std::string path = dir + "/calls" + std::to_string(c.frames) + ".m1v";
    MpegWriter mpg;
    Qimg img{};
    double fps = 25;
    std::vector<MPEGEncCounts> afterSave;
    ASSERT_EQ(Absorbed([&] {
                mpg.create(path, fps, c.frames);
                for (int i = 0; i < c.frames; ++i) {
                  FromRgb(Pattern(32, 32, i), img);
                  mpg.save(img);
                  afterSave.push_back(mpg.encoderCounts());
                }
                mpg.close();
                ImgFree(img);
              }),
              0);
    MPEGEncCounts end = mpg.encoderCounts();
    for (int i = 0; i < c.frames; ++i) {
      EXPECT_EQ(afterSave[i].creates, 1) << c.frames << " frames, save " << i;
      EXPECT_EQ(afterSave[i].puts, c.putsAfterSave[i]) << c.frames << " frames";
      EXPECT_EQ(afterSave[i].closes, 0);
    }
    EXPECT_EQ(end.puts, c.frames);
    EXPECT_EQ(end.closes, 1);
    EXPECT_EQ(Probe(path)["nb_read_frames"], std::to_string(c.frames));
  }
}

TEST(MpegWriter, ZeroFramesWritesNothing) {
  std::string path = test::TempDir() + "/none.mpg";
  test::WriteFile(path, std::string("old movie"));
  QMovie movie{};
  Qimg img{};
  double fps = 25;
  ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 0); }), 0);
  EXPECT_FALSE(MviView(movie).writing);
  FromRgb(Pattern(16, 16, 0), img);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), kErrMovieWrite);
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The encoder is never called.
  MpegWriter mpg;
  Absorbed([&] {
    mpg.create(path, fps, 0);
    mpg.save(img);
    mpg.close();
  });
  MPEGEncCounts counts = mpg.encoderCounts();
  EXPECT_EQ(counts.creates, 0);
  EXPECT_EQ(counts.puts, 0);
  EXPECT_EQ(counts.closes, 0);
  ImgFree(img);
}

// 8- and 16-bit frames enter the ring as 24-bit pictures: the decoded
// movie shows their colours.
TEST(MpegWriter, LowDepthFramesBecome24Bit) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  Qimg grey{}, hicolor{};
  ASSERT_EQ(Absorbed([&] {
              ImgAlloc(grey, 64, 48, 8);
              PalGrey(grey.palette);
              ImgAlloc(hicolor, 64, 48, 16);
              for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                  grey.data[y * 64 + x] = static_cast<uint8_t>(x * 4);
                  // R5-G6-B5: red across, green down.
                  uint16_t w = static_cast<uint16_t>(((x / 2) << 11) | ((y + 8) << 5) | 12);
                  hicolor.data[(y * 64 + x) * 2] = static_cast<uint8_t>(w);
                  hicolor.data[(y * 64 + x) * 2 + 1] = static_cast<uint8_t>(w >> 8);
                }
            }),
            0);
  for (Qimg* img : {&grey, &hicolor}) {
    std::string path = dir + "/depth" + std::to_string(img->bitsPerPixel) + ".m2v";
    QMovie movie{};
    double fps = 25;
    QMovieView view{};
    ASSERT_EQ(Absorbed([&] {
                MviCreate(movie, path, fps, 3);
                for (int i = 0; i < 3; ++i) MviImgSave(movie, *img);
                view = MviView(movie);
                MviClose(movie);
              }),
              0);
    EXPECT_EQ(view.bitsPerPixel, 24);
    EXPECT_EQ(view.bytesPerPixel, 3);
    Decoded d = DecodeAgainst(path, {test::ToRgb(*img)});
    EXPECT_EQ(d.frames, 3);
    EXPECT_GT(d.minPsnr, 35) << img->bitsPerPixel << "-bit frames";
  }
  Absorbed([&] {
    ImgFree(grey);
    ImgFree(hicolor);
  });
}

// What a picture of width x height should look like at a coded size:
// padded sides repeat the last column or row, shrunk sides are scaled.
Rgb AtCodedSize(const Rgb& rgb, int width, int height) {
  auto source = [](int coded, int side, int length) {
    return length >= side ? std::min(coded, side - 1) : coded * side / length;
  };
  Rgb out{width, height, {}};
  for (int y = 0; y < height; ++y) {
    int sy = source(y, rgb.height, height);
    for (int x = 0; x < width; ++x) {
      int sx = source(x, rgb.width, width);
      const uint8_t* p = &rgb.pixels[(static_cast<size_t>(sy) * rgb.width + sx) * 3];
      out.pixels.insert(out.pixels.end(), p, p + 3);
    }
  }
  return out;
}

// Sizes the standards do not code as they are still give valid files that
// show the whole picture.
TEST(MpegWriter, AwkwardSizes) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  constexpr const char* kPadded = "the last column or row repeated";
  constexpr const char* kScaled = "scaled to the largest side MPEG codes";
  struct Case {
    int width, height;
    const char* ext;
    int codedWidth, codedHeight;
    double minPsnr;  // small pictures cannot carry colour edges in 4:2:0
    std::string how;  // the warning's reason, empty for none
  } cases[] = {
      {161, 121, ".m1v", 162, 122, 28, kPadded}, {159, 120, ".m2v", 160, 120, 28, kPadded},
      {4, 4, ".mpg", 4, 4, 12, ""},              {5, 7, ".m2v", 6, 8, 12, kPadded},
      {4096, 16, ".m1v", 4094, 16, 28, kScaled}, {24, 4096, ".m2v", 24, 4094, 20, kScaled},
      {4095, 17, ".m2v", 4094, 18, 28, std::string(kPadded) + ", " + kScaled},
  };
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + c.ext;
    std::string path = dir + "/" + label;
    std::vector<Rgb> frames;
    for (int t = 0; t < 4; ++t) frames.push_back(Pattern(c.width, c.height, t));
    ReportClear();
    ASSERT_EQ(WriteMovie(path, frames, 4).error, 0) << label;
    std::string warnings;
    for (const ReportEntry& e : ReportEntries()) warnings += e.text;
    std::string expected;
    if (!c.how.empty())
      expected = "MPEG: " + std::to_string(c.width) + " x " + std::to_string(c.height) + " pictures stored as " +
                 std::to_string(c.codedWidth) + " x " + std::to_string(c.codedHeight) + " (" + c.how + ")";
    EXPECT_EQ(warnings, expected) << label;
    std::map<std::string, std::string> probe = Probe(path);
    EXPECT_EQ(probe["width"], std::to_string(c.codedWidth)) << label;
    EXPECT_EQ(probe["height"], std::to_string(c.codedHeight)) << label;
    std::vector<Rgb> expectedFrames;
    for (const Rgb& f : frames) expectedFrames.push_back(AtCodedSize(f, c.codedWidth, c.codedHeight));
    Decoded d = DecodeAgainst(path, expectedFrames);
    EXPECT_EQ(d.frames, 4) << label;
    EXPECT_GT(d.minPsnr, c.minPsnr) << label;
    EXPECT_GT(d.minEdgePsnr, c.minPsnr) << label;
  }
  ReportClear();
}

TEST(MpegWriter, BadFramesAreRefused) {
  std::string dir = test::TempDir();
  struct Case {
    int width, height;
  } sizes[] = {{3, 100}, {100, 3}, {4097, 10}, {10, 4097}};
  for (const Case& c : sizes) {
    Written w = WriteMovie(dir + "/bad.mpg", {Pattern(c.width, c.height, 0)}, 1);
    EXPECT_EQ(w.error, kErrFFInit) << c.width << "x" << c.height;
  }
  // The encoder reads every picture at the first frame's size.
  Written w = WriteMovie(dir + "/sizes.mpg", {Pattern(32, 32, 0), Pattern(48, 32, 0)}, 2);
  EXPECT_EQ(w.error, kErrMovieCompress);
}

// The encoder may ask only for the three most recent frames.
TEST(MpegWriter, RingHoldsTheLastThreeFrames) {
  MpegWriter mpg;
  Qimg img{};
  double fps = 25;
  std::string path = test::TempDir() + "/ring.m2v";
  const uint8_t* pixels[5] = {};
  bool same[5] = {};
  int32_t errors[5] = {};
  ASSERT_EQ(Absorbed([&] {
              mpg.create(path, fps, 5);
              for (int i = 0; i < 5; ++i) {
                FromRgb(Pattern(16, 16, i), img);
                mpg.save(img);
              }
              for (int i = 0; i < 5; ++i) {
                errors[i] = Absorbed([&] { pixels[i] = mpg.picture(i); });
                Rgb expected = Pattern(16, 16, i);
                if (pixels[i])
                  same[i] = test::ToRgb(ImgView(const_cast<uint8_t*>(pixels[i]), 16, 16, 24)) == expected;
              }
              mpg.close();
              ImgFree(img);
            }),
            0);
  EXPECT_EQ(errors[0], kErrMovieCompress);
  EXPECT_EQ(errors[1], kErrMovieCompress);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(errors[i], 0) << i;
    EXPECT_TRUE(same[i]) << i;
  }
}

// A failing frame further out between the saves and the close leaves the
// ring to its writer.
TEST(MpegWriter, ReleasedRingIsNotUsed) {
  QMovie movie{};
  Qimg img{};
  double fps = 25;
  std::string path = test::TempDir() + "/released.m1v";
  ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 5); }), 0);
  EXPECT_EQ(Absorbed([&] {
              for (int i = 0; i < 2; ++i) {
                FromRgb(Pattern(16, 16, i), img);
                MviImgSave(movie, img);
              }
              Raise(kErrUndefined);
            }),
            kErrUndefined);
  // The frames it holds stay its own: the movie still closes.
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  EXPECT_EQ(MviView(movie).writing, false);
}

// The description of a movie we wrote, from its file and from its bytes,
// is what ffprobe reads.
TEST(MpegWriter, DescriptionAgreesWithFfprobe) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::vector<Rgb> frames;
  for (int t = 0; t < 4; ++t) frames.push_back(Pattern(96, 64, t));
  std::string dir = test::TempDir();
  for (const char* ext : {".m1v", ".m2v"}) {
    SCOPED_TRACE(ext);
    std::string path = dir + "/info" + ext;
    ASSERT_EQ(WriteMovie(path, frames, 7).error, 0);
    std::vector<uint8_t> bytes = test::ReadFile(path);
    QFFInfo fromFile{}, fromBytes{};
    ASSERT_EQ(Absorbed([&] { MPGInfo(path, fromFile); }), 0);
    ASSERT_EQ(Absorbed([&] { MPGDescribe(bytes, static_cast<int32_t>(bytes.size()), fromBytes); }), 0);
    std::map<std::string, std::string> probe = Probe(path);
    for (const QFFInfo* info : {&fromFile, &fromBytes}) {
      EXPECT_EQ(std::to_string(info->video.width), probe["width"]);
      EXPECT_EQ(std::to_string(info->video.height), probe["height"]);
      EXPECT_EQ(std::to_string(info->video.frames), probe["nb_read_frames"]);
      EXPECT_EQ(info->video.fps, 25.0);
      EXPECT_EQ(info->video.codecName, std::string(ext) == ".m2v" ? "MPEG-2 video" : "MPEG-1 video");
      EXPECT_EQ(info->fileSize, static_cast<int32_t>(bytes.size()));
    }
  }
}

// Two movies at different data rates written on two threads at once come
// out byte for byte as they do one after the other: each writer owns its
// encoder and its ring.
TEST(MpegWriter, TwoThreadsWriteWhatOneDoes) {
  const int32_t rates[] = {20, 100};
  std::vector<Rgb> frames;
  for (int t = 0; t < 8; ++t) frames.push_back(Pattern(160, 120, t));
  std::vector<std::vector<uint8_t>> files =
      test::ExpectSameOnThreads(test::TempDir(), {"m.mpg", "m.m2v"}, [&](size_t i, const std::string& path) {
        return WriteMovie(path, frames, 100, 25.0, AtRate(rates[i])).error;
      });
  // The rates are each movie's own.
  EXPECT_LT(files[0].size() * 2, files[1].size());
}

// Which file descriptors of this process are open on target.
int OpenOn(const std::string& target) {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == target) ++count;
  }
  return count;
}

TEST(MpegWriter, EncoderFailures) {
  std::string dir = test::TempDir();
  // A file that cannot be created: the system's reason.
  EXPECT_EQ(WriteMovie(dir + "/missing/movie.mpg", {Pattern(32, 32, 0)}, 1).error, kErrFileCreate);
  EXPECT_EQ(ErrLastText(),
            "Cannot create file: " + dir + "/missing/movie.mpg: No such file or directory.");

  // A full disk: the file and the system's reason, and the encoder has
  // closed its file.
  std::string path = dir + "/full.m1v";
  QMovie movie{};
  Qimg img{};
  double fps = 25;
  ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 100); }), 0);
  std::filesystem::create_symlink("/dev/full", path);
  int32_t error = 0;
  for (int i = 0; i < 100 && error == 0; ++i) {
    Absorbed([&] { FromRgb(Pattern(320, 240, i), img); });
    error = Absorbed([&] { MviImgSave(movie, img); });
  }
  EXPECT_EQ(error, kErrFileWrite);
  EXPECT_EQ(ErrLastText(), "Cannot write to file: " + path + ": No space left on device.");
  EXPECT_EQ(OpenOn("/dev/full"), 0);
  // The frames still in the ring never reached the file: closing says so.
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), kErrMovieCompress);
  Absorbed([&] { ImgFree(img); });
}

// An encoder left open by a run that never closed its movie is freed, with
// its file, when its writer ends.
TEST(MpegWriter, AbandonedEncoderIsFreed) {
  std::string dir = test::TempDir();
  auto abandon = [&](const std::string& path) {
    QMovie movie{};
    Qimg img{};
    double fps = 25;
    EXPECT_EQ(Absorbed([&] {
                MviCreate(movie, path, fps, 10);
                FromRgb(Pattern(32, 32, 0), img);
                MviImgSave(movie, img);
                Raise(kErrUndefined);  // the run fails before it closes
              }),
              kErrUndefined);
    EXPECT_EQ(OpenOn(path), 1);
  };
  abandon(dir + "/first.m1v");
  EXPECT_EQ(OpenOn(dir + "/first.m1v"), 0);
  abandon(dir + "/second.m1v");
  EXPECT_EQ(OpenOn(dir + "/second.m1v"), 0);
}

// Pictures at rates the codes lack keep their length: six pictures at 0.5 fps
// last 12 s, each shown 48 times at 24 fps; at 7 fps they are shown 3 or 4
// times, spread evenly.
TEST(MpegWriter, EveryPictureLastsItsTime) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  struct Case {
    const char* ext;
    double fps;
    const char* rate;
    int codedRate;
  } cases[] = {{".mpg", 0.5, "24/1", 24}, {".m2v", 0.5, "24/1", 24}, {".m1v", 7, "24/1", 24},
               {".m2v", 15, "30/1", 30}, {".mpg", 12.5, "25/1", 25}};
  std::vector<Rgb> pictures;
  for (int t = 0; t < 6; ++t) pictures.push_back(Pattern(160, 120, 4 * t));
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    std::string label = std::to_string(c.fps) + c.ext;
    std::string path = dir + "/pictures" + std::to_string(int(c.fps * 10)) + c.ext;
    ASSERT_EQ(WriteMovie(path, pictures, 6, c.fps).error, 0) << label;
    // Picture p from coded frame round(p * rate / fps) on.
    std::vector<Rgb> shown;
    for (int p = 0; p < 6; ++p)
      for (long n = std::lround(p * c.codedRate / c.fps); n < std::lround((p + 1) * c.codedRate / c.fps); ++n)
        shown.push_back(pictures[size_t(p)]);
    std::map<std::string, std::string> probe = Probe(path);
    EXPECT_EQ(probe["r_frame_rate"], c.rate) << label;
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(shown.size())) << label;
    EXPECT_NEAR(double(shown.size()) / c.codedRate, 6 / c.fps, 0.5 / c.codedRate) << label;
    if (std::string(c.ext) == ".mpg" && c.fps < 1) {
      // The packets' decoding times span the movie's length (ffprobe's own
      // length of a program stream is an estimate from the time stamps near
      // its end, which moves with the coded sizes).
      std::istringstream times(test::RunOutput(
          "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time -of csv=p=0 " + Quote(path)));
      double first = 1e9, last = -1e9;
      for (std::string line; std::getline(times, line);) {
        double t = 0;
        if (std::sscanf(line.c_str(), "%lf", &t) != 1) continue;
        first = std::min(first, t);
        last = std::max(last, t);
      }
      EXPECT_NEAR(last - first + 1.0 / c.codedRate, 6 / c.fps, 1e-3) << label;
    }
    Decoded d = DecodeAgainst(path, shown);
    EXPECT_EQ(d.frames, int(shown.size())) << label;
    EXPECT_GT(d.minPsnr, 25) << label;
  }
}

// Elementary streams end with the sequence end code, program streams with
// the program end code after it; libmpeg2 then shows every picture.
TEST(MpegWriter, StreamsEndWithTheirEndCodes) {
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  const std::vector<uint8_t> sequenceEnd = {0, 0, 1, 0xB7}, programEnd = {0, 0, 1, 0xB9};
  std::vector<Rgb> pictures;
  for (int t = 0; t < 6; ++t) pictures.push_back(Pattern(160, 120, 3 * t));
  std::string dir = test::TempDir();
  for (const char* ext : {".m1v", ".m2v", ".mpg"}) {
    std::string path = dir + "/end" + ext;
    ASSERT_EQ(WriteMovie(path, pictures, 6).error, 0) << ext;
    std::vector<uint8_t> bytes = test::ReadFile(path);
    ASSERT_GT(bytes.size(), 8u);
    bool program = std::string(ext) == ".mpg";
    std::vector<uint8_t> tail(bytes.end() - 4, bytes.end());
    EXPECT_EQ(tail, program ? programEnd : sequenceEnd) << ext;
    auto last = std::find_end(bytes.begin(), bytes.end(), sequenceEnd.begin(), sequenceEnd.end());
    EXPECT_NE(last, bytes.end()) << ext;
    std::string elements = std::string(program ? "mpegpsdemux ! " : "") + "mpegvideoparse ! mpeg2dec";
    EXPECT_EQ(test::GstDecodedFrames(path, elements), 6) << ext;
  }
}

// The sample frames at 640 x 480 and the default data rate, over sixteen
// seconds of movie: 240 pictures at the default 15 per second, coded at 30
// frames per second with every picture twice.
class MpegConversion : public ::testing::TestWithParam<const char*> {};

TEST_P(MpegConversion, SampleFramesAt640x480) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  std::vector<Rgb> frames = SampleFrames(dir, 640, 480);
  ASSERT_FALSE(frames.empty());
  std::string ext = GetParam();
  std::string path = dir + "/movie" + ext;
  constexpr int kCount = 240;
  Written w = WriteMovie(path, frames, kCount, 15.0);
  ASSERT_EQ(w.error, 0) << ErrLastText();
  EXPECT_DOUBLE_EQ(w.fps, 15.0);

  std::map<std::string, std::string> probe = Probe(path);
  EXPECT_EQ(probe["codec_name"], ext == ".m2v" ? "mpeg2video" : "mpeg1video");
  EXPECT_EQ(probe["format_name"], ext == ".mpg" ? "mpeg" : "mpegvideo");
  EXPECT_EQ(probe["nb_read_frames"], std::to_string(2 * kCount));
  EXPECT_EQ(probe["r_frame_rate"], "30/1");
  EXPECT_EQ(probe["width"], "640");
  EXPECT_EQ(probe["height"], "480");

  Decoded d = DecodeAgainst(path, frames, 2);
  EXPECT_EQ(d.frames, 2 * kCount);
  EXPECT_GE(d.meanPsnr, 32.0);
  std::printf("%s: mean PSNR %.2f dB (lowest %.2f dB)\n", ext.c_str(), d.meanPsnr, d.minPsnr);

  double seconds = kCount / 15.0;
  double bitRate = static_cast<double>(std::filesystem::file_size(path)) * 8 / seconds;
  std::printf("%s: %.0f bit/s for 4915200 requested\n", ext.c_str(), bitRate);
  EXPECT_NEAR(bitRate, 4915200.0, 0.15 * 4915200.0);
}

INSTANTIATE_TEST_SUITE_P(Extensions, MpegConversion, ::testing::Values(".mpg", ".m1v", ".m2v"),
                         [](const auto& info) { return std::string(info.param + 1); });

// The whole conversion: the sample frames through kiv_convert_opt at the
// default frame rate and data rate.
TEST_P(MpegConversion, SampleFramesThroughTheDriver) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  std::vector<Rgb> frames = SampleFrames(dir, 160, 120);
  ASSERT_FALSE(frames.empty());
  std::string ext = GetParam();
  std::string path = dir + "/driver" + ext;
  kiv_opt opt;
  kiv_init_opt(&opt);
  std::string masks = test::SourcePath("samples/frames") + "/frame*.bmp";
  ASSERT_EQ(kiv_convert_opt(masks.c_str(), path.c_str(), NOT_SET, &opt), KIV_OK)
      << kiv_get_status_msg();

  std::map<std::string, std::string> probe = Probe(path);
  EXPECT_EQ(probe["codec_name"], ext == ".m2v" ? "mpeg2video" : "mpeg1video");
  EXPECT_EQ(probe["nb_read_frames"], "72");
  EXPECT_EQ(probe["r_frame_rate"], "30/1");
  Decoded d = DecodeAgainst(path, frames, 2);
  EXPECT_EQ(d.frames, 72);
  // At their own size the pattern's one-pixel colour edges do not survive
  // 4:2:0 sampling better than this, whatever the rate.
  EXPECT_GE(d.meanPsnr, 28.0);
}

// One thread writes the streams the encoder always did; more threads
// (slices) are deterministic and keep the quality.
TEST(MpegConvert, ThreadCountsAgree) {
  test::ExpectThreadCountsAgree({
      {"one.mpg", "", false, "d89c8887619dc9899b0a276289c55fbd"},
      {"two.m2v", "", false, "8a96dd3d6188e9eee3e72e56698d677b"},
  });
}

// From 1920 x 1080 on, several encoders code alternate groups of twelve
// pictures; the stream reads as one: every picture in ffmpeg and libmpeg2,
// group time codes that count the pictures, the quality of one encoder, the
// same bytes on every run. Nineteen frames: a whole group and a short one.
TEST(MpegConvert, GroupsCodedSideBySideMakeOneStream) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  std::string dir = test::TempDir(), frames = test::SourcePath("samples/frames");
  auto make = [&](const std::string& name, int threads) {
    std::string path = dir + "/" + name;
    std::string command = test::Quote(KIV_TOOL) + " convert " +
                          test::Quote(frames + "/frame0?.bmp;" + frames + "/frame1?.bmp") + " " +
                          test::Quote(path) + " --size 1920x1080 --fps 25 -q --threads " +
                          std::to_string(threads);
    EXPECT_EQ(test::Run(command), 0) << command;
    return path;
  };
  std::vector<Rgb> reference = test::DecodeVideo(make("reference.avi", 1), 1920, 1080);
  ASSERT_EQ(reference.size(), 19u);
  for (const char* ext : {".m1v", ".m2v", ".mpg"}) {
    std::string one = make(std::string("one") + ext, 1), many = make(std::string("many") + ext, 12);
    EXPECT_EQ(test::PacketSum(many), test::PacketSum(make(std::string("again") + ext, 12))) << ext;
    EXPECT_EQ(test::ProbeStream(many, "v:0", "nb_read_frames")["nb_read_frames"], "19") << ext;
    // An elementary stream has no times: the demuxer's note on that is all
    // ffmpeg may say.
    std::istringstream warnings(test::DecodeWarnings(many));
    for (std::string line; std::getline(warnings, line);)
      EXPECT_NE(line.find("Estimating duration from bitrate"), std::string::npos)
          << ext << ": " << line;
    bool program = std::string(ext) == ".mpg";
    EXPECT_EQ(test::GstDecodedFrames(
                  many, std::string(program ? "mpegpsdemux ! " : "") + "mpegvideoparse ! mpeg2dec"),
              19)
        << ext;
    EXPECT_EQ(test::RunOutput("ffprobe -v error -show_frames -of flat " + test::Quote(many) +
                              " | grep 'side_data.*[.]timecode=' | cut -d'\"' -f2"),
              "00:00:00:00\n00:00:00:12\n")
        << ext;
    std::vector<Rgb> a = test::DecodeVideo(one, 1920, 1080),
                     b = test::DecodeVideo(many, 1920, 1080);
    ASSERT_EQ(a.size(), reference.size()) << ext;
    ASSERT_EQ(b.size(), reference.size()) << ext;
    // Each encoder's rate control starts afresh on its first group.
    double meanOne = 0, meanMany = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      meanOne += test::Psnr(reference[i], a[i]) / double(reference.size());
      meanMany += test::Psnr(reference[i], b[i]) / double(reference.size());
    }
    std::printf("%s: mean PSNR one encoder %.2f dB, several %.2f dB\n", ext, meanOne, meanMany);
    EXPECT_GE(meanMany, meanOne - 0.5) << ext;
  }
}

}  // namespace
}  // namespace kiv
