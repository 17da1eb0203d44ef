// Describing AVI files: files made by ffmpeg with and without sound, as
// AVI 1.0 and OpenDML files and without any index, against what ffprobe
// reports; and damaged or foreign files, which fail with "Cannot open AVI
// file." and leave nothing behind.
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "formats/avi/avi_writer.h"
#include "formats/file_info.h"
#include "formats/movie.h"
#include "platform/avi_riff.h"
#include "runtime/fault_injection.h"
#include "runtime/memory.h"
#include "support/movie_probe.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Quote;

// A movie of 64 x 48 MPEG-4 frames at 10 frames per second, with the
// sound ffmpeg makes from audio arguments (none: "-an").
std::string FfmpegMovie(const std::string& path, const std::string& audio, double seconds = 1.0) {
  // Both sources run without end, so -t alone ends the movie: 0.5 seconds at 10 frames per second
  // give 5 frames. The tone is generated in any case, and "-an" then leaves it out.
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t " +
                        std::to_string(seconds) + " -c:v mpeg4 " + audio + " " + Quote(path);
  EXPECT_EQ(test::Run(command), 0) << command;
  return path;
}

// Gives the error code that AVIOpen raised, or 0. The tests call Close after a failed open as
// well, so both outcomes share one cleanup.
int32_t Open(QAVIFile& avi, const std::string& path) {
  return Absorbed([&] { AVIOpen(avi, path); });
}

void Close(QAVIFile& avi) { Absorbed([&] { AVIClose(avi); }); }

// Sample frames ffmpeg decodes from the first audio stream.
int64_t DecodedSamples(const std::string& path, int channels) {
  std::string pcm = test::RunOutput("ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -f s16le -");
  // Each sample takes 2 bytes per channel, so one second of 44100 Hz stereo is 176400 bytes and
  // counts as 44100.
  return static_cast<int64_t>(pcm.size()) / (2 * channels);
}

int Int(const std::string& text) { return std::atoi(text.c_str()); }

// fps from ffprobe's "num/den".
double Rate(const std::string& text) {
  size_t slash = text.find('/');
  // atof stops at the slash, so "30/2" gives 30 / 2 = 15; text without a slash gives 0.
  return slash == std::string::npos ? 0 : std::atof(text.c_str()) / std::atof(text.c_str() + slash + 1);
}

struct SoundCase {
  const char* name;
  const char* audio;  // ffmpeg arguments
  // Channels expected after decoding; 0 marks a movie without sound. It has to agree with the -ac
  // argument beside it.
  int channels;
};

// The name becomes part of the file name, so it has to be unique. PCM lengths are tested exactly,
// those of the other codecs with a tolerance.
const SoundCase kSounds[] = {
    {"none", "-an", 0},
    {"pcm", "-c:a pcm_s16le -ac 2", 2},
    {"msadpcm", "-c:a adpcm_ms -ac 1 -ar 22050", 1},
    {"imaadpcm", "-c:a adpcm_ima_wav -ac 2 -ar 22050", 2},
    {"mp3", "-c:a libmp3lame -ac 2", 2},
    {"mp3lsf", "-c:a libmp3lame -ac 1 -ar 22050", 1},
    {"alaw", "-c:a pcm_alaw -ac 1 -ar 8000", 1},
    {"gsm", "-c:a libgsm_ms -ac 1 -ar 8000", 1},
};

