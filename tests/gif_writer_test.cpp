// The animated GIF writer and its LZW encoder: what ffmpeg, Pillow and
// giflib's giftext make of the files, delays, loops, palettes, the stored
// rectangles, and the failures.
#include "formats/gif/gif_writer.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "formats/movie.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {

// The writer itself, apart from the test fixture of the same name.
using GifMovieWriter = GifWriter;

namespace {

using test::Quote;
using test::Rgb;

// The image rectangles giftext lists, in order: left, top, width, height.
std::vector<std::vector<int>> Rects(const std::string& gif) {
  std::istringstream lines(test::RunOutput("giftext " + Quote(gif)));
  std::vector<std::vector<int>> rects;
  for (std::string line; std::getline(lines, line);) {
    int x, y, w, h;
    if (std::sscanf(line.c_str(), " Image Size - Left = %d, Top = %d, Width = %d, Height = %d", &x,
                    &y, &w, &h) == 4)
      rects.push_back({x, y, w, h});
  }
  return rects;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GifWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("ffmpeg"));
    ASSERT_TRUE(test::HaveTool("ffprobe"));
    ASSERT_TRUE(test::HaveTool("giftext"));
    dir = test::TempDir();
  }
  std::string dir;
};

TEST_F(GifWriter, FramesRateDurationAndPixelsThroughTheConversion) {
  const std::vector<Rgb> frames = test::BandFrames(40, 30, 20);
  std::string mask = test::WriteFrames(dir, frames);
  for (double fps : {7.0, 12.0, 15.0, 24.0, 29.97, 33.3, 50.0}) {
    std::string out = dir + "/m.gif";
    ASSERT_EQ(test::Convert(mask, out, fps, test::DefaultOptions()), KIV_OK) << kiv_get_status_msg();
    auto v = test::ProbeStream(out, "v:0", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(v["codec_name"], "gif") << fps;
    EXPECT_EQ(v["width"], "40");
    EXPECT_EQ(v["height"], "30");
    EXPECT_EQ(v["nb_read_frames"], "20") << fps;
    EXPECT_NEAR(test::PacketSeconds(out), 20 / fps, 0.010) << fps;
    test::Animation a = test::PillowFrames(out);
    double total = 0;
    for (double ms : a.durationsMs) total += ms;
    EXPECT_NEAR(total, 20000 / fps, 10) << fps;
    EXPECT_EQ(a.loop, 0);  // forever
    std::vector<Rgb> decoded = test::DecodeVideo(out, 40, 30);
    ASSERT_EQ(decoded.size(), 20u) << fps;
    for (size_t i = 0; i < decoded.size(); ++i)
      ASSERT_TRUE(test::SamePixels(frames[i], decoded[i])) << fps << " frame " << i;
  }
}

// Only what changed is stored: the rectangle around it, with the pixels in
// it that did not change transparent; a repeated frame is one pixel.
TEST_F(GifWriter, StoresOnlyTheChangedRectangle) {
  auto frame = [](int squareX) {
    Rgb rgb = test::Bands(64, 48, 0);
    for (int y = 20; y < 24; ++y)
      for (int x = squareX; x < squareX + 4; ++x) {
        uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * 64 + x) * 3];
        p[0] = 0, p[1] = 0, p[2] = 0;
      }
    return rgb;
  };
  std::vector<Rgb> frames = {frame(10), frame(16), frame(16), frame(40)};
  std::string out = dir + "/r.gif";
  ASSERT_EQ(test::Convert(test::WriteFrames(dir, frames), out, 10, test::DefaultOptions()), KIV_OK);
  std::vector<std::vector<int>> rects = Rects(out);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[0], (std::vector<int>{0, 0, 64, 48}));
  EXPECT_EQ(rects[1], (std::vector<int>{10, 20, 10, 4}));
  EXPECT_EQ(rects[2], (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(rects[3], (std::vector<int>{16, 20, 28, 4}));
  std::string text = test::RunOutput("giftext " + Quote(out));
  EXPECT_EQ(Count(text, "Transparency on: yes"), 3) << text;
  std::vector<Rgb> decoded = test::DecodeVideo(out, 64, 48);
  ASSERT_EQ(decoded.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(test::SamePixels(frames[i], decoded[i])) << i;
}

TEST_F(GifWriter, LoopCountAsPlays) {
  std::string mask = test::WriteFrames(dir, {test::Bands(16, 16, 0), test::Bands(16, 16, 1)});
  // The NETSCAPE block counts repeats after the first play; a movie played
  // once has none.
  struct Case {
    int plays;
    int repeats;
  } cases[] = {{0, 0}, {1, -1}, {2, 1}, {5, 4}};
  for (const Case& c : cases) {
    kiv_options ext = test::DefaultOptions();
    kiv_loop_count(&ext, c.plays);
    std::string out = dir + "/l.gif";
    ASSERT_EQ(test::Convert(mask, out, 10, ext), KIV_OK);
    EXPECT_EQ(test::PillowFrames(out).loop, c.repeats) << c.plays;
  }
}

// Frames of different colours: one table for the movie, or one per frame.
TEST_F(GifWriter, OnePaletteOrOnePerFrame) {
  std::vector<Rgb> frames;
  for (int t = 0; t < 4; ++t) {
    Rgb rgb = test::Bands(32, 24, t);
    for (size_t i = 0; i < rgb.pixels.size(); i += 3) rgb.pixels[i] = static_cast<uint8_t>(40 * t);
    frames.push_back(rgb);
  }
  std::string mask = test::WriteFrames(dir, frames);
  for (int perFrame : {0, 1}) {
    kiv_options ext = test::DefaultOptions();
    kiv_gif_frame_palette(&ext, perFrame);
    std::string out = dir + "/p.gif";
    ASSERT_EQ(test::Convert(mask, out, 10, ext), KIV_OK);
    std::string text = test::RunOutput("giftext " + Quote(out));
    EXPECT_EQ(Count(text, "Has Global Color Map"), perFrame ? 0 : 1) << perFrame;
    EXPECT_EQ(Count(text, "Image Has Color Map"), perFrame ? 4 : 0) << text;
    EXPECT_EQ(Count(text, "No Image Color Map"), perFrame ? 0 : 4);
    std::vector<Rgb> decoded = test::DecodeVideo(out, 32, 24);
    ASSERT_EQ(decoded.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_TRUE(test::SamePixels(frames[i], decoded[i])) << perFrame << " frame " << i;
  }
}

// The movie's one palette holds 255 colours (not the 236 of the other
// 8-bit outputs), and an index stays free for unchanged pixels.
TEST_F(GifWriter, OnePaletteHolds255ColoursAndTransparency) {
  Rgb first{17, 15, std::vector<uint8_t>(17 * 15 * 3)};
  for (int i = 0; i < 255; ++i) {
    first.pixels[3 * i] = static_cast<uint8_t>(i);
    first.pixels[3 * i + 1] = static_cast<uint8_t>(255 - i);
    first.pixels[3 * i + 2] = static_cast<uint8_t>(i * 7);
  }
  // Every pixel but the last moves: the changed ones use 254 colours.
  Rgb second = first;
  for (int i = 0; i < 254; ++i) std::copy_n(&first.pixels[3 * (253 - i)], 3, &second.pixels[3 * i]);
  std::string out = dir + "/c.gif";
  ASSERT_EQ(test::Convert(test::WriteFrames(dir, {first, second}), out, 10, test::DefaultOptions()),
            KIV_OK);
  std::string text = test::RunOutput("giftext " + Quote(out));
  EXPECT_EQ(Count(text, "Has Global Color Map"), 1) << text;
  EXPECT_EQ(Count(text, "Transparency on: yes"), 1) << text;
  EXPECT_EQ(Rects(out)[1], (std::vector<int>{0, 0, 17, 15}));
  std::vector<Rgb> decoded = test::DecodeVideo(out, 17, 15);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_TRUE(test::SamePixels(first, decoded[0]));
  EXPECT_TRUE(test::SamePixels(second, decoded[1]));
}

// 8-bit frames with the movie's palette, where two entries hold one
// colour, then one with a palette of its own, then the movie's again: a
// pixel whose index changes but not its colour is unchanged, and every
// frame shows its own colours.
TEST_F(GifWriter, SameColourAtAnotherIndexIsUnchangedAcrossPalettes) {
  const std::string out = dir + "/m.gif";
  std::vector<Rgb> expected;
  int32_t code = test::Absorbed([&] {
    GifMovieWriter gif(WriterPresets{});
    double fps = 10;
    gif.create(out, fps, 4);
    Qimg img{};
    ImgAlloc(img, 40, 20, 8);
    auto paint = [&](int seed) {
      for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) img.palette[i][k] = static_cast<uint8_t>(i * (3 + k + seed));
    };
    struct Step {
      int palette;  // seed of the palette
      int fill;     // index of every pixel
      int x0, x1;   // pixels of row 5 in [x0, x1) take index 7
    } steps[] = {{0, 5, 0, 0}, {0, 9, 10, 14}, {1, 9, 10, 14}, {0, 5, 20, 30}};
    for (const Step& st : steps) {
      paint(st.palette);
      std::copy_n(img.palette[5], 3, img.palette[9]);  // entries 5 and 9 alike
      std::fill(img.data, img.data + img.size, static_cast<uint8_t>(st.fill));
      for (int x = st.x0; x < st.x1; ++x) img.data[5 * 40 + x] = 7;
      expected.push_back(test::ToRgb(img));
      gif.save(img);
    }
    gif.close();
    ImgFree(img);
  });
  ASSERT_EQ(code, 0) << ErrLastText();
  std::vector<std::vector<int>> rects = Rects(out);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[1], (std::vector<int>{10, 5, 4, 1}));  // index 9 for 5 changed nothing
  std::vector<Rgb> decoded = test::DecodeVideo(out, 40, 20);
  ASSERT_EQ(decoded.size(), 4u);
  test::Animation a = test::PillowFrames(out);
  ASSERT_EQ(a.frames, 4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(test::SamePixels(expected[i], decoded[i])) << i;
    EXPECT_TRUE(test::SamePixels(expected[i], a.pictures[i])) << i;
  }
}

TEST_F(GifWriter, RatesGifCannotShowAreClamped) {
  std::vector<Rgb> frames(10, test::Bands(16, 16, 0));
  for (int t = 0; t < 10; ++t) frames[t] = test::Bands(16, 16, t);
  std::string out = dir + "/f.gif";
  ASSERT_EQ(test::Convert(test::WriteFrames(dir, frames), out, 60, test::DefaultOptions()), KIV_OK);
  EXPECT_NE(test::ReportText().find("GIF frame rate 60 changed to 50 frames/s"), std::string::npos)
      << test::ReportText();
  EXPECT_NEAR(test::PacketSeconds(out), 0.2, 0.001);
  GifMovieWriter gif{WriterPresets{}};
  double fps = 0;
  EXPECT_EQ(test::Absorbed([&] { gif.create(dir + "/z.gif", fps, 3); }), kErrFrameRate);
}

// 8-bit frames keep their palette: noise over every code width, long
// enough for the code table to fill and be cleared, decodes exactly.
// Frames larger than an LZW piece are coded in pieces, each from a clear
// table, on the writer's threads: the same bytes on one thread and on four.
TEST_F(GifWriter, LzwDecodesExactlyAtEveryCodeWidth) {
  struct Case {
    int colours, width, height;
    int run;  // pixels of one index in a row; 0: noise
  } cases[] = {{2, 16, 16, 0},   {3, 50, 7, 0},     {4, 64, 64, 0},   {16, 97, 31, 0},
               {200, 300, 200, 0}, {256, 256, 256, 0}, {256, 512, 300, 0}, {3, 700, 400, 0},
               {5, 700, 400, 9000}, {256, 640, 480, 37}};
  for (const Case& c : cases) {
    std::vector<Rgb> expected;
    std::vector<std::vector<uint8_t>> bytes;
    for (int32_t threads : {1, 4}) {
      const std::string out = dir + "/n" + std::to_string(threads) + ".gif";
      WriterPresets presets;
      presets.threads = threads;
      std::mt19937 frames(c.colours + c.width);
      expected.clear();
      int32_t code = test::Absorbed([&] {
        GifMovieWriter gif(presets);
        double fps = 10;
        gif.create(out, fps, 3);
        Qimg img{};
        ImgAlloc(img, c.width, c.height, 8);
        for (int frame = 0; frame < 3; ++frame) {
          // A palette of its own for every frame: local colour tables.
          for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 3; ++k) img.palette[i][k] = static_cast<uint8_t>(frames());
          for (int32_t i = 0; i < img.size; ++i)
            img.data[i] = static_cast<uint8_t>(
                c.run ? (i / c.run + frame) % c.colours : frames() % static_cast<unsigned>(c.colours));
          expected.push_back(test::ToRgb(img));
          gif.save(img);
        }
        gif.close();
        ImgFree(img);
      });
      ASSERT_EQ(code, 0) << ErrLastText();
      bytes.push_back(test::ReadFile(out));
    }
    EXPECT_EQ(bytes[0], bytes[1]) << c.colours << " " << c.width;
    const std::string out = dir + "/n1.gif";
    std::vector<Rgb> decoded = test::DecodeVideo(out, c.width, c.height);
    ASSERT_EQ(decoded.size(), 3u) << c.colours;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(test::SamePixels(expected[i], decoded[i])) << c.colours << " " << c.width << " frame " << i;
    test::Animation a = test::PillowFrames(out);
    ASSERT_EQ(a.frames, 3);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(test::SamePixels(expected[i], a.pictures[i])) << c.colours << " " << c.width << " frame " << i;
  }
}

