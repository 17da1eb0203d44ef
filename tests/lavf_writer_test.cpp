// The MP4, MOV, Matroska, WebM, WebP and APNG outputs: what ffprobe,
// ffmpeg, GStreamer and Pillow find in the files, the settings of
// kiv_options, and the failures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "pipeline/ext_options.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/movie.h"
#include "formats/lavf/lavf_writer.h"
#include "platform/libav_log.h"
#include "runtime/context.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "support/movie_probe.h"
#include "support/thread_movies.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Quote;
using test::RampFrames;
using test::Rgb;

class LavfWriter : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on both tools
  // and on dir.
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("ffprobe"));
    ASSERT_TRUE(test::HaveTool("ffmpeg"));
    dir = test::TempDir();
  }
  // Converts frames (written once per test) to dir/name.
  std::string Make(const std::string& name, const std::vector<Rgb>& frames, double fps,
                   const kiv_options& ext) {
    // The pictures on disk are reused while count and width stay the same; neither height nor
    // content is compared. Within one test, a different set of frames must therefore differ in
    // count or width, or the earlier pictures are converted again. The vector must not be empty,
    // since frames[0] is read.
    if (mask.empty() || frames.size() != written || frames[0].width != width) {
      // Without this, a shorter set would leave pictures of the longer one behind, and the mask
      // could pick them up.
      test::Run("rm -f " + Quote(dir) + "/f*.ppm");
      mask = test::WriteFrames(dir, frames);
      written = frames.size();
      width = frames[0].width;
    }
    std::string out = dir + "/" + name;
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns a string. After a failure the caller still gets the path and goes on with its
    // own checks.
    EXPECT_EQ(test::Convert(mask, out, fps, ext), KIV_OK) << name << ": " << kiv_get_status_msg();
    return out;
  }
  std::string dir, mask;
  size_t written = 0;
  int width = 0;
};

TEST_F(LavfWriter, EachContainerAndCodecDecodesWithSizeRateAndDuration) {
  struct Case {
    const char* name;
    int codec;
    const char* codecName;
  } cases[] = {
      {"a.mp4", KIV_CODEC_DEFAULT, "h264"}, {"a.m4v", KIV_CODEC_DEFAULT, "h264"},
      {"a.mov", KIV_CODEC_DEFAULT, "h264"}, {"a.mkv", KIV_CODEC_DEFAULT, "h264"},
      {"a.webm", KIV_CODEC_DEFAULT, "vp9"}, {"b.mp4", KIV_CODEC_H265, "hevc"},
      {"b.mkv", KIV_CODEC_VP9, "vp9"},      {"b.webm", KIV_CODEC_AV1, "av1"},
      {"c.mp4", KIV_CODEC_AV1, "av1"},      {"b.mov", KIV_CODEC_H265, "hevc"},
  };
  // Twelve frames at 25 fps last 12 / 25 = 0.48 seconds, the duration expected below. Both sides
  // are even, so nothing is padded.
  const std::vector<Rgb> frames = RampFrames(96, 64, 12);
  for (const Case& c : cases) {
    kiv_options ext = test::DefaultOptions();
    kiv_video_codec(&ext, c.codec);
    std::string out = Make(c.name, frames, 25, ext);
    auto v = test::ProbeStream(out, "v:0",
                               "codec_name,width,height,pix_fmt,nb_read_frames,avg_frame_rate,"
                               "color_space,color_range:format=duration");
    EXPECT_EQ(v["codec_name"], c.codecName) << c.name;
    EXPECT_EQ(v["width"], "96") << c.name;
    EXPECT_EQ(v["height"], "64") << c.name;
    EXPECT_EQ(v["pix_fmt"], "yuv420p") << c.name;
    EXPECT_EQ(v["nb_read_frames"], "12") << c.name;
    EXPECT_EQ(v["avg_frame_rate"], "25/1") << c.name;
    // Small pictures are tagged smpte170m; ColoursStatedAndConvertedAlike covers the switch to
    // bt709 for larger ones.
    EXPECT_EQ(v["color_space"], "smpte170m") << c.name;
    EXPECT_EQ(v["color_range"], "tv") << c.name;
    EXPECT_NEAR(std::stod(v["duration"]), 0.48, 0.001) << c.name;
    // The codecs are lossy here, so the worst frame has to stay above 30 dB instead of matching
    // exactly.
    EXPECT_GT(test::MinPsnr(frames, test::DecodeVideo(out, 96, 64)), 30) << c.name;
    EXPECT_EQ(test::DecodeWarnings(out), "") << c.name;
  }
}