// What UniInfo says of a file against what ffprobe and ffmpeg say.
void ExpectLikeFfprobe(const std::string& path, const SoundCase& sound) {
  SCOPED_TRACE(path);
  QUniInfo uni;
  ASSERT_TRUE(UniInfo(path, uni));
  EXPECT_EQ(uni.type, 6);
  EXPECT_EQ(uni.kind, kKindMovie);
  EXPECT_EQ(uni.fileSize, static_cast<int32_t>(std::filesystem::file_size(path)));
  auto v = test::ProbeStream(path, "v:0", "codec_tag_string,codec_long_name,width,height,nb_frames,r_frame_rate");
  EXPECT_TRUE(uni.video.present && uni.video.decodable);
  EXPECT_EQ(uni.video.width, Int(v["width"]));
  EXPECT_EQ(uni.video.height, Int(v["height"]));
  EXPECT_EQ(uni.video.frames, Int(v["nb_frames"]));
  EXPECT_DOUBLE_EQ(uni.video.fps, Rate(v["r_frame_rate"]));
  EXPECT_EQ(uni.video.bitsPerPixel, 24);
  EXPECT_EQ(uni.video.codecName, "(" + v["codec_tag_string"] + ") " + v["codec_long_name"]);
  if (sound.channels == 0) {
    EXPECT_FALSE(uni.audio.present || uni.audio.decodable);
    EXPECT_EQ(uni.audio.codecName, "None");
    return;
  }
  auto a = test::ProbeStream(path, "a:0", "codec_tag,codec_long_name,channels,sample_rate,nb_frames");
  // ffprobe prints the tag in hexadecimal, as in 0x0055, which base 16 turns into 85.
  int tag = static_cast<int>(std::strtol(a["codec_tag"].c_str(), nullptr, 16));
  const QFFInfoAudio& au = uni.audio;
  EXPECT_TRUE(au.present && au.decodable);
  // The unary plus makes a plain value of the field: EXPECT_EQ binds its arguments to references,
  // which a field of a packed record does not allow.
  EXPECT_EQ(+au.fileFormat.wFormatTag, tag);
  EXPECT_EQ(+au.fileFormat.nChannels, Int(a["channels"]));
  EXPECT_EQ(+au.fileFormat.nSamplesPerSec, uint32_t(Int(a["sample_rate"])));
  EXPECT_EQ(+au.pcmFormat.wFormatTag, 1);
  EXPECT_EQ(+au.pcmFormat.nChannels, sound.channels);
  EXPECT_EQ(+au.pcmFormat.nSamplesPerSec, uint32_t(Int(a["sample_rate"])));
  EXPECT_EQ(+au.pcmFormat.wBitsPerSample, 16);
  EXPECT_EQ(+au.pcmFormat.nBlockAlign, 2 * sound.channels);
  EXPECT_EQ(au.codecName, "(#" + std::to_string(tag) + ") " +
                              (tag == 1 ? std::string("PCM, uncompressed") : a["codec_long_name"]));
  // The length holds as many sample frames per block as the first block.
  int64_t decoded = DecodedSamples(path, sound.channels);
  // The tolerance is the average block rounded up: 1000 samples in 3 blocks give (1000 + 2) / 3 =
  // 334. PCM gets 0 and has to match exactly.
  int64_t block = tag == 1 ? 0 : (decoded + Int(a["nb_frames"]) - 1) / Int(a["nb_frames"]);
  EXPECT_LE(std::abs(au.samples - decoded), block) << "decoded " << decoded;
  EXPECT_NEAR(au.duration, double(decoded) / Int(a["sample_rate"]), double(block) / Int(a["sample_rate"]) + 1e-9);
}

// Renames every chunk of that id, so that readers skip it.
std::string WithoutChunks(const std::string& path, const char* id, const std::string& out) {
  std::vector<uint8_t> bytes = test::ReadFile(path);
  // Overwrites just the four letters of the id, so sizes and offsets stay right. The scan goes
  // byte by byte and would also hit the same letters inside frame data.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], id, 4) == 0) std::memcpy(&bytes[i], "JUNK", 4);
  test::WriteFile(out, bytes);
  return out;
}

TEST(AviInfo, FilesMadeByFfmpegAsFfprobeSeesThem) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  for (const SoundCase& sound : kSounds) {
    std::string path = FfmpegMovie(dir + "/" + sound.name + ".avi", sound.audio);
    ExpectLikeFfprobe(path, sound);
    // Without the OpenDML index the AVI 1.0 index serves, without both the
    // chunks themselves.
    std::string old = WithoutChunks(path, "indx", dir + "/" + sound.name + "-avi10.avi");
    ExpectLikeFfprobe(old, sound);
    // Starts from old, in which indx is already gone, so this copy has neither index.
    ExpectLikeFfprobe(WithoutChunks(old, "idx1", dir + "/" + sound.name + "-noindex.avi"), sound);
  }
}

