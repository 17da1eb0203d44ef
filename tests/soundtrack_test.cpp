// Soundtracks: each container's sound stream as ffprobe, ffmpeg and
// GStreamer find it, its length against the video's (trim) or the video's
// against it (hold), PCM samples against the source as ffmpeg decodes it,
// the HAV sound read back through our reader, and the refusals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "pipeline/ext_options.h"
#include "formats/file_info.h"
#include "formats/sound/sound_source.h"
#include "formats/hav/hav_reader.h"
#include "formats/format_ids.h"
#include "formats/movie.h"
#include "platform/avifile.h"
#include "runtime/context.h"
#include "runtime/monitor.h"
#include "support/movie_probe.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Quote;

constexpr double kFps = 5;
// At 44100 Hz these 3 pictures last 26460 sample frames (44100 * 3 / 5). Several tests below state
// that number outright, so changing either constant means changing them too.
constexpr int kFrames = 3;  // 0.6 s at 5 fps

// Samples as ffmpeg decodes the first sound stream of a file, as 16-bit
// interleaved with that many channels.
std::vector<int16_t> DecodeSound(const std::string& path, int channels) {
  // The samples come back on standard output as little-endian bytes and are copied straight into
  // int16_t, which needs a little-endian host. If nothing is decoded, the result is an empty
  // vector, so callers check the size before they index.
  std::string raw = test::RunOutput("ffmpeg -v error -i " + Quote(path) +
                                    " -map 0:a:0 -f s16le -acodec pcm_s16le -ac " +
                                    std::to_string(channels) + " -");
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

class Soundtrack : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing tool shows as one clear
  // failure instead of a string of empty probes.
  void SetUp() override {
    ASSERT_TRUE(test::HaveTool("ffmpeg"));
    ASSERT_TRUE(test::HaveTool("ffprobe"));
    dir = test::TempDir();
    mask = test::WriteFrames(dir, test::RampFrames(64, 48, kFrames));
    // Channels that differ, so that a swap or a mix shows.
    wav = MakeSound("tone.wav", "-ar 44100 -c:a pcm_s16le", 1.5);
  }

  // A 1.5 s sound by ffmpeg: 440 Hz left, 660 Hz right, then its codec
  // arguments.
  std::string MakeSound(const std::string& name, const std::string& codec, double seconds) {
    // The length comes from seconds, and the codec arguments follow the filter that joins the two
    // mono tones to stereo. They can therefore still change the result: "-ac 1 -ar 8000" gives an
    // 8000 Hz mono file from the same tones.
    std::string out = dir + "/" + name;
    std::string len = std::to_string(seconds);
    // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns a string. On failure the path is still handed back.
    EXPECT_EQ(
        test::Run("ffmpeg -v error -y -f lavfi -i sine=440:d=" + len +
                  ":sample_rate=44100 -f lavfi -i sine=660:d=" + len +
                  ":sample_rate=44100 -filter_complex amerge=inputs=2 " + codec + " " + Quote(out)),
        0)
        << name;
    return out;
  }

  // The characters given to kiv_audio_file belong to the fixture member path, so they outlive this
  // call. A second call to Options overwrites them; finish with one set of options before making
  // the next.
  kiv_options Options(const std::string& sound, int mode = KIV_AUDIO_TRIM) {
    kiv_options ext = test::DefaultOptions();
    path = sound;
    kiv_audio_file(&ext, path.c_str());
    kiv_audio_mode(&ext, mode);
    return ext;
  }

  // The path is returned even when the conversion failed, so one failed conversion can be followed
  // by further failures from the probes of that file.
  std::string Make(const std::string& name, const kiv_options& ext) {
    std::string out = dir + "/" + name;
    EXPECT_EQ(test::Convert(mask, out, kFps, ext), KIV_OK) << name << ": " << kiv_get_status_msg();
    return out;
  }

  std::string dir, mask, wav, path;
};