// Rounded decimal rates must be recognised as the fractions they stand for: 30000 / 1001 is
// 29.97003, so a file that stored 29.97 as 2997/100 would fail.
TEST_F(LavfWriter, RatesAreExactFractions) {
  struct Case {
    double fps;
    const char* rate;
  } cases[] = {{29.97, "30000/1001"}, {23.976, "24000/1001"}, {59.94, "60000/1001"},
               {12.5, "25/2"},        {30, "30/1"},           {7, "7/1"}};
  ASSERT_TRUE(test::HaveTool("mediainfo"));
  const std::vector<Rgb> frames = RampFrames(32, 32, 10);
  for (const std::string ext : {".mp4", ".mkv", ".webm"}) {
    for (const Case& c : cases) {
      std::string out = Make("r" + ext, frames, c.fps, test::DefaultOptions());
      auto v = test::ProbeStream(out, "v:0", "avg_frame_rate,nb_read_frames:format=duration");
      if (ext == ".mp4") {
        EXPECT_EQ(v["avg_frame_rate"], c.rate) << c.fps;
      } else {
        // Matroska's timestamps are milliseconds; its frame duration has
        // nanoseconds, which mediainfo reads.
        int num = 0, den = 0;
        ASSERT_EQ(std::sscanf(c.rate, "%d/%d", &num, &den), 2);
        // mediainfo prints three decimals and a line end, so 30000/1001 is expected as "29.970"
        // with a newline.
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.3f\n", double(num) / den);
        EXPECT_EQ(test::RunOutput("mediainfo --Inform='Video;%FrameRate%' " + Quote(out)), expected)
            << ext << " " << c.fps;
      }
      EXPECT_EQ(v["nb_read_frames"], "10") << ext << " " << c.fps;
      // Matroska counts in milliseconds.
      EXPECT_NEAR(std::stod(v["duration"]), 10 / c.fps, 0.0015) << ext << " " << c.fps;
    }
  }
}

// yuv420p keeps one colour sample for each 2 x 2 block of pixels, so 33 x 17 has to grow to 34 x
// 18, and the user is told so in the report.
TEST_F(LavfWriter, OddSizesArePaddedWithTheirEdges) {
  const std::vector<Rgb> frames = RampFrames(33, 17, 4);
  std::string out = Make("odd.mp4", frames, 10, test::DefaultOptions());
  auto v = test::ProbeStream(out, "v:0", "width,height");
  EXPECT_EQ(v["width"], "34");
  EXPECT_EQ(v["height"], "18");
  EXPECT_NE(test::ReportText().find("padded to 34 x 18"), std::string::npos) << test::ReportText();
  // The added column and row repeat the last ones.
  std::vector<Rgb> decoded = test::DecodeVideo(out, 34, 18);
  ASSERT_EQ(decoded.size(), 4u);
  for (const Rgb& d : decoded) {
    Rgb column{1, 18, {}}, added{1, 18, {}};
    for (int y = 0; y < 18; ++y) {
      // p is column 32, the last of the source, and p + 3 is the added column 33. Both are
      // gathered as strips 1 pixel wide and 18 high and compared by PSNR, since lossy coding
      // leaves small differences between them.
      const uint8_t* p = &d.pixels[(static_cast<size_t>(y) * 34 + 32) * 3];
      column.pixels.insert(column.pixels.end(), p, p + 3);
      added.pixels.insert(added.pixels.end(), p + 3, p + 6);
    }
    EXPECT_GT(test::Psnr(column, added), 35);
  }
  // Full colour resolution needs no even size.
  kiv_options ext = test::DefaultOptions();
  // With 4:4:4 each pixel has its own colour sample, so the width stays 33.
  kiv_chroma_444(&ext, 1);
  out = Make("odd444.mp4", frames, 10, ext);
  v = test::ProbeStream(out, "v:0", "width,height,pix_fmt");
  EXPECT_EQ(v["width"], "33");
  EXPECT_EQ(v["pix_fmt"], "yuv444p");
}