TEST_F(GifWriter, FailuresNameTheFileAndLeaveNothingHeld) {
  int blocks = MemCount();
  int files = FileCount();
  GifMovieWriter gif{WriterPresets{}};
  double fps = 10;
  EXPECT_EQ(test::Absorbed([&] { gif.create(dir + "/missing/a.gif", fps, 3); }),
            kErrFileCreate);
  EXPECT_NE(ErrLastText().find("missing/a.gif"), std::string::npos) << ErrLastText();
  EXPECT_EQ(test::SaveTwoSizes(dir + "/b.gif"), kErrMovieCompress);
  EXPECT_EQ(MemCount(), blocks);
  EXPECT_EQ(FileCount(), files);
}

// Each writer holds its own presets and state: movies of different loop
// counts written on two threads at once come out as when written alone,
// and Pillow reads each back with its loop count and pixels.
TEST_F(GifWriter, TwoWritersOnTwoThreadsAtOnceWriteWhatEachWritesAlone) {
  struct Job {
    int32_t loop;
    unsigned seed;
    std::string path;
    std::vector<Rgb> frames;
  };
  std::vector<Job> jobs = {{0, 1, dir + "/t0.gif", {}}, {3, 2, dir + "/t1.gif", {}}};
  auto write = [](Job& job, const std::string& path) {
    WriterPresets presets;
    presets.web.loopCount = job.loop;
    return test::Absorbed([&] {
      GifMovieWriter gif(presets);
      double fps = 10;
      gif.create(path, fps, 6);
      std::mt19937 random(job.seed);
      Qimg img;
      ImgAlloc(img, 40, 30, 8);
      std::fill(img.data, img.data + img.size, uint8_t{0});
      for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) img.palette[i][k] = static_cast<uint8_t>(random());
      job.frames.clear();
      for (int frame = 0; frame < 6; ++frame) {
        for (int32_t i = 0; i < img.size; i += 1 + static_cast<int32_t>(random() % 7))
          img.data[i] = static_cast<uint8_t>(random() % 200);
        job.frames.push_back(test::ToRgb(img));
        gif.save(img);
      }
      gif.close();
    });
  };
  std::vector<std::vector<uint8_t>> alone;
  for (Job& job : jobs) {
    ASSERT_EQ(write(job, job.path), 0) << ErrLastText();
    alone.push_back(test::ReadFile(job.path));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<int32_t> codes(jobs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t)
      threads.emplace_back([&, t] { codes[t] = write(jobs[t], jobs[t].path + ".2.gif"); });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < jobs.size(); ++t) {
      ASSERT_EQ(codes[t], 0);
      EXPECT_EQ(test::ReadFile(jobs[t].path + ".2.gif"), alone[t]) << t;
    }
  }
  for (const Job& job : jobs) {
    test::Animation a = test::PillowFrames(job.path);
    ASSERT_EQ(a.frames, 6);
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(test::SamePixels(job.frames[i], a.pictures[i]));
    EXPECT_EQ(a.loop, job.loop == 0 ? 0 : job.loop - 1);  // repeats after the first play
  }
}

}  // namespace
}  // namespace kiv