TEST(AviInfo, SoundThatCannotBeConvertedIsDropped) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string path = FfmpegMovie(test::TempDir() + "/aac.avi", "-c:a aac");
  QAVIFile avi{};
  // The open itself succeeds. The dropped sound shows as a warning and a null audio stream, while
  // InFormat stays and still tells the format tag.
  ASSERT_EQ(Open(avi, path), 0);
  EXPECT_EQ(WrnCode(), kWrnAviAudio);
  EXPECT_EQ(avi.audio, nullptr);
  ASSERT_NE(avi.sl.InFormat, nullptr);
  EXPECT_EQ(+avi.sl.InFormat->wFormatTag, 0xFF);
  Close(avi);
  QUniInfo uni;
  ASSERT_TRUE(UniInfo(path, uni));
  EXPECT_EQ(WrnCode(), kWrnAviAudio);
  EXPECT_TRUE(uni.audio.present);
  EXPECT_FALSE(uni.audio.decodable);
  EXPECT_EQ(uni.audio.codecName, "(#255) Unknown audio codec");
  EXPECT_TRUE(uni.video.present);
  // Without sound nothing is dropped and nothing is said.
  ASSERT_EQ(Open(avi, FfmpegMovie(test::TempDir() + "/silent.avi", "-an")), 0);
  // The warning from the aac file must be gone by now, or it would be taken for one about this
  // file.
  EXPECT_EQ(WrnCode(), 0);
  Close(avi);
}

TEST(AviOpen, EmptyMissingAndForeignFiles) {
  std::string dir = test::TempDir();
  test::WriteFile(dir + "/empty.avi", std::string());
  test::WriteFile(dir + "/text.avi", std::string("RIFF, but not really an AVI file at all."));
  // The explicit length of 16 is needed because the literal holds zero bytes, at which the string
  // would otherwise end. It is a RIFF header whose form is WAVE instead of "AVI ".
  test::WriteFile(dir + "/wave.avi", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  struct Case {
    const char* name;
    int32_t code;
  } cases[] = {{"empty.avi", kErrAviOpen}, {"text.avi", kErrAviOpen}, {"wave.avi", kErrAviOpen},
               {"missing.avi", kErrFileOpen}};
  test::Resources before = test::CurrentResources();
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name;
    QAVIFile avi{};
    EXPECT_EQ(Open(avi, path), c.code) << c.name;
    Close(avi);
    // The caller's description stays as it was.
    QFFInfo info{};
    ClearFFInfo(info);
    // Recognisable values, to show that a failed AVIInfo writes nothing to its output.
    info.fileSize = 1234;
    info.video.codecName = "kept";
    EXPECT_EQ(Absorbed([&] { AVIInfo(path, info); }), c.code) << c.name;
    EXPECT_EQ(info.fileSize, 1234);
    EXPECT_EQ(info.video.codecName, "kept");
    QUniInfo uni;
    UniInfo(path, uni);
    EXPECT_FALSE(uni.video.present || uni.audio.present) << c.name;
  }
  EXPECT_EQ(test::CurrentResources(), before);
}

// A little RIFF builder for files no program writes.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Chunk(const char* id, const std::string& data) {
  // The size leaves out the pad byte that brings odd data to an even length: 5 bytes store size 5
  // and take 8 + 5 + 1 = 14.
  std::string out = std::string(id, 4) + U32(uint32_t(data.size())) + data;
  if (data.size() & 1) out += '\0';
  return out;
}
std::string List(const char* id, const char* form, const std::string& data) {
  return std::string(id, 4) + U32(uint32_t(data.size() + 4)) + std::string(form, 4) + data;
}

std::string StreamList(const char* type, const std::string& format, const std::string& more = "") {
  // A stream header of 56 bytes with scale 1 and rate 10, so 10 frames per second. The length
  // field says 2 for every stream, whatever the file really holds.
  std::string strh = std::string(type, 4) + std::string(4, '\0') + std::string(12, '\0') + U32(1) + U32(10) +
                     std::string(4, '\0') + U32(2) + std::string(20, '\0');
  return List("LIST", "strl", Chunk("strh", strh) + Chunk("strf", format) + more);
}