// Four flat saturated quarters: a wrong matrix or range moves their
// colours by 10 to 30 levels, coding by far less.
Rgb Quarters(int width, int height) {
  static const uint8_t kColours[4][3] = {{230, 20, 20}, {20, 200, 40}, {30, 40, 220}, {240, 220, 30}};
  Rgb rgb{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Each doubled coordinate divides to 0 or 1, giving the quarter's index. In a 64 x 48
      // picture, (40, 30) gives 80 / 64 + 2 * (60 / 48) = 1 + 2 = 3, the last colour.
      const uint8_t* c = kColours[(x * 2 / width) + 2 * (y * 2 / height)];
      std::copy(c, c + 3, &rgb.pixels[(static_cast<size_t>(y) * width + x) * 3]);
    }
  return rgb;
}

TEST_F(LavfWriter, ColoursStatedAndConvertedAlike) {
  // space is checked against both the matrix and the primaries, which carry the same name in these
  // cases. 720 x 576 still belongs to the smpte170m group, while 1280 x 720 is bt709.
  struct Case {
    int width, height;
    const char* space;
    const char* transfer;
  } cases[] = {{64, 48, "smpte170m", "smpte170m"},
               {720, 576, "smpte170m", "smpte170m"},
               {1280, 720, "bt709", "bt709"}};
  for (const Case& c : cases) {
    std::vector<Rgb> frames = {Quarters(c.width, c.height), Quarters(c.width, c.height)};
    for (const char* name : {"c.mp4", "c.webm"}) {
      std::string out = Make(name, frames, 25, test::DefaultOptions());
      auto v = test::ProbeStream(out, "v:0", "color_space,color_primaries,color_transfer,color_range");
      EXPECT_EQ(v["color_space"], c.space) << name << " " << c.height;
      EXPECT_EQ(v["color_primaries"], c.space) << name << " " << c.height;
      EXPECT_EQ(v["color_transfer"], c.transfer) << name << " " << c.height;
      EXPECT_EQ(v["color_range"], "tv") << name;
      std::vector<Rgb> decoded = test::DecodeVideo(out, c.width, c.height);
      ASSERT_EQ(decoded.size(), 2u) << name;
      for (int q = 0; q < 4; ++q) {
        // This is the byte offset of the centre of quarter q, far from the edges where
        // neighbouring colours blend. For q = 3 in 64 x 48 it is row 3 * 48 / 4 = 36 and column 3
        // * 64 / 4 = 48, so (36 * 64 + 48) * 3 = 7056.
        size_t at = (static_cast<size_t>((q / 2 * 2 + 1) * c.height / 4) * c.width +
                     (q % 2 * 2 + 1) * c.width / 4) * 3;
        // A tolerance of 4 levels leaves room for coding loss but lies well below the shift of 10
        // or more that a wrong matrix or range causes.
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(decoded[0].pixels[at + k], frames[0].pixels[at + k], 4)
              << name << " " << c.height << " quarter " << q << " channel " << k;
      }
    }
  }
}

TEST_F(LavfWriter, Mp4StartsWithItsIndexAndPlaysInGStreamer) {
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  std::string out = Make("play.mp4", RampFrames(64, 48, 8), 15, test::DefaultOptions());
  std::vector<uint8_t> bytes = test::ReadFile(out);
  std::string text(bytes.begin(), bytes.end());
  ASSERT_NE(text.find("moov"), std::string::npos);
  // moov is the index and mdat holds the coded frames. With the index first, a player can start
  // before it has the whole file.
  EXPECT_LT(text.find("moov"), text.find("mdat"));
  // The pipeline decodes into a sink that shows nothing, so it needs no display; its exit status
  // tells whether the file was demuxed and decoded.
  EXPECT_EQ(test::Run("gst-launch-1.0 -q filesrc location=" + Quote(out) +
                      " ! qtdemux ! h264parse ! avdec_h264 ! fakesink"),
            0);
}