// Seconds of the first video stream, from its decoded frames and rate.
double VideoSeconds(const std::string& movie) {
  // ffprobe gives the rate as a fraction: 3 frames at "5/1" are 3 * 1 / 5 = 0.6 s, and MPEG's 15
  // coded frames at "25/1" are 0.6 s as well. Without a rate, num stays 0 and the answer is 0.0,
  // before std::stod could throw on an empty frame count.
  auto v = test::ProbeStream(movie, "v:0", "nb_read_frames,r_frame_rate");
  int num = 0, den = 1;
  std::sscanf(v["r_frame_rate"].c_str(), "%d/%d", &num, &den);
  return num > 0 ? std::stod(v["nb_read_frames"]) * den / num : 0.0;
}

TEST_F(Soundtrack, EachContainerHoldsTheSoundCutToTheVideo) {
  // The PCM case allows no slack, so its length must match to the sample. Lossy codecs work in
  // blocks (1024 sample frames for AAC, 1152 for MP2), so their streams may run past the cut but
  // must not fall short of it.
  struct Case {
    const char* name;
    const char* codec;
    int rate;
    int slack;  // sample frames a lossy codec adds: priming and its last frame
  };
  const Case cases[] = {
      {"t.avi", "pcm_s16le", 44100, 0}, {"t.mp4", "aac", 44100, 2048},
      {"t.mov", "aac", 44100, 2048},    {"t.mkv", "aac", 44100, 2048},
      {"t.webm", "opus", 48000, 960},   {"t.mpg", "mp2", 44100, 1152},
  };
  kiv_options ext = Options(wav);
  for (const Case& c : cases) {
    std::string movie = Make(c.name, ext);
    auto a = test::ProbeStream(movie, "a:0", "codec_name,sample_rate,channels");
    EXPECT_EQ(a["codec_name"], c.codec) << c.name;
    EXPECT_EQ(a["sample_rate"], std::to_string(c.rate)) << c.name;
    EXPECT_EQ(a["channels"], "2") << c.name;
    double video = VideoSeconds(movie);
    EXPECT_NEAR(video, kFrames / kFps, 1e-6) << c.name;
    // Samples are interleaved, so two values make one sample frame.
    auto frames = static_cast<int64_t>(DecodeSound(movie, 2).size() / 2);
    // 0.6 s gives 26460 sample frames at 44100 Hz and 28800 for Opus at 48000 Hz. An AAC stream
    // may thus decode to between 26460 and 28508.
    auto expected = static_cast<int64_t>(std::llround(video * c.rate));
    EXPECT_GE(frames, expected) << c.name;
    EXPECT_LE(frames, expected + c.slack) << c.name;
  }
  // The next movie without a sound has none.
  for (const Case& c : cases) {
    // These conversions run after ones with sound in the same process, so a soundtrack left over
    // from an earlier conversion would show here. With no audio stream ffprobe prints no line, and
    // the lookup yields an empty string.
    std::string movie = Make(std::string("silent-") + c.name, test::DefaultOptions());
    EXPECT_EQ(test::ProbeStream(movie, "a", "codec_name")["codec_name"], "") << c.name;
  }
}

TEST_F(Soundtrack, PcmOutputsHoldTheSourceSamples) {
  std::vector<int16_t> source = DecodeSound(wav, 2);
  // Evaluated from the left: 44100 * 3 = 132300 in integers, / 5.0 = 26460, * 2 channels = 52920
  // values. Dividing kFrames by kFps first would bring the inexact 0.6 into a result that is then
  // truncated.
  const size_t cut = size_t{44100} * kFrames / kFps * 2;
  ASSERT_GT(source.size(), cut);
  source.resize(cut);
  kiv_options ext = Options(wav);
  EXPECT_EQ(DecodeSound(Make("p.avi", ext), 2), source);

  // HAV: our reader, and the description.
  std::string hav = Make("p.hav", ext);
  HAVReader reader;
  HAVReadOpen(reader, hav);
  std::vector<uint8_t> pcm = HAVReadSound(reader);
  // The unary plus passes a promoted copy, so EXPECT_EQ does not bind a reference to the struct's
  // field.
  EXPECT_EQ(+reader.soundFormat().nChannels, 2);
  EXPECT_EQ(+reader.soundFormat().nSamplesPerSec, 44100u);
  EXPECT_EQ(+reader.soundFormat().wBitsPerSample, 16);
  HAVReadClose(reader);
  // The reader returns bytes, two for each 16-bit value: 105840 here. ASSERT, because the memcmp
  // below reads that many bytes from both buffers.
  ASSERT_EQ(pcm.size(), cut * 2);
  EXPECT_EQ(std::memcmp(pcm.data(), source.data(), pcm.size()), 0);
  test::KivResult info = test::RunKiv("info " + Quote(hav));
  EXPECT_NE(info.out.find("2 channels, 44100 Hz, 16 bits; 26460 samples"), std::string::npos)
      << info.out;
}