std::string VideoFormat(int32_t height = 8) {
  // 8 pixels of 3 bytes make rows of 24 bytes, and 8 rows make the 192 bytes that the crafted
  // frames have. The height can be replaced to test an absurd one.
  BITMAPINFOHEADER h{40, 8, height, 1, 24, 0, 192, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

std::string SoundFormat() {
  // Mono 16-bit PCM: 2 bytes per sample at 8000 Hz are 16000 bytes a second. The copy takes
  // kWaveFormatBytes rather than sizeof, which may count padding.
  WAVEFORMATEX f{1, 1, 8000, 16000, 2, 16, 0};
  return std::string(reinterpret_cast<const char*>(&f), kWaveFormatBytes);
}

std::string Avi(const std::string& streams, const std::string& movi) {
  // The 24 zero bytes hold the total frame count among others, and no idx1 follows, so frames have
  // to be found through the chunks or an index inside streams.
  std::string avih = std::string(24, '\0') + U32(0xFFFFFFFF) + std::string(28, '\0');  // dwStreams absurd
  return List("RIFF", "AVI ", List("LIST", "hdrl", Chunk("avih", avih) + streams) + List("LIST", "movi", movi));
}

template <class T>
std::string Bytes(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// One frame, and an OpenDML super index that names the same standard index
// of 1000 entries for that frame 200 times over.
std::string RepeatedIndexAvi(const std::string& frame) {
  // Built twice because the index holds file positions. The draft with zeros shows where the
  // chunks land, and as positions have a fixed width, the second build has the same layout.
  auto build = [&](uint64_t ixAt, uint32_t frameAt) {
    AviIndexHeader super{4, 0, kAviIndexOfIndexes, 200, FourCC("00db"), {}};
    std::string indx = Bytes(super);
    // Each entry claims the whole ix00 chunk: 8 bytes of chunk header, 24 of index header and 1000
    // entries of 8 bytes. Together they promise 200000 frames where there is one.
    for (int i = 0; i < 200; ++i) indx += Bytes(AviSuperIndexEntry{ixAt, 8 + 24 + 8000, 1000});
    AviIndexHeader chunks{2, 0, kAviIndexOfChunks, 1000, FourCC("00db"), {}};
    std::string ix = Bytes(chunks);
    for (int i = 0; i < 1000; ++i) ix += Bytes(AviStdIndexEntry{frameAt, 192});
    return Avi(StreamList("vids", VideoFormat(), Chunk("indx", indx)), frame + Chunk("ix00", ix));
  };
  std::string draft = build(0, 0);
  // The 8 skips id and size, since index entries point at a chunk's data.
  size_t frameAt = draft.find(frame) + 8;
  return build(draft.rfind("ix00"), static_cast<uint32_t>(frameAt));
}

TEST(AviOpen, AbsurdStreamCountsAndFormats) {
  std::string dir = test::TempDir();
  std::string frame = Chunk("00db", std::string(192, 'x'));
  std::string sounds;
  for (int i = 0; i < 40; ++i) sounds += StreamList("auds", SoundFormat());
  std::string shortSound = SoundFormat().substr(0, 16);
  // cbSize claims 65535 extra bytes, and none follow.
  WAVEFORMATEX lying{1, 1, 8000, 16000, 2, 16, 0xFFFF};
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
    // Expected from the chunks really present, not from the 2 in the stream header: in "frame past
    // the end" the second chunk claims 0x7FFFFFF0 bytes and is not counted.
    int32_t frames;
    int32_t samples;
  } cases[] = {
      {"video then 40 sounds", Avi(StreamList("vids", VideoFormat()) + sounds, frame + frame), 0, 2, 0},
      {"video after 40 sounds", Avi(sounds + StreamList("vids", VideoFormat()), frame), kErrAviOpen, 0, 0},
      {"video format of 4 bytes", Avi(StreamList("vids", "abcd"), frame), kErrAviOpen, 0, 0},
      {"no frame", Avi(StreamList("vids", VideoFormat()), ""), kErrAviOpen, 0, 0},
      {"frame past the end", Avi(StreamList("vids", VideoFormat()), frame + "00db" + U32(0x7FFFFFF0)), 0, 1, 0},
      {"16-byte sound format",
       Avi(StreamList("vids", VideoFormat()) + StreamList("auds", shortSound), frame + Chunk("01wb", "abcd")), 0, 1,
       2},
      {"extra bytes past the format",
       Avi(StreamList("vids", VideoFormat()) +
               StreamList("auds", std::string(reinterpret_cast<const char*>(&lying), kWaveFormatBytes)),
           frame + Chunk("01wb", "abcd")),
       0, 1, 2},
      {"height of -2^31", Avi(StreamList("vids", VideoFormat(INT32_MIN)), frame), 0, 1, 0},
      // More samples than the file could hold: the chunks serve instead.
      {"one standard index named 200 times", RepeatedIndexAvi(frame), 0, 1, 0},
  };
  test::Resources before = test::CurrentResources();
  for (const Case& c : cases) {
    std::string path = dir + "/crafted.avi";
    test::WriteFile(path, c.file);
    QAVIFile avi{};
    EXPECT_EQ(Open(avi, path), c.code) << c.name;
    EXPECT_EQ(avi.frames, c.frames) << c.name;
    if (avi.sl.InFormat) {
      // The reader has to reduce cbSize to what is there, which is nothing in each of these files.
      EXPECT_EQ(+avi.sl.InFormat->cbSize, 0) << c.name;
      EXPECT_EQ(avi.sl.length, c.samples) << c.name;  // four bytes are two 16-bit samples
    }
    if (c.samples > 0) {
      // A buffer of negative room holds no sample.
      ASSERT_NE(avi.audio, nullptr) << c.name;
      uint8_t buffer[4] = {};
      EXPECT_EQ(AVIStreamRead(avi.audio, 0, 1, buffer, -1, nullptr, nullptr), kAviErrBufferTooSmall) << c.name;
    }
    Close(avi);
    // Checked in the loop, so that a leak is reported under the case that caused it.
    EXPECT_EQ(test::CurrentResources(), before) << c.name;
  }
}

// A movie of count grey 40 x 30 full frames, written by us with that
// extent limit; its bytes.
std::vector<uint8_t> FullFramesMovie(const std::string& path, int count, int64_t extentLimit = int64_t{1} << 30) {
  // The limit is set for the writer as a whole, not for one movie, so it is put back at the end.
  AVIFileSetExtentLimit(extentLimit);
  WriterPresets presets;
  // DIB frames are uncompressed: 40 x 3 = 120 bytes a row, already a multiple of 4, times 30 rows
  // gives 3600 bytes a frame.
  presets.aviCodec = static_cast<int32_t>(FourCC("DIB "));
  QMovie movie{};
  Qimg img{};
  double fps = 15;
  EXPECT_EQ(Absorbed([&] {
              MviCreate(movie, path, fps, count, presets);
              ImgAlloc(img, 40, 30, 24);
              std::memset(img.data, 0x55, static_cast<size_t>(img.size));
              for (int i = 0; i < count; ++i) MviImgSave(movie, img);
              MviClose(movie);
            }),
            0);
  ImgFree(img);
  AVIFileSetExtentLimit(int64_t{1} << 30);
  return test::ReadFile(path);
}

// Overwrites the 32-bit field at offset from the first occurrence of id.
void Patch(std::vector<uint8_t>& bytes, const char* id, long offset, uint32_t value) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // Only the first match is changed, and an id that does not occur leaves the bytes as they are.
    if (std::memcmp(&bytes[i], id, 4) != 0) continue;
    long at = long(i) + offset;
    if (at >= 0 && size_t(at) + 4 <= bytes.size()) std::memcpy(&bytes[size_t(at)], &value, 4);
    return;
  }
}

