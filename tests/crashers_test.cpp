// Files under tests/crashers/ made a reader crash, overflow, hang or leak
// under the fuzz targets (fuzz/). Each must now end with its error code and
// give back every block, file and descriptor it took; the sanitizer build
// of the suite sees any overflow that comes back.
#include "formats/file_info.h"
#include "formats/format_tables.h"
#include "formats/sound/sound_source.h"
#include "formats/hav/hav_reader.h"
#include "formats/sound/wav_info.h"
#include "runtime/not_set.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::Absorbed;

// ImgLoad by the name's format.
int32_t Load(const std::string& path) {
  Qimg img{};
  int32_t code = test::LoadImage(path, img);
  ImgFree(img);
  return code;
}

// The information routine of the name's format; UniInfo on the same file
// (which never fails) must not fault either.
int32_t Info(const std::string& path) {
  QFFInfo info;
  int32_t code = Absorbed([&] { FFInfo(path, kNotSet, info); });
  QUniInfo uni;
  UniInfo(path, uni);
  return code;
}

// Every frame of a HAV movie, read back in order.
int32_t HavFrames(const std::string& path) {
  HAVReader reader;
  return Absorbed([&] {
    reader.open(path);
    Qimg img;
    for (int32_t n = 0; n < reader.header().frameCount; ++n) reader.frame(n, img);
  });
}

// The sound of a HAV movie, read back.
int32_t HavSound(const std::string& path) {
  HAVReader reader;
  return Absorbed([&] {
    reader.open(path);
    reader.sound();
  });
}

// A soundtrack decoded from the file.
int32_t Soundtrack(const std::string& path) {
  return Absorbed([&] { LoadSoundTrack(path, 0); });
}

struct Crasher {
  const char* file;
  int32_t (*run)(const std::string& path);
  int32_t code;
};

// A WAV open that fails must leave its state holding no file.
int32_t WavOpen(const std::string& path) {
  WAVFile wav;
  int32_t code = Absorbed([&] { WAVOpen(wav, path); });
  EXPECT_FALSE(wav.file.isOpen()) << "a failed open left its file open";
  return code;
}

const Crasher kCrashers[] = {
    // Width, height and bits per pixel whose products pass 64 bits.
    {"bmp-absurd-geometry.bmp", Load, kErrImgVariant},
    {"bmp-absurd-geometry.bmp", Info, 0},
    // Data offsets before the start of the file.
    {"bmp-most-negative-data-offset.bmp", Load, kErrImgInvalid},
    {"bmp-negative-data-offset-rle.bmp", Load, kErrImgInvalid},
    // Rows whose bytes times the row count pass 64 bits.
    {"bmp-row-bytes-past-64-bits.bmp", Load, kErrImgTruncated},
    // A negative width: the picture's size was multiplied before the check.
    {"bmp-negative-width-times-height.bmp", Load, kErrImgInvalid},
    // Bits per sample times samples per pixel past 31 bits.
    {"tiff-huge-bits-times-samples.tif", Info, 0},
    {"tiff-huge-bits-times-samples.tif", Load, kErrImgVariant},
    // MPEG audio whose frames change rate and channels: the resampler made
    // for the first frame was handed the others.
    {"wav-mp3-frames-change-layout.wav", Info, 0},
    // A Matroska colour matrix past libavutil's list, loaded as its enum.
    {"mkv-colour-matrix-out-of-range.mkv", Info, 0},
    {"wav-mp3-frames-change-layout.wav", Soundtrack, 0},
    // A sound length without the sound flags (no sound), and one with the
    // flags but no block.
    {"hav-sound-length-without-flags.hav", HavSound, 0},
    {"hav-sound-length-without-blocks.hav", HavSound, kErrMovieInvalid},
    // A failure after the file was opened (here in the "fmt " chunk).
    {"wav-open-fails-after-fmt.wav", WavOpen, kErrWavRead},
};

TEST(Crashers, EndWithTheirCodeAndGiveBackEverything) {
  for (const Crasher& c : kCrashers) {
    SCOPED_TRACE(c.file);
    std::string path = test::SourcePath(std::string("tests/crashers/") + c.file);
    ASSERT_FALSE(test::ReadFile(path).empty());
    test::Resources before = test::CurrentResources();
    EXPECT_EQ(c.run(path), c.code);
    EXPECT_EQ(test::CurrentResources(), before);
  }
}

}  // namespace
}  // namespace kiv