TEST_F(Soundtrack, HoldRepeatsTheLastFrameUntilTheSoundEnds) {
  std::vector<int16_t> source = DecodeSound(wav, 2);
  kiv_options ext = Options(wav, KIV_AUDIO_HOLD);
  // ceil(1.5 s * 5 fps) frames, the sound whole.
  struct Case {
    const char* name;
    int rate;
    int slack;  // as above
    int coded;  // frames per picture: MPEG codes 5 fps as 25
  };
  const Case cases[] = {{"h.avi", 44100, 0, 1},
                        {"h.mp4", 44100, 2048, 1},
                        {"h.mkv", 44100, 2048, 1},
                        {"h.webm", 48000, 960, 1},
                        {"h.mpg", 44100, 1152, 5}};
  for (const Case& c : cases) {
    std::string movie = Make(c.name, ext);
    EXPECT_NEAR(VideoSeconds(movie), 1.6, 1e-6) << c.name;
    auto frames = static_cast<int64_t>(DecodeSound(movie, 2).size() / 2);
    // The sound must not be cut to the 0.6 s of source pictures: 66150 sample frames are due at
    // 44100 Hz, 72000 at 48000 Hz.
    EXPECT_GE(frames, std::llround(1.5 * c.rate)) << c.name;
    EXPECT_LE(frames, std::llround(1.5 * c.rate) + c.slack) << c.name;
    std::vector<test::Rgb> pictures = test::DecodeVideo(movie, 64, 48);
    ASSERT_EQ(pictures.size(), 8u * c.coded) << c.name;
    // Compares the pictures after the last source picture with that picture. For MPEG the
    // reference is coded frame 3 * 5 - 1 = 14 and the held ones are 15 to 39. The codecs may be
    // lossy, so a PSNR above 40 stands in for equality.
    for (size_t i = kFrames * c.coded; i < pictures.size(); ++i)
      EXPECT_GT(test::Psnr(pictures[kFrames * c.coded - 1], pictures[i]), 40) << c.name << " " << i;
  }
  EXPECT_EQ(DecodeSound(dir + "/h.avi", 2), source);
  // 8 bits: the held frame is the remapped one, palette and all.
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_bpp(&opt, 8);
  std::string hav = dir + "/h8.hav";
  ASSERT_EQ(test::Convert(mask, hav, kFps, ext, &opt), KIV_OK) << kiv_get_status_msg();
  HAVReader reader;
  HAVReadOpen(reader, hav);
  EXPECT_EQ(reader.header().frameCount, 8);
  // soundLength counts sample frames, not bytes or single values: 1.5 * 44100 = 66150.
  EXPECT_EQ(reader.header().soundLength, 66150);
  Qimg last{}, held{};
  HAVReadFrame(reader, kFrames - 1, last);
  for (int n = kFrames; n < 8; ++n) {
    // The same Qimg takes one held frame after another and is freed once, after the loop. Frame
    // numbers start at 0, so the last source picture is 2 and the held ones are 3 to 7.
    HAVReadFrame(reader, n, held);
    EXPECT_TRUE(test::SamePixels(test::ToRgb(last), test::ToRgb(held))) << n;
  }
  ImgFree(last);
  ImgFree(held);
  HAVReadClose(reader);
  // A sound shorter than the pictures is cut to itself: nothing is held.
  std::string shortWav = MakeSound("short.wav", "-c:a pcm_s16le", 0.3);
  // 0.3 s of sound is less than the 0.6 s of pictures, so the sound stays whole and the video
  // keeps its 3 frames.
  EXPECT_EQ(DecodeSound(Make("s.avi", Options(shortWav, KIV_AUDIO_HOLD)), 2),
            DecodeSound(shortWav, 2));
  EXPECT_NEAR(VideoSeconds(dir + "/s.avi"), kFrames / kFps, 1e-6);
}