// Lying sizes, truncation anywhere and damaged headers: the open fails with
// 8005 or succeeds with what the file holds, and releases all it took.
TEST(AviOpen, DamagedFilesFailCleanly) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  std::vector<std::vector<uint8_t>> bases = {
      test::ReadFile(FfmpegMovie(dir + "/base.avi", "-c:a adpcm_ms -ac 1 -ar 22050", 0.5))};
  // Six frames of 3600 bytes come to 21600, more than the limit of 20000, so the movie has to go
  // on in a further extent.
  bases.push_back(FullFramesMovie(dir + "/ours.avi", 6, 20000));
  std::vector<std::vector<uint8_t>> variants;
  for (const auto& base : bases) {
    // The step is above a 97th of the size, which gives at most 97 cuts, starting with an empty
    // file.
    for (size_t cut = 0; cut < base.size(); cut += base.size() / 97 + 1)
      variants.emplace_back(base.begin(), base.begin() + long(cut));
    // Offsets count from the chunk id, or from the form type of a list.
    struct Lie {
      const char* id;
      long offset;
      uint32_t value;
    } lies[] = {{"RIFF", 4, 0xFFFFFFF0}, {"RIFF", 4, 0},           {"hdrl", -4, 0xFFFFFFF0},
                {"strf", 4, 0xFFFFFFF0}, {"strf", 4, 2},           {"movi", -4, 0xFFFFFFF0},
                {"idx1", 4, 0xFFFFFFF0}, {"indx", 12, 0xFFFFFFFF}, {"indx", 32, 0xFFFFFFF0},
                {"ix00", 12, 0xFFFFFFFF}, {"ix00", 20, 0xFFFFFFF0}, {"strh", 4, 0xFFFFFFF0},
                {"strh", 28, 0},         {"auds", 44, 0xFFFFFFFF}, {"auds", 44, 0},
                {"AVIX", -4, 0xFFFFFFF0}};
    for (const Lie& lie : lies) {
      variants.push_back(base);
      Patch(variants.back(), lie.id, lie.offset, lie.value);
    }
    // The fixed seed makes the same variants from the same base files, so a failing variant can be
    // reproduced by its number.
    std::mt19937 random(42);
    for (int i = 0; i < 150; ++i) {
      variants.push_back(base);
      auto& v = variants.back();
      // Stays within the first 6000 bytes, where the headers lie, so that the damage hits
      // structure more than pixels.
      for (int k = 0; k < 4; ++k) v[random() % std::min<size_t>(v.size(), 6000)] = static_cast<uint8_t>(random());
    }
  }
  test::Resources before = test::CurrentResources();
  std::string path = dir + "/damaged.avi";
  for (size_t i = 0; i < variants.size(); ++i) {
    test::WriteFile(path, variants[i]);
    QAVIFile avi{};
    int32_t code = Open(avi, path);
    EXPECT_TRUE(code == 0 || code == kErrAviOpen || code == kErrAudioConvAcm) << "variant " << i << ": " << code;
    if (code == 0) EXPECT_GT(avi.frames, 0);
    Close(avi);
    // ASSERT stops at the first leak, as every later comparison with before would fail for the
    // same reason.
    ASSERT_EQ(test::CurrentResources(), before) << "variant " << i;
  }
}

