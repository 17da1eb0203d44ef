/*
 * Encodes one set of sample frames with kiv several times and holds the results against each other
 * and against an uncompressed movie. Make builds and runs the command, PacketSum condenses the
 * coded packets, and ExpectThreadCountsAgree first decodes the reference, then takes each case
 * through its three runs.
 */
#include "support/thread_movies.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/movie_probe.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

constexpr int kWidth = 320, kHeight = 240;

std::string Make(const std::string& dir, const ThreadCase& c, int threads, const std::string& tag) {
  std::string path = dir + "/" + tag + "-" + c.output;
  // The mask is quoted so that kiv, not the shell, expands it; the case's options stay unquoted
  // and split into words.
  std::string command = Quote(KIV_TOOL) + " convert " + Quote(SourcePath("samples/frames") + "/frame0?.bmp") +
                        " " + Quote(path) + " --size 320x240 --fps 25 -q --threads " + std::to_string(threads) +
                        " " + c.options;
  EXPECT_EQ(Run(command), 0) << command;
  return path;
}

// The lowest PSNR of the frames against the reference.
double WorstPsnr(const std::vector<Rgb>& frames, const std::vector<Rgb>& reference) {
  // Without frames the result is 99, as for identical pictures, so the caller checks the counts
  // first.
  double worst = 99;
  for (size_t i = 0; i < std::min(frames.size(), reference.size()); ++i)
    worst = std::min(worst, Psnr(reference[i], frames[i]));
  return worst;
}

}  // namespace

std::string PacketSum(const std::string& path) {
  std::string sum = RunOutput("ffmpeg -v error -i " + Quote(path) +
                              " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#' | md5sum");
  return sum.substr(0, std::min<size_t>(sum.size(), 32));
}

void ExpectThreadCountsAgree(const std::vector<ThreadCase>& cases) {
  ASSERT_TRUE(HaveTool("ffmpeg"));
  ASSERT_TRUE(HaveTool("ffprobe"));
  std::string dir = TempDir();
  std::vector<Rgb> reference =
      DecodeVideo(Make(dir, ThreadCase{"reference.avi", "--avi-codec DIB", true, nullptr}, 1, "1"), kWidth, kHeight);
  ASSERT_EQ(reference.size(), 9u);
  for (const ThreadCase& c : cases) {
    std::string one = Make(dir, c, 1, "1"), four = Make(dir, c, 4, "4"), again = Make(dir, c, 4, "4b");
    std::string sum = PacketSum(one);
    if (c.oneThread) EXPECT_EQ(sum, c.oneThread) << one;
    // Packets of four threads may differ from those of one; they only have to repeat.
    EXPECT_EQ(PacketSum(four), PacketSum(again)) << four;
    // This is the MD5 of empty input. Two failed ffmpeg runs would give it twice and pass the
    // comparison above.
    EXPECT_NE(PacketSum(four), "d41d8cd98f00b204e9800998ecf8427e") << four;  // no packets at all
    auto probeOne = ProbeStream(one, "v:0", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(ProbeStream(four, "v:0", "codec_name,width,height,nb_read_frames"), probeOne) << four;
    EXPECT_EQ(probeOne["nb_read_frames"], "9") << one;
    std::vector<Rgb> a = DecodeVideo(one, kWidth, kHeight), b = DecodeVideo(four, kWidth, kHeight);
    // The loops below index both movies together, so unequal counts must end the test here.
    ASSERT_EQ(b.size(), reference.size()) << four;
    ASSERT_EQ(a.size(), reference.size()) << one;
    if (c.lossless) {
      for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(SamePixels(a[i], b[i])) << four << " frame " << i;
    } else {
      double psnrOne = WorstPsnr(a, reference), psnrFour = WorstPsnr(b, reference);
      std::printf("%-14s PSNR 1 thread %.2f dB, 4 threads %.2f dB\n", c.output, psnrOne, psnrFour);
      EXPECT_GE(psnrFour, psnrOne - 0.5) << four;
    }
  }
}

}  // namespace kiv::test