// Past the first RIFF each stream has its standard index per extent and a
// super index entry for it.
TEST_F(Soundtrack, AviPastOneExtentKeepsBothStreamsIndexed) {
  std::vector<int16_t> source = DecodeSound(wav, 2);
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_avi_codec(&opt, 0x20424944);  // "DIB ": full frames
  // The small limit forces several extents from a tiny movie: the sound alone is 66150 * 4 =
  // 264600 bytes, more than five times 49152.
  AVIFileSetExtentLimit(48 * 1024);
  kiv_options ext = Options(wav, KIV_AUDIO_HOLD);
  std::string movie = dir + "/x.avi";
  int result = test::Convert(mask, movie, kFps, ext, &opt);
  // Raised to 1 GiB before the result is checked, because a failing ASSERT returns from the test
  // and would leave the small limit in force for later tests.
  AVIFileSetExtentLimit(int64_t{1} << 30);
  ASSERT_EQ(result, KIV_OK) << kiv_get_status_msg();
  EXPECT_GT(test::RunOutput("grep -c AVIX " + Quote(movie)), "0");
  EXPECT_EQ(DecodeSound(movie, 2), source);
  EXPECT_EQ(test::DecodeVideo(movie, 64, 48).size(), 8u);
  // A plain PCM format states no channel layout: ffmpeg says it guessed
  // stereo, and must find nothing else.
  EXPECT_EQ(test::DecodeWarnings(movie), "Guessed Channel Layout for Input Stream #0.1 : stereo\n");
  QUniInfo info;
  ASSERT_TRUE(UniInfo(movie, info));
  // The totals must cover the whole movie and not just its first extent: 8 pictures and 1.5 s of
  // sound.
  EXPECT_EQ(info.video.frames, 8);
  EXPECT_EQ(info.audio.samples, 66150);
  EXPECT_EQ(+info.audio.pcmFormat.nChannels, 2);
}

TEST_F(Soundtrack, OffsetStartsLaterAndFadeEndsInSilence) {
  std::vector<int16_t> source = DecodeSound(wav, 2);
  kiv_options ext = Options(wav);
  kiv_audio_offset(&ext, 100);
  kiv_audio_fade(&ext, 200);
  std::vector<int16_t> got = DecodeSound(Make("o.avi", ext), 2);
  // Counted in interleaved values: 100 ms is 4410 sample frames, 200 ms is 8820 and the movie
  // 26460, each times 2 channels. After the offset 1.4 s of sound are left, so the trimmed length
  // is still the full 0.6 s.
  const size_t offset = 4410 * 2, total = 26460 * 2, fade = 8820 * 2;
  ASSERT_EQ(got.size(), total);
  // The part before the fade, which must be the source moved by the offset and otherwise
  // untouched: values 8820 up to 44100 of the source against the first 35280 of the result.
  std::vector<int16_t> plain(source.begin() + offset, source.begin() + offset + total - fade);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), got.begin()));
  // Quieter all through the fade, silent at its end.
  for (size_t i = total - fade; i < total; ++i)
    ASSERT_LE(std::abs(got[i]), std::abs(source[offset + i])) << i;
  // The last two values are the right and left sample of the final sample frame; both must reach
  // zero exactly.
  EXPECT_EQ(got[total - 1], 0);
  EXPECT_EQ(got[total - 2], 0);
}