// A movie cut in the middle of a frame has lost its index: the reader
// counts the frames that are whole.
TEST(AviOpen, CutMovieKeepsItsWholeFrames) {
  std::string dir = test::TempDir();
  std::vector<uint8_t> bytes = FullFramesMovie(dir + "/five.avi", 5);
  // The fourth frame's chunk starts three frames after the first.
  const uint8_t head[8] = {'0', '0', 'd', 'b', 0x10, 0x0E, 0, 0};  // 3600 bytes
  // Searches for id and size together, because 00db alone could also occur in an index header
  // before the frames.
  size_t first = size_t(std::search(bytes.begin(), bytes.end(), head, head + 8) - bytes.begin());
  // Keeps three chunks of 3608 bytes and 100 bytes of the fourth: its 8-byte header and 92 bytes
  // of pixels.
  bytes.resize(first + 3 * (8 + 3600) + 100);
  test::WriteFile(dir + "/cut.avi", bytes);
  QAVIFile avi{};
  ASSERT_EQ(Open(avi, dir + "/cut.avi"), 0);
  EXPECT_EQ(avi.frames, 3);
  EXPECT_EQ(avi.width, 40);
  EXPECT_EQ(avi.height, 30);
  EXPECT_DOUBLE_EQ(avi.fps, 15.0);
  Close(avi);
}