TEST_F(LavfWriter, KeyFrameIntervalAndBitRate) {
  kiv_options ext = test::DefaultOptions();
  kiv_key_interval(&ext, 5);
  kiv_bit_rate(&ext, 400);
  std::string out = Make("k.mkv", RampFrames(64, 48, 20), 20, ext);
  std::string keys = test::RunOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                     "frame=key_frame -of csv=p=0 " + Quote(out));
  // run counts the 0 flags since the last key frame, and separators and line ends are skipped. The
  // flags 1 0 0 0 0 1 give a longest run of 4, the most an interval of 5 allows. The check is an
  // upper bound, so earlier key frames are accepted.
  int run = 0, longest = 0;
  for (char ch : keys) {
    if (ch == '1') run = 0;
    if (ch == '0') longest = std::max(longest, ++run);
  }
  EXPECT_LE(longest, 4) << keys;
  // The rate tells x264 to spend bits: far above what constant quality 23
  // needs for these frames.
  std::string quality = Make("q.mkv", RampFrames(64, 48, 20), 20, test::DefaultOptions());
  EXPECT_GT(test::ReadFile(out).size(), 2 * test::ReadFile(quality).size());
}

TEST_F(LavfWriter, CrfSetsQuality) {
  std::vector<Rgb> frames = RampFrames(64, 48, 6);
  std::vector<size_t> sizes;
  for (int crf : {10, 40}) {
    kiv_options ext = test::DefaultOptions();
    kiv_crf(&ext, crf);
    for (const char* name : {"q.mp4", "q.webm"}) {
      std::string out = Make(std::to_string(crf) + name, frames, 10, ext);
      sizes.push_back(test::ReadFile(out).size());
    }
  }
  // The outer loop runs over crf, so sizes holds mp4 and webm at 10, then mp4 and webm at 40.
  // Entries 0 and 2 are therefore the same container, as are 1 and 3. A lower crf means better
  // quality and a larger file.
  EXPECT_GT(sizes[0], sizes[2]);  // x264
  EXPECT_GT(sizes[1], sizes[3]);  // VP9
}