TEST_F(Soundtrack, SoundFilesOfEveryKindAreRead) {
  struct Case {
    const char* name;
    const char* codec;
    int channels;
    int rate;
    bool exact;  // lossless: the samples equal ffmpeg's decode
  };
  const Case cases[] = {
      {"u8.wav", "-ac 1 -ar 11025 -c:a pcm_u8", 1, 11025, true},
      {"f32.wav", "-c:a pcm_f32le", 2, 44100, false},
      {"mulaw.wav", "-ac 1 -ar 8000 -c:a pcm_mulaw", 1, 8000, true},
      {"adpcm.wav", "-c:a adpcm_ms", 2, 44100, true},
      {"s.flac", "-ar 48000", 2, 48000, true},
      {"s.mp3", "-c:a libmp3lame", 2, 44100, false},
      {"s.ogg", "-c:a libvorbis", 2, 44100, false},
      {"s.m4a", "-c:a aac", 2, 44100, false},
      {"s.opus", "-c:a libopus", 2, 48000, false},
  };
  for (const Case& c : cases) {
    std::string sound = MakeSound(c.name, c.codec, 1.5);
    // HAV serves as the output because its samples can be read back through HAVReadSound without
    // another lossy step, so a difference points to the reading of the sound file.
    std::string hav = Make(std::string(c.name) + ".hav", Options(sound));
    HAVReader reader;
    HAVReadOpen(reader, hav);
    std::vector<uint8_t> pcm = HAVReadSound(reader);
    EXPECT_EQ(+reader.soundFormat().nChannels, c.channels) << c.name;
    EXPECT_EQ(+reader.soundFormat().nSamplesPerSec, static_cast<uint32_t>(c.rate)) << c.name;
    HAVReadClose(reader);
    // The sound keeps the source's rate and channels but is stored with 16 bits, whatever the
    // source had. For u8.wav that is 11025 * 3 / 5 = 6615 samples, or 13230 bytes.
    const size_t bytes = size_t(c.rate) * kFrames / kFps * c.channels * 2;
    ASSERT_EQ(pcm.size(), bytes) << c.name;
    // Inexact sources are checked for format and length alone.
    if (!c.exact) continue;
    std::vector<int16_t> source = DecodeSound(sound, c.channels);
    // The source decodes to its full 1.5 s, and the memcmp covers just the 0.6 s that the movie
    // keeps.
    ASSERT_GE(source.size() * 2, bytes) << c.name;
    EXPECT_EQ(std::memcmp(pcm.data(), source.data(), bytes), 0) << c.name;
  }
}

TEST_F(Soundtrack, ChangesToTheSoundAreReported) {
  // Six channels mixed down for a stereo stream; Opus resampled to 48 kHz.
  std::string six = MakeSound("six.wav", "-ac 6 -c:a pcm_s16le", 1.0);
  // One conversion brings about both changes, and the report has to mention each of them; the
  // probe below then confirms what the stream really holds.
  Make("six.webm", Options(six));
  std::string report = test::ReportText();
  EXPECT_NE(report.find("six.wav: its 6 sound channels were mixed down to two"), std::string::npos)
      << report;
  EXPECT_NE(report.find("resampled from 44100 Hz to 48000 Hz"), std::string::npos) << report;
  auto a = test::ProbeStream(dir + "/six.webm", "a:0", "channels,sample_rate");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_EQ(a["sample_rate"], "48000");
}