// Descriptions of several files on threads at once are those made one
// after the other: each open file is a reader of its own.
TEST(AviInfo, FilesDescribedOnThreadsAtOnce) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  const char* audios[] = {"-an", "-c:a pcm_s16le", "-c:a adpcm_ms -ac 1", "-c:a pcm_u8 -ac 2"};
  std::vector<std::string> paths;
  for (const char* audio : audios)
    paths.push_back(FfmpegMovie(dir + "/t" + std::to_string(paths.size()) + ".avi", audio, 0.5));
  paths.push_back(WithoutChunks(paths[1], "indx", dir + "/t-avi10.avi"));
  auto describe = [](const std::string& path, QFFInfo& info, int32_t& code) {
    // Cleared each time, so the results of an earlier round cannot pass for those of this one.
    ClearFFInfo(info);
    code = Absorbed([&] { AVIInfo(path, info); });
  };
  auto same = [](const QFFInfo& a, const QFFInfo& b) {
    return a.fileSize == b.fileSize && a.video.frames == b.video.frames &&
           a.video.width == b.video.width && a.video.codecName == b.video.codecName &&
           a.audio.samples == b.audio.samples && a.audio.decodable == b.audio.decodable &&
           a.audio.codecName == b.audio.codecName &&
           a.audio.pcmFormat.nSamplesPerSec == b.audio.pcmFormat.nSamplesPerSec;
  };
  const size_t n = paths.size();
  std::vector<QFFInfo> one(n), many(n);
  std::vector<int32_t> oneCode(n), manyCode(n);
  for (size_t i = 0; i < n; ++i) describe(paths[i], one[i], oneCode[i]);
  std::vector<std::thread> threads;
  for (int round = 0; round < 3; ++round) {
    threads.clear();
    // Each thread writes only its own elements of many and manyCode, and they are read after the
    // joins, so no lock is needed.
    for (size_t i = 0; i < n; ++i)
      threads.emplace_back([&, i] { describe(paths[i], many[i], manyCode[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(oneCode[i], 0) << paths[i];
      EXPECT_EQ(manyCode[i], 0) << paths[i];
      // Two empty descriptions would also be equal, so the baseline has to show frames.
      EXPECT_GT(one[i].video.frames, 0) << paths[i];
      EXPECT_TRUE(same(one[i], many[i])) << paths[i] << " round " << round;
    }
  }
}

#ifdef KIV_FAULT_INJECTION
// Every allocation and every file open of a description can fail: the
// description fails with that failure or drops the sound, and leaves
// nothing behind.
TEST(AviInfo, EveryAllocationCanFail) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string path = FfmpegMovie(test::TempDir() + "/faults.avi", "-c:a adpcm_ms -ac 1 -ar 22050", 0.5);
  test::Resources before = test::CurrentResources();
  // First the n-th file open is made to fail, then the n-th allocation.
  for (int memory : {0, 1}) {
    for (int n = 1;; ++n) {
      FaultArm(memory ? n : 0, memory ? 0 : n);
      QFFInfo info{};
      ClearFFInfo(info);
      int32_t code = Absorbed([&] { AVIInfo(path, info); });
      int calls = memory ? FaultMemAllocCalls() : FaultFOpenCalls();
      FaultArm(0, 0);
      EXPECT_EQ(test::CurrentResources(), before) << "failure " << n;
      // Fewer calls than n mean that nothing failed in this run. With 3 file opens, n = 1, 2 and 3
      // fail in turn, and n = 4 counts 3 calls, must succeed in full and ends the loop.
      if (calls < n) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(info.audio.decodable);
        break;
      }
      EXPECT_TRUE(code == kErrMemAlloc || code == kErrFileOpen || code == kErrAviOpen || code == 0)
          << "failure " << n << ": " << code;
    }
  }
}
#endif

}  // namespace
}  // namespace kiv