TEST_F(LavfWriter, ApngAndLosslessWebPArePixelExact) {
  std::vector<Rgb> frames = test::BandFrames(40, 30, 6);
  // Byte 7 is 2 * 3 + 1, the second channel of the third pixel in the top row.
  frames[3].pixels[7] = 1;  // a value no 6-bit palette holds
  kiv_options ext = test::DefaultOptions();
  kiv_webp_lossless(&ext, 1);
  kiv_loop_count(&ext, 3);
  for (const char* name : {"x.apng", "x.webp"}) {
    std::string out = Make(name, frames, 8, ext);
    test::Animation a = test::PillowFrames(out);
    ASSERT_EQ(a.frames, 6) << name;
    EXPECT_EQ(a.loop, 3) << name;
    double total = 0;
    for (double ms : a.durationsMs) total += ms;
    // Six frames at 8 fps are 6 * 125 = 750 ms. The total is compared, so the test does not depend
    // on how the time is divided among the frames.
    EXPECT_NEAR(total, 750, 0.5) << name;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(test::SamePixels(frames[i], a.pictures[i])) << name << i;
  }
  // ffmpeg reads APNG too.
  auto v = test::ProbeStream(dir + "/x.apng", "v:0", "codec_name,nb_read_frames,avg_frame_rate");
  EXPECT_EQ(v["codec_name"], "apng");
  EXPECT_EQ(v["nb_read_frames"], "6");
  EXPECT_EQ(v["avg_frame_rate"], "8/1");
  EXPECT_NEAR(test::PacketSeconds(dir + "/x.apng"), 0.75, 0.001);
  std::vector<Rgb> decoded = test::DecodeVideo(dir + "/x.apng", 40, 30);
  ASSERT_EQ(decoded.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(test::SamePixels(frames[i], decoded[i])) << i;
}

TEST_F(LavfWriter, LossyWebPFollowsItsQuality) {
  std::vector<Rgb> frames = RampFrames(64, 48, 5);
  std::vector<size_t> sizes;
  std::vector<double> psnr;
  for (int quality : {95, 20}) {
    kiv_options ext = test::DefaultOptions();
    kiv_webp_quality(&ext, quality);
    std::string out = Make("l" + std::to_string(quality) + ".webp", frames, 10, ext);
    test::Animation a = test::PillowFrames(out);
    ASSERT_EQ(a.frames, 5);
    EXPECT_EQ(a.loop, 0);  // forever by default
    psnr.push_back(test::MinPsnr(frames, a.pictures));
    sizes.push_back(test::ReadFile(out).size());
  }
  EXPECT_GT(psnr[0], 28);
  EXPECT_GT(psnr[1], 20);
  // Index 0 is quality 95 and index 1 is quality 20. The gap of 2 dB shows that the setting
  // reaches the encoder, which the two lower bounds alone would not.
  EXPECT_GT(psnr[0], psnr[1] + 2);
  EXPECT_GT(sizes[0], sizes[1]);
}

TEST_F(LavfWriter, CodecsTheContainerCannotHoldAreReplaced) {
  kiv_options ext = test::DefaultOptions();
  kiv_video_codec(&ext, KIV_CODEC_H264);
  // A codec that does not fit is no error: Make still expects KIV_OK, and the exchange shows up
  // only in the stream and in the report.
  std::string out = Make("h.webm", RampFrames(32, 32, 3), 10, ext);
  EXPECT_EQ(test::ProbeStream(out, "v:0", "codec_name")["codec_name"], "vp9");
  EXPECT_NE(test::ReportText().find("WebM does not hold H.264: VP9 used"), std::string::npos)
      << test::ReportText();
}

TEST(WebOutputs, ExtensionsSelectTheWritersAndGifStaysAnInput) {
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {{"a.mp4", kFmtMP4}, {"a.M4V", kFmtMP4},   {"a.mov", kFmtMOV},  {"a.mkv", kFmtMKV},
               {"a.webm", kFmtWEBM}, {"a.webp", kFmtWEBP}, {"a.apng", kFmtAPNG}, {"a.gif", kFmtGIF}};
  for (const Case& c : cases) {
    // The upper-case name shows that the case of an extension does not matter.
    EXPECT_EQ(FFType(c.name), c.type) << c.name;
    EXPECT_NE(MovieFormatFor(c.type), nullptr) << c.name;
  }
  // The two lookups differ for GIF: there is a movie format entry for writing it, yet it does not
  // count as a movie, so GIF files given as input are taken as single pictures.
  EXPECT_FALSE(IsMovieFormat(kFmtGIF));
  // GIF pictures are still frames, also of a GIF.
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  for (int t = 0; t < 3; ++t) test::WritePpm(dir + "/s" + std::to_string(t) + ".ppm", test::Bands(24, 16, t));
  // The shell loop turns s0.ppm to s2.ppm into s0.gif to s2.gif; ${f%.ppm} cuts the old extension
  // off.
  ASSERT_EQ(test::Run("cd " + Quote(dir) + " && for f in s*.ppm; do convert $f ${f%.ppm}.gif; done"), 0);
  for (const char* out : {"/m.mp4", "/m.gif"}) {
    ASSERT_EQ(test::Convert(dir + "/s*.gif", dir + out, 10, test::DefaultOptions()), KIV_OK)
        << kiv_get_status_msg();
    EXPECT_EQ(test::ProbeStream(dir + out, "v:0", "nb_read_frames")["nb_read_frames"], "3") << out;
  }
  // The same input fails with a .png output, so the output's name decides here.
  EXPECT_EQ(test::Convert(dir + "/s*.gif", dir + "/m.png", 10, test::DefaultOptions()), KIV_ERROR);
}

TEST(LavfWriterFailures, NamedFileAndReason) {
  std::string dir = test::TempDir();
  // The number of live memory blocks before any work. It is compared again after each group of
  // failures and successes, so a block kept on an error path shows up as a difference.
  int64_t blocks = MemCount();
  struct Case {
    const char* name;
    double fps;
    int32_t code;
    const char* detail;
  } cases[] = {
      {"/missing/m.mp4", 25, kErrMovieOpen, "missing/m.mp4: No such file or directory"},
      {"/m.mkv", 0, kErrFrameRate, ""},
      {"/m.mkv", -3, kErrFrameRate, ""},
  };
  for (const Case& c : cases) {
    // The container comes from the constructor, not from the file name: the first case opens a
    // .mp4 name with the Matroska writer.
    kiv::LavfWriter movie(kFmtMKV, WebPresets{});
    double fps = c.fps;
    int32_t code = test::Absorbed([&] { movie.create(dir + c.name, fps, 5); });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(ErrLastText().find(c.detail), std::string::npos) << ErrLastText();
    // A failed create must not leave the writer in its writing state.
    EXPECT_FALSE(movie.view().writing);
  }
  // A frame of another size ends the movie; the next one is written whole.
  EXPECT_EQ(test::SaveTwoSizes(dir + "/s.mp4"), kErrMovieCompress);
  EXPECT_EQ(MemCount(), blocks);
  // The same path is written again after the failure, which shows that nothing from the failed
  // movie lingers.
  QMovie movie{};
  Qimg a{};
  double fps = 10;
  int32_t code = test::Absorbed([&] {
    test::ToQimg(test::Ramps(32, 32, 0), a);
    MviCreate(movie, dir + "/s.mp4", fps, 2);
    MviImgSave(movie, a);
    MviImgSave(movie, a);
    MviClose(movie);
    ImgFree(a);
  });
  EXPECT_EQ(code, 0) << ErrLastText();
  EXPECT_EQ(test::ProbeStream(dir + "/s.mp4", "v:0", "nb_read_frames")["nb_read_frames"], "2");
  EXPECT_EQ(MemCount(), blocks);
  // Movies are independent: two open at once are both written whole, and
  // a failure ends only its own.
  kiv::LavfWriter first(kFmtMP4, WebPresets{}), second(kFmtMKV, WebPresets{}),
      failed(kFmtMP4, WebPresets{});
  Qimg wide{};
  // Three writers are open together and their calls are interleaved, so state shared between them
  // would mix up their frames. second gets its only frame after failed has broken down.
  EXPECT_EQ(test::Absorbed([&] {
              test::ToQimg(test::Ramps(32, 32, 0), a);
              test::ToQimg(test::Ramps(48, 32, 0), wide);
              first.create(dir + "/1.mp4", fps, 2);
              second.create(dir + "/2.mkv", fps, 1);
              failed.create(dir + "/3.mp4", fps, 2);
              first.save(a);
              failed.save(a);
            }),
            0)
      << ErrLastText();
  // The movie was started with a 32-wide frame, so the 48-wide one fails with the compress error.
  // After that even a frame of the right size gets the write error, because the movie has already
  // ended.
  EXPECT_EQ(test::Absorbed([&] { failed.save(wide); }), kErrMovieCompress);
  EXPECT_EQ(test::Absorbed([&] { failed.save(a); }), kErrMovieWrite);
  // The two healthy writers finish their frames here, and closing the failed one must not raise a
  // further error.
  EXPECT_EQ(test::Absorbed([&] {
              second.save(a);
              first.save(a);
              second.close();
              first.close();
              failed.close();
              ImgFree(a);
              ImgFree(wide);
            }),
            0)
      << ErrLastText();
  EXPECT_EQ(test::ProbeStream(dir + "/1.mp4", "v:0", "nb_read_frames")["nb_read_frames"], "2");
  EXPECT_EQ(test::ProbeStream(dir + "/2.mkv", "v:0", "nb_read_frames")["nb_read_frames"], "1");
  // The three writers are still in scope, so the count can match only if close has already
  // released what they held.
  EXPECT_EQ(MemCount(), blocks);
}

// libav's encoder threads log on threads no conversion is bound to: a
// routed object's lines (and those of libav's copies of it) still reach
// the conversion that opened it, and only that one.
TEST(LibavLog, RoutedLinesReachTheirConversionFromAnyThread) {
  // The lines below are warnings and errors, which pass at this level; a quieter level left behind
  // by other code would suppress them.
  ASSERT_EQ(av_log_get_level(), AV_LOG_INFO);
  RunContext mine, other;
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  AVCodecContext* copy = avcodec_alloc_context3(nullptr);
  AVCodecContext* stranger = avcodec_alloc_context3(nullptr);
  ASSERT_TRUE(codec && copy && stranger);
  // Looks for a piece of text, as a report entry may hold more than the logged words.
  auto has = [](RunContext& c, const char* text) {
    for (const ReportEntry& e : c.report().entries())
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  };
  {
    ContextScope scope(mine);
    LibavLogRoute route;
    route.add(codec);
    // Stands for the copies libav makes of a context for its threads. The copy was never added to
    // the route; it shares just the opaque pointer, and that is enough for its lines to be routed.
    copy->opaque = codec->opaque;
    // The worker is bound to the other context, so a line can reach mine only through the route.
    // The stranger was not added, so its line goes to the context of the thread that logs it. The
    // join comes before the block ends, so the route lives as long as the logging.
    std::thread([&] {
      ContextScope elsewhere(other);
      av_log(codec, AV_LOG_WARNING, "worker line %d\n", 1);
      av_log(copy, AV_LOG_ERROR, "copy line\n");
      av_log(stranger, AV_LOG_WARNING, "stranger line\n");
    }).join();
  }
  // The route ended with the block above, so the same codec now logs to the context bound to the
  // calling thread.
  std::thread([&] {
    ContextScope elsewhere(other);
    av_log(codec, AV_LOG_WARNING, "after the route\n");
  }).join();
  EXPECT_TRUE(has(mine, "worker line 1"));
  EXPECT_TRUE(has(mine, "copy line"));
  EXPECT_FALSE(has(mine, "stranger line"));
  EXPECT_TRUE(has(other, "stranger line"));
  EXPECT_TRUE(has(other, "after the route"));
  EXPECT_FALSE(has(other, "worker line"));
  // The copied pointer has outlived its route; clearing it keeps anything logged while the copy is
  // freed from following it.
  copy->opaque = nullptr;
  avcodec_free_context(&codec);
  avcodec_free_context(&copy);
  avcodec_free_context(&stranger);
}

TEST(LavfWriterOptions, ClampedAndOlderRecordsKeepDefaults) {
  kiv_options ext = test::DefaultOptions();
  // Values outside a range move to its nearest end, such as crf 99 to 63 and loop count 70000 to
  // 65535. Values that are a choice instead fall back to the default: 9 is no codec, and 7 does
  // not switch 4:4:4 on.
  kiv_video_codec(&ext, 9);
  kiv_crf(&ext, 99);
  kiv_bit_rate(&ext, -4);
  kiv_key_interval(&ext, 1 << 30);
  kiv_loop_count(&ext, 70000);
  kiv_webp_quality(&ext, 101);
  kiv_chroma_444(&ext, 7);
  WebPresets web = ResolveExtOptions(&ext).web;
  EXPECT_EQ(web.codec, kCodecDefault);
  EXPECT_EQ(web.crf, 63);
  EXPECT_EQ(web.bitRate, 0);
  EXPECT_EQ(web.keyInterval, 10000);
  EXPECT_EQ(web.loopCount, 65535);
  EXPECT_EQ(web.webpQuality, 100);
  EXPECT_FALSE(web.chroma444);
  // Written by the host directly.
  ext.crf = -8;
  ext.gif_frame_palette = 1;
  ext.webp_quality = kNotSet;
  web = ResolveExtOptions(&ext).web;
  EXPECT_EQ(web.crf, 0);
  EXPECT_TRUE(web.framePalette);
  EXPECT_EQ(web.webpQuality, 75);
  // A host built before these fields: every one at its default.
  ext.size = 16;
  web = ResolveExtOptions(&ext).web;
  EXPECT_EQ(web.crf, -1);
  EXPECT_EQ(web.keyInterval, 0);
  EXPECT_FALSE(web.framePalette);
}

// One thread writes the packets the encoders always did (x264 and x265
// had their own counts before); more threads are deterministic and keep
// the quality.
TEST(WebOutputs, ThreadCountsAgree) {
  // Without a codec option the extension decides, so the .mp4 case is H.264 and the .webm case
  // VP9. The x264 and x265 cases carry no expected checksum, for the reason given above.
  test::ExpectThreadCountsAgree({
      {"h264.mp4", "", false, nullptr},
      {"h265.mp4", "--codec h265", false, nullptr},
      {"vp9.webm", "", false, "a755a1f081beed407a778a689b7e233e"},
      {"av1.mkv", "--codec av1", false, "f315fb0a1332575e88bb2eee67d8a2ab"},
      {"still.apng", "", true, "bad2864f62d4c833099578e505ce367b"},
  });
}

}  // namespace
}  // namespace kiv