TEST_F(Soundtrack, GStreamerPlaysAviAndMp4WithTheirSound) {
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  kiv_options ext = Options(wav);
  for (const char* name : {"g.avi", "g.mp4"}) {
    std::string movie = Make(name, ext);
    std::string raw = dir + "/" + name + ".raw";
    // Both streams are decoded, the video into a fakesink and the sound into a raw file. Each
    // branch has its own queue and so its own thread; without them one branch waiting for data
    // could stall the other.
    ASSERT_EQ(test::Run("gst-launch-1.0 -q filesrc location=" + Quote(movie) +
                        " ! decodebin name=d d. ! queue ! videoconvert ! fakesink"
                        " d. ! queue ! audioconvert ! audio/x-raw,format=S16LE,channels=2 !"
                        " filesink location=" +
                        Quote(raw) + " >/dev/null 2>&1"),
              0)
        << name;
    // Four bytes make a sample frame: two channels of 16 bits.
    auto frames = static_cast<int64_t>(test::ReadFile(raw).size() / 4);
    EXPECT_NEAR(static_cast<double>(frames), 26460, 2048) << name;
    // The AVI holds PCM, so GStreamer must return the source's first 26460 sample frames byte for
    // byte. AAC in MP4 gets the tolerance above instead.
    if (std::string(name) == "g.avi") {
      std::vector<int16_t> source = DecodeSound(wav, 2);
      std::vector<uint8_t> bytes = test::ReadFile(raw);
      ASSERT_EQ(bytes.size(), size_t{26460} * 4);
      EXPECT_EQ(std::memcmp(bytes.data(), source.data(), bytes.size()), 0);
    }
  }
}

TEST_F(Soundtrack, FormatsWithoutSoundRefuseItAndWriteNothing) {
  kiv_options ext = Options(wav);
  for (const char* name : {"n.flc", "n.fli", "n.gif", "n.webp", "n.apng", "n.m1v", "n.m2v"}) {
    std::string out = dir + "/" + name;
    EXPECT_EQ(test::Convert(mask, out, kFps, ext), KIV_ERROR) << name;
    std::string status = kiv_get_status_msg();
    // The message must name the sound file as well as give the reason.
    EXPECT_NE(status.find("tone.wav"), std::string::npos) << status;
    EXPECT_NE(status.find("hold no sound"), std::string::npos) << status;
    // "test -e" exits with a nonzero status when the file does not exist, so this proves that the
    // refusal left no output behind.
    EXPECT_NE(test::Run("test -e " + Quote(out)), 0) << name;
  }
}

TEST_F(Soundtrack, ASoundThatCannotBeReadFailsNamingIt) {
  // The length of 16 is given explicitly because the text contains zero bytes, at which a plain C
  // string would end. The file stops right after the "fmt " id, with neither format nor samples.
  test::WriteFile(dir + "/noise.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
  const std::string cases[] = {dir + "/missing.mp3", dir + "/f000.ppm", dir + "/noise.wav"};
  for (const std::string& sound : cases) {
    // The cases share one output name, so a file left by one of them would also fail the ones
    // after it.
    std::string out = dir + "/u.avi";
    EXPECT_EQ(test::Convert(mask, out, kFps, Options(sound)), KIV_ERROR) << sound;
    std::string status = kiv_get_status_msg();
    EXPECT_NE(status.find(sound), std::string::npos) << status;
    EXPECT_NE(test::Run("test -e " + Quote(out)), 0) << sound;
  }
  kiv_options ext = Options(wav);
  // The sound lasts 1500 ms, so an offset of 2000 ms leaves nothing to play. That is an error and
  // not a silent movie.
  kiv_audio_offset(&ext, 2000);
  EXPECT_EQ(test::Convert(mask, dir + "/late.avi", kFps, ext), KIV_ERROR);
  EXPECT_NE(std::string(kiv_get_status_msg()).find("past the end"), std::string::npos)
      << kiv_get_status_msg();
}

TEST_F(Soundtrack, KivConvertTakesTheSoundFlags) {
  // Options are given both as "--name value" and as "--name=value", so the two spellings are
  // covered in one run.
  test::KivResult r =
      test::RunKiv("convert -q " + Quote(mask) + " --fps 5 --audio " + Quote(wav) +
                   " --audio-hold --audio-offset=500 --audio-fade 100 " + Quote(dir + "/k.mp4"));
  ASSERT_EQ(r.status, 0) << r.out;
  // 1 s of sound left after the offset: 5 frames.
  EXPECT_NEAR(VideoSeconds(dir + "/k.mp4"), 1.0, 1e-6);
  // The bad text goes into the command unquoted, so that the shell splits "--audio-offset -1" into
  // an option and its value. A negative number, a word and an empty value must each end with
  // status 1 and a message naming the option.
  for (const char* bad : {"--audio-offset -1", "--audio-fade x", "--audio="}) {
    r = test::RunKiv("convert " + Quote(mask) + " " + bad + " " + Quote(dir + "/bad.avi"));
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("--audio"), std::string::npos) << r.out;
  }
}

TEST(SoundOptions, OlderRecordsAndOutOfRangeValues) {
  kiv_options ext;
  kiv_init_options(&ext);
  kiv_audio_file(&ext, "a.wav");
  // 7 is no known mode, and the result is trim. The setters bring bad values into range instead of
  // reporting an error.
  kiv_audio_mode(&ext, 7);
  EXPECT_EQ(ext.audio_mode, KIV_AUDIO_TRIM);
  kiv_audio_mode(&ext, KIV_AUDIO_HOLD);
  kiv_audio_offset(&ext, -5);
  EXPECT_EQ(ext.audio_offset_ms, 0);
  // 1 << 30 is 1073741824 ms; the fade is capped at 86400000 ms, which is 24 hours.
  kiv_audio_fade(&ext, 1 << 30);
  EXPECT_EQ(ext.audio_fade_ms, 86400000);
  SoundRequest s = ResolveExtOptions(&ext).sound;
  EXPECT_EQ(s.path, "a.wav");
  EXPECT_EQ(s.mode, kSoundHold);
  // A host built before the sound fields: none of them is read.
  ext.size = 56;
  // The sound fields still hold the values set above, so the defaults seen here can come only from
  // the smaller size being honoured.
  s = ResolveExtOptions(&ext).sound;
  EXPECT_TRUE(s.path.empty());
  EXPECT_EQ(s.mode, kSoundTrim);
  EXPECT_EQ(s.fadeMs, 0);
}

// A sound block chain that goes back is refused, not followed round.
TEST_F(Soundtrack, HavReaderRefusesABrokenSoundChain) {
  std::string hav = Make("c.hav", Options(wav));
  std::vector<uint8_t> bytes = test::ReadFile(hav);
  uint32_t first = 0;
  // The header keeps the file offset of the first sound block at byte 52. The patches are placed
  // relative to it: the block's link to the next one is at + 8 and its sample count at + 12.
  std::memcpy(&first, bytes.data() + 52, 4);
  ASSERT_GT(first, 0u);
  struct Patch {
    size_t at;
    uint32_t value;
  };
  const Patch patches[] = {
      {first + 8, first},        // links to itself
      {first + 12, 0x7FFFFFFF},  // more samples than the file holds
      {60, 26460 + 1},           // a header length the blocks do not add up to
      {first, 1},                // not a sound block
  };
  for (const Patch& p : patches) {
    // Starts from the intact bytes each time, so that a single field is wrong per case.
    std::vector<uint8_t> broken = bytes;
    std::memcpy(broken.data() + p.at, &p.value, 4);
    test::WriteFile(hav, broken);
    HAVReader reader;
    // Opening and reading share one Absorbed call, since the damage may be noticed at either step;
    // the test asks only for the error code.
    int32_t code = test::Absorbed([&] {
      HAVReadOpen(reader, hav);
      HAVReadSound(reader);
    });
    EXPECT_EQ(code, kErrMovieInvalid) << p.at;
    // Closing is wrapped as well, because the reader may be only partly open after the failure and
    // an error here must not end the loop.
    test::Absorbed([&] { HAVReadClose(reader); });
  }
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// One movie with its soundtrack made straight through the movie dispatch,
// in the calling thread, reporting to context.
struct SoundMovie {
  int32_t type;
  std::string sound;
  WriterPresets presets;
  std::vector<test::Rgb> frames;
};

// Keeps the order of calls that a movie needs: load the sound, fit it to the pictures, create the
// movie, attach the sound, save the pictures, close. The scope is opened first, so all of these
// steps run under the given context. Returns 0 on success, otherwise the error code.
int32_t MakeSoundMovie(const SoundMovie& m, const std::string& out, RunContext& context) {
  ContextScope scope(context);
  return CodeOf([&] {
    SoundTrack track = LoadSoundTrack(m.sound, 0);
    double fps = kFps;
    // The length follows from the picture count: 4 pictures at 5 fps make 0.8 s of sound.
    FitSoundTrack(track, SoundFramesFor(track, fps, int64_t(m.frames.size())), 100);
    QMovie movie;
    MviCreate(movie, out, fps, int32_t(m.frames.size()), m.presets);
    MviSound(movie, track);
    for (const test::Rgb& rgb : m.frames) {
      Qimg img{};
      test::ToQimg(rgb, img);
      MviImgSave(movie, img);
      ImgFree(img);
    }
    MviClose(movie);
  });
}

bool Reported(RunContext& context, const std::string& part) {
  for (const ReportEntry& e : context.report().entries())
    if (e.text.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(Soundtrack, TwoMoviesOnTwoThreadsEqualTheSameMadeInTurn) {
  // The two movies differ in container, picture size, frame count, sound format and encoder
  // settings, so that state leaking from one thread to the other would change the output.
  SoundMovie movies[2] = {{kFmtMP4, wav, {}, test::RampFrames(64, 48, 4)},
                          {kFmtMKV, MakeSound("low.wav", "-ar 22050 -ac 1 -c:a pcm_u8", 1.0), {},
                           test::RampFrames(33, 24, 5)}};
  movies[0].presets.web.crf = 30;
  movies[0].presets.web.keyInterval = 2;
  movies[1].presets.web.crf = 18;
  const char* names[2] = {"a.mp4", "b.mkv"};
  // MP4 files are compared whole; Matroska names each file by a random
  // segment id, so its packets are compared.
  auto content = [&](int i, const std::string& path) {
    if (movies[i].type == kFmtMP4) {
      std::vector<uint8_t> bytes = test::ReadFile(path);
      return std::string(bytes.begin(), bytes.end());
    }
    // The packets are copied, not decoded, before hashing, so the comparison covers the encoded
    // data itself.
    return test::RunOutput("ffmpeg -v error -i " + Quote(path) + " -map 0 -c copy -f framemd5 -");
  };
  std::string inTurn[2];
  for (int i = 0; i < 2; ++i) {
    RunContext context;
    ASSERT_EQ(MakeSoundMovie(movies[i], dir + "/turn-" + names[i], context), 0) << names[i];
    inTurn[i] = content(i, dir + "/turn-" + names[i]);
    // Two empty results would compare equal later, so an empty one must stop the test here.
    ASSERT_FALSE(inTurn[i].empty());
  }
  RunContext contexts[2];
  // Starts at -1, so a thread that never stored its result cannot pass for a success.
  int32_t codes[2] = {-1, -1};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      // i is captured by value because the loop goes on while the thread runs. Each thread uses
      // its own elements of the arrays and makes no assertion itself; the codes are checked after
      // the join.
      codes[i] = MakeSoundMovie(movies[i], dir + "/both-" + names[i], contexts[i]);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(codes[i], 0) << names[i];
    // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both files on a mismatch.
    EXPECT_TRUE(content(i, dir + "/both-" + names[i]) == inTurn[i]) << names[i];
    auto audio = test::ProbeStream(dir + "/both-" + names[i], "a:0", "codec_name");
    EXPECT_EQ(audio["codec_name"], "aac") << names[i];
  }
  // Each conversion reports its own: only the odd size was padded.
  EXPECT_TRUE(Reported(contexts[1], "padded to 34 x 24"));
  EXPECT_FALSE(Reported(contexts[0], "padded"));
}

}  // namespace
}  // namespace kiv
