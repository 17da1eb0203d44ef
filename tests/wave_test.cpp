// Wave formats, sound conversion against what ffmpeg converts, and WAV
// file information: chunk walking over crafted files and files ffmpeg
// made, and files that are damaged.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "formats/file_info.h"
#include "formats/sound/wav_info.h"
#include "formats/sound/wave_convert.h"
#include "platform/vfw_records.h"
#include "runtime/memory.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Quote;

// Block size and byte rate start at 0 and are filled in by WaveFormatComplete: Pcm(2, 44100, 16)
// comes out with 4 and 176400. The result of that call is not looked at, so channels, rate and
// bits must all be nonzero.
WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f{kWaveFormatPcm, channels, rate, 0, 0, bits, 0};
  WaveFormatComplete(f);
  return f;
}

TEST(WaveFormat, CompleteAndDiffers) {
  WAVEFORMATEX f{1, 2, 44100, 0, 0, 16, 0};
  ASSERT_TRUE(WaveFormatComplete(f));
  // The unary plus makes a temporary value of the field, so the macro binds its reference to that
  // and not to the struct's member.
  EXPECT_EQ(+f.nBlockAlign, 4);
  EXPECT_EQ(+f.nAvgBytesPerSec, 176400u);
  // Each format has one zero, in turn the channels, the rate and the bits. The 7 and 9 stand in
  // the two derived fields, where a half-done completion would overwrite them.
  for (WAVEFORMATEX bad : {WAVEFORMATEX{1, 0, 44100, 7, 9, 16, 0}, WAVEFORMATEX{1, 2, 0, 7, 9, 16, 0},
                           WAVEFORMATEX{1, 2, 44100, 7, 9, 0, 0}}) {
    WAVEFORMATEX before = bad;
    EXPECT_FALSE(WaveFormatComplete(bad));
    // A refused format must come back byte for byte, so the caller still has what it passed in.
    EXPECT_EQ(std::memcmp(&before, &bad, sizeof bad), 0);
  }
  WAVEFORMATEX a = Pcm(1, 22050, 8), b = a;
  // A different count of extra bytes alone is no difference; a rate that is off by one is.
  b.cbSize = 22;
  EXPECT_FALSE(WaveFormatDiffers(a, b));
  b.nSamplesPerSec = 22051;
  EXPECT_TRUE(WaveFormatDiffers(a, b));
}

// Stored formats of every length: the record field by field, its extra
// bytes apart and cut to what is stored, and written back as they came.
TEST(WaveFormat, ParsedFromTheStoredBytes) {
  // An 18-byte record followed by two extra bytes. The checks below give the values its fields
  // must parse to.
  const std::vector<uint8_t> ima = {0x11, 0x00, 0x02, 0x00, 0x40, 0x1F, 0x00, 0x00, 0xD7, 0x0F, 0x00, 0x00,
                                    0x00, 0x02, 0x04, 0x00, 0x02, 0x00, 0xF9, 0x01};
  // Cutting the bytes at several lengths tests each boundary. At 19 one of the two announced extra
  // bytes is left, so cbSize must drop from 2 to 1. At 6 the record ends in the middle of the
  // rate, whose missing upper half has to count as zero for 8000 to come out.
  struct Case {
    const char* name;
    size_t bytes;  // of ima
    uint16_t cbSize;
    size_t extra;
  } cases[] = {
      {"whole", 20, 2, 2},
      {"extra bytes cut", 19, 1, 1},
      {"no extra bytes", 18, 0, 0},
      {"16-byte record", 16, 0, 0},
      {"shorter still", 6, 0, 0},
  };
  for (const Case& c : cases) {
    WaveFormat f = ParseWaveFormat(std::span(ima).first(c.bytes), kErrWavOpen);
    EXPECT_EQ(f.wFormatTag, 0x11) << c.name;
    EXPECT_EQ(f.nChannels, 2) << c.name;
    EXPECT_EQ(f.nSamplesPerSec, 8000u) << c.name;
    // Below 16 bytes these three fields are not stored in full, so nothing is asked of them.
    if (c.bytes >= 16) {
      EXPECT_EQ(f.nAvgBytesPerSec, 4055u) << c.name;
      EXPECT_EQ(f.nBlockAlign, 512) << c.name;
      EXPECT_EQ(f.wBitsPerSample, 4) << c.name;
    }
    EXPECT_EQ(f.cbSize, c.cbSize) << c.name;
    EXPECT_EQ(f.extra.size(), c.extra) << c.name;
    // A record shorter than the fixed part cannot be written back at its old length, so the round
    // trip starts at kWaveFormatBytes.
    if (c.bytes >= kWaveFormatBytes) {
      ByteWriter w;
      WriteWaveFormat(w, f);
      std::vector<uint8_t> expected(ima.begin(), ima.begin() + long(c.bytes));
      // Byte 16 is the low byte of the stored extra count. The writer puts out the corrected
      // count, so for the 19-byte case a 1 is expected where the input had 2.
      expected[16] = static_cast<uint8_t>(c.cbSize);
      EXPECT_EQ(w.bytes(), expected) << c.name;
    }
  }
}

TEST(WaveConvert, EqualFormatsAreCopied) {
  WAVEFORMATEX f = Pcm(1, 22050, 8);
  std::vector<uint8_t> in(1000), out(1000, 0);
  // Multiples of 7 modulo 256 repeat only after 256 bytes, so a copy shifted by a few bytes would
  // not compare equal.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  // Starting at -1 shows that the call really sets the count, also when it sets it to 0.
  int32_t used = -1;
  // The arguments are source, destination, source bytes, target format, source format, bytes
  // written and room in the destination. Absorbed hands back the error code the call ended with, 0
  // for none.
  EXPECT_EQ(Absorbed([&] { WaveConvert(in.data(), out.data(), 1000, f, WaveFormat(f), used, 1000); }), 0);
  EXPECT_EQ(used, 1000);
  EXPECT_EQ(in, out);
  // One byte too little room is an error and not a shortened copy.
  EXPECT_EQ(Absorbed([&] { WaveConvert(in.data(), out.data(), 1000, f, WaveFormat(f), used, 999); }), kErrAudioConvWave);
  // Nothing to convert, or no room: a quiet end.
  EXPECT_EQ(Absorbed([&] { WaveConvert(in.data(), out.data(), 0, f, WaveFormat(f), used, 1000); }), 0);
  EXPECT_EQ(used, 0);
  // Here the formats differ, so a conversion would be due, but room of 0 ends it with code 0 while
  // the room of 999 above is an error.
  EXPECT_EQ(Absorbed([&] { WaveConvert(in.data(), out.data(), 10, Pcm(2, 44100, 16), WaveFormat(f), used, 0); }), 0);
  EXPECT_EQ(used, 0);
}

// The string may hold zero bytes, as raw sound from a program's output does; copying by iterators
// keeps them.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The "fmt " and "data" chunks of a WAV file ffmpeg wrote.
struct WavParts {
  std::vector<uint8_t> format;  // with its extra bytes
  std::vector<uint8_t> data;
};

// Walks the chunks in file order and keeps the bodies of the two it knows; if an id comes twice,
// the later chunk wins. The RIFF header itself is not checked.
WavParts ReadWav(const std::string& path) {
  std::vector<uint8_t> file = test::ReadFile(path);
  WavParts parts;
  // The first chunk starts after 12 bytes: "RIFF", the size and "WAVE". The loop goes on only
  // while a whole 8-byte chunk header is left, which the reads of id and size rely on.
  for (size_t pos = 12; pos + 8 <= file.size();) {
    uint32_t size;
    std::memcpy(&size, &file[pos + 4], 4);
    // A size field that reaches past the end is cut to the bytes there are; otherwise the iterator
    // range below would leave the file.
    size = static_cast<uint32_t>(std::min<size_t>(size, file.size() - pos - 8));
    std::vector<uint8_t> body(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + size));
    if (std::memcmp(&file[pos], "fmt ", 4) == 0) parts.format = body;
    if (std::memcmp(&file[pos], "data", 4) == 0) parts.data = body;
    // Chunks start at even offsets: a body of 3 bytes moves the position by 8 + 3 + 1 = 12.
    pos += 8 + size + (size & 1);
  }
  return parts;
}

// ffmpeg's conversion of a file to raw PCM.
std::vector<uint8_t> FfmpegPcm(const std::string& input, const std::string& output) {
  // The input text brings its own options, so it can be a file with -i or a generated source. The
  // final dash sends the samples to standard output, where RunOutput collects them.
  return Bytes(test::RunOutput("ffmpeg -v error " + input + " " + output + " -"));
}

// The largest difference of two 16-bit sample streams, over the shorter.
int MaxDifference16(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  // A trailing odd byte is left out. An empty stream gives 0, the same as a perfect match, so
  // callers have to check the length separately.
  for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
    // The low byte comes first, and the cast restores the sign: FF FF is 65535 as an int and -1 as
    // a sample. The subtraction is done in int and cannot overflow.
    int x = int16_t(a[i] | a[i + 1] << 8), y = int16_t(b[i] | b[i + 1] << 8);
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

TEST(WaveConvert, ThroughTheSuggestedPcmFormat) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.5";
  ASSERT_EQ(test::Run("ffmpeg -v error -y " + sine + " -c:a adpcm_ms " + Quote(dir + "/ms.wav")), 0);
  WavParts ms = ReadWav(dir + "/ms.wav");
  const WaveFormat source = ParseWaveFormat(ms.format, kErrWavOpen);
  // Tag 2 is Microsoft ADPCM. With another tag the cases below would not go through the decoder
  // they are meant for.
  ASSERT_EQ(source.wFormatTag, 2);
  struct Case {
    const char* what;
    WAVEFORMATEX target;
    std::string ffmpegOutput;
    // Says whether the output can be read as 16-bit samples; the 8-bit case is compared by its
    // length alone.
    bool bytes16;
  } cases[] = {
      // The suggestion itself: one step.
      {"16-bit", Pcm(1, 22050, 16), "-f s16le", true},
      // Another rate and depth: through the suggested 16-bit format.
      {"8-bit 11025", Pcm(1, 11025, 8), "-f u8 -ar 11025", false},
      {"stereo 44100", Pcm(2, 44100, 16), "-f s16le -ar 44100 -ac 2", true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected = FfmpegPcm("-i " + Quote(dir + "/ms.wav"), c.ffmpegOutput);
    // The spare 8192 bytes let a result somewhat longer than ffmpeg's fit, so that a difference in
    // length shows up in the check below and not as a lack of room.
    std::vector<uint8_t> out(expected.size() + 8192);
    int32_t used = 0;
    ASSERT_EQ(Absorbed([&] {
                WaveConvert(ms.data.data(), out.data(), int32_t(ms.data.size()), c.target, source, used,
                            int32_t(out.size()));
              }),
              0)
        << c.what;
    // What lies behind the bytes written is unused room and must not enter the comparisons.
    out.resize(size_t(used));
    // Resamplers may differ by their filter delay; the length agrees to a
    // few samples.
    EXPECT_NEAR(double(out.size()), double(expected.size()), 64.0 * c.target.nBlockAlign) << c.what;
    // At the source's own rate nothing is resampled, so the bytes must be equal. After resampling,
    // 2000 of the 32768 steps of a 16-bit sample are allowed, and a length within 64 blocks, which
    // is 256 bytes for 16-bit stereo.
    if (c.target.nSamplesPerSec == 22050)
      EXPECT_EQ(out, expected) << c.what;
    else if (c.bytes16)
      EXPECT_LE(MaxDifference16(out, expected), 2000) << c.what;
  }
  // PCM to PCM needs no decoder: the suggested format is the source.
  std::vector<uint8_t> pcm = FfmpegPcm(sine, "-f s16le");
  // Twice what is needed, as each 16-bit sample becomes one byte.
  std::vector<uint8_t> out(pcm.size());
  int32_t used = 0;
  ASSERT_EQ(Absorbed([&] {
              WaveConvert(pcm.data(), out.data(), int32_t(pcm.size()), Pcm(1, 22050, 8), WaveFormat(Pcm(1, 22050, 16)), used,
                          int32_t(out.size()));
            }),
            0);
  out.resize(size_t(used));
  EXPECT_EQ(out, FfmpegPcm(sine, "-f u8"));
  // A format no decoder knows has no PCM suggestion; bytes that do not
  // decode fail in the converter.
  WAVEFORMATEX unknown{0x1234, 1, 8000, 8000, 1, 8, 0};
  // The out buffer was cut to half the size of pcm above, about 11025 bytes for half a second,
  // which still covers the 100 bytes named here.
  EXPECT_EQ(Absorbed([&] { WaveConvert(pcm.data(), out.data(), 100, Pcm(1, 8000, 16), WaveFormat(unknown), used, 100); }),
            kErrAudioConvWave);
  // Tag 0x55 is MP3, so unlike the unknown tag this format does have a decoder, and the failure
  // has to come from the data.
  WAVEFORMATEX mp3{0x55, 1, 22050, 4000, 1, 0, 0};
  // An MP3 frame begins with a sync byte of FF, and a run of 5A holds none.
  std::vector<uint8_t> noise(4000, 0x5A);
  EXPECT_EQ(Absorbed([&] {
              WaveConvert(noise.data(), out.data(), 4000, Pcm(1, 22050, 16), WaveFormat(mp3), used, int32_t(out.size()));
            }),
            kErrAudioConvAcm);
}

// RIFF chunks for crafted WAV files.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The size is passed apart from the data so that a case can announce more bytes than it stores.
// The padding byte follows the real length and is not counted in the size field.
std::string Chunk(const char* id, const std::string& data, uint32_t size) {
  std::string out = std::string(id, 4) + U32(size) + data;
  if (data.size() & 1) out += '\0';
  return out;
}
std::string Chunk(const char* id, const std::string& data) { return Chunk(id, data, uint32_t(data.size())); }
// The RIFF size also counts the four letters of the form type, hence the 4.
std::string Riff(const char* form, const std::string& data) { return "RIFF" + U32(uint32_t(data.size() + 4)) + form + data; }
// The 18 stored bytes of f.
std::string Stored(const WAVEFORMATEX& f) {
  ByteWriter w;
  // This is the writer that the WaveFormat test above checks against stored bytes.
  WriteWaveFormat(w, f);
  return std::string(w.bytes().begin(), w.bytes().end());
}
// The values go in as given, without WaveFormatComplete, so a case can store 0 channels or a block
// size of 0. The 18 stored bytes are cut to size: 16 leaves out cbSize, and 10 makes a chunk too
// short to use.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, size_t size = 16) {
  WAVEFORMATEX f{tag, channels, rate, rate * align, align, bits, 0};
  return Chunk("fmt ", Stored(f).substr(0, size));
}

TEST(WavInfo, ChunkWalking) {
  std::string dir = test::TempDir();
  std::string fmt8 = Fmt(1, 1, 22050, 1, 8);
  std::string data = Chunk("data", std::string(22050, '\x80'));
  // The 14 bytes of the list are INFO, INAM, a size field and the two letters: 4 + 4 + 4 + 2.
  std::string list = "LIST" + U32(14) + "INFOINAM" + U32(2) + "ab";
  // The samples expected are the data bytes present divided by the block size: 400 bytes in blocks
  // of 4 make 100. A data chunk that announces 44100 bytes but holds 1000 counts 1000, whereas
  // another chunk reaching past the end is a read error.
  struct Case {
    const char* name;
    std::string file;
    int32_t code;
    int32_t samples;
  } cases[] = {
      {"8-bit mono", Riff("WAVE", fmt8 + data), 0, 22050},
      {"LIST between fmt and data", Riff("WAVE", fmt8 + list + data), 0, 22050},
      {"odd chunk before data", Riff("WAVE", fmt8 + Chunk("junk", "abc") + data), 0, 22050},
      {"18-byte fmt", Riff("WAVE", Fmt(1, 2, 44100, 4, 16, 18) + Chunk("data", std::string(400, '\0'))), 0, 100},
      {"data past the end", Riff("WAVE", fmt8 + Chunk("data", std::string(1000, 'x'), 44100)), 0, 1000},
      {"chunk past the end", Riff("WAVE", fmt8 + Chunk("big ", "abcd", 0x7FFFFFF0)), kErrWavRead, 0},
      {"no data", Riff("WAVE", fmt8), kErrWavOpen, 0},
      {"no fmt", Riff("WAVE", data), kErrWavOpen, 0},
      {"fmt too short", Riff("WAVE", Fmt(1, 1, 22050, 1, 8, 10) + data), kErrWavOpen, 0},
      {"no block size", Riff("WAVE", Fmt(1, 1, 22050, 0, 8) + data), kErrWavOpen, 0},
      {"no channels", Riff("WAVE", Fmt(1, 0, 22050, 1, 8) + data), kErrWavOpen, 0},
      {"unknown tag", Riff("WAVE", Fmt(0x1234, 1, 22050, 1, 8) + data), kErrWavOpen, 0},
      {"not WAVE", Riff("AVI ", fmt8 + data), kErrWavOpen, 0},
      {"not RIFF", "RIFX" + Riff("WAVE", fmt8 + data).substr(4), kErrWavOpen, 0},
      {"empty", "", kErrWavOpen, 0},
  };
  // Taken once before the loop and compared after each file, so a case that fails must give back
  // what it took just like one that succeeds.
  test::Resources before = test::CurrentResources();
  for (const Case& c : cases) {
    std::string path = dir + "/crafted.wav";
    test::WriteFile(path, c.file);
    QFFInfo info{};
    ClearFFInfo(info);
    EXPECT_EQ(Absorbed([&] { WAVInfo(path, info); }), c.code) << c.name;
    EXPECT_EQ(test::CurrentResources(), before) << c.name;
    // After an error the contents of info are not specified by this test.
    if (c.code != 0) continue;
    EXPECT_EQ(info.audio.samples, c.samples) << c.name;
    EXPECT_TRUE(info.audio.present && info.audio.decodable) << c.name;
    // The size is that of the whole file, headers included, not that of the sound data.
    EXPECT_EQ(info.fileSize, int32_t(c.file.size())) << c.name;
    // A PCM file delivers its own format (the 16-byte chunk with no extra
    // bytes).
    EXPECT_EQ(std::memcmp(&info.audio.fileFormat, &info.audio.pcmFormat, 16), 0) << c.name;
    // Checked apart because the comparison above ends at byte 16, where cbSize begins.
    EXPECT_EQ(+info.audio.pcmFormat.cbSize, 0) << c.name;
  }
  // A file that does not exist reports the same code as one that is not a WAV file.
  EXPECT_EQ(Absorbed([&] {
              QFFInfo info{};
              WAVInfo(dir + "/missing.wav", info);
            }),
            kErrWavOpen);
  // The walk matches lists by their form type, and without a flag it
  // walks to the end of the parent.
  std::string listed = dir + "/listed.wav";
  // This uses the second entry of the table, the file with a list, and the sound file further down
  // uses the first. Reordering the table breaks both.
  test::WriteFile(listed, cases[1].file);
  EXPECT_EQ(Absorbed([&] {
              File file;
              HMMIO h = MmioOpen(file, listed);
              MMCKINFO riff{}, info{}, none{};
              // Descending without a parent fills riff, which then bounds the two searches below.
              EXPECT_EQ(MmioDescend(h, &riff, nullptr), 0u);
              // The form type is what to look for; ckid and cksize are filled in by the search.
              info.fccType = FourCC("INFO");
              EXPECT_EQ(FindChunkAndKeepExtras_(h, info, &riff, kMmioFindList), 0);
              EXPECT_EQ(info.ckid, FourCC("LIST"));
              EXPECT_EQ(info.cksize, 14u);
              EXPECT_EQ(FindChunkAndKeepExtras_(h, none, &riff, 0), 0);
              // The RIFF chunk spans the whole file here, so the end of the parent is the end of
              // the file.
              EXPECT_EQ(MmioPos(h), int64_t(cases[1].file.size()));
            }),
            0);
  // Closing a state that holds nothing ends quietly.
  WAVFile empty{};
  EXPECT_EQ(Absorbed([&] { WAVClose(empty); }), 0);
  QUniInfo uni;
  std::string path = dir + "/sound.wav";
  test::WriteFile(path, cases[0].file);
  ASSERT_TRUE(UniInfo(path, uni));
  EXPECT_EQ(uni.kind, kKindSound);
  // 22050 samples at 22050 per second.
  EXPECT_DOUBLE_EQ(uni.audio.duration, 1.0);
}

// The lengths outside "fmt " and "data": "fact" for compressed sound, RF64's
// "ds64"; and the codec each format tag is named by.
TEST(WavInfo, FactRf64AndCodecNames) {
  const std::string dir = test::TempDir();
  const std::string bytes(1000, '\x55');
  std::string mulaw = Fmt(7, 1, 8000, 1, 8);
  // After eight bytes left at zero come the data size and the sample count, each as a low and a
  // high half, and an empty table length: 28 bytes in all.
  std::string ds64 = Chunk("ds64", std::string(8, '\0') + U32(1000) + U32(0) + U32(1000) + U32(0) + U32(0));
  // Announces 5000 data bytes where only 1000 follow, and gives no sample count, so the count has
  // to come from the bytes present.
  std::string ds64Long = Chunk("ds64", std::string(8, '\0') + U32(5000) + U32(0) + U32(0) + U32(0) + U32(0));
  auto rf64 = [](const std::string& chunks) { return "RF64" + U32(0xFFFFFFFF) + "WAVE" + chunks; };
  const std::string open = "data" + U32(0xFFFFFFFF) + bytes;  // RF64's data size lives in ds64
  WAVEFORMATEX ext{0xFFFE, 1, 8000, 32000, 4, 32, 22};
  std::string extensible = Stored(ext);
  // The lengths are given because both literals contain zero bytes, at which a plain C string
  // would end. 2 + 4 + 16 bytes make up the 22 that cbSize announces.
  extensible += std::string("\x20\x00", 2) + U32(4) + std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  // Each block holds one frame, so the data alone gives 1000 samples, or 250 with the 4-byte
  // float. A result of 300 therefore proves that fact was used, and 1000 next to a fact of 5 or
  // FFFFFFFF proves that it was not.
  struct Case {
    const char* name;
    std::string file;
    int32_t samples;
    const char* codec;
  } cases[] = {
      {"PCM ignores fact", Riff("WAVE", Fmt(1, 1, 8000, 1, 8) + Chunk("fact", U32(5)) + Chunk("data", bytes)), 1000, "PCM"},
      {"mu-law counted by fact", Riff("WAVE", mulaw + Chunk("fact", U32(300)) + Chunk("data", bytes)), 300, "\u00b5-law"},
      {"fact after data is not looked for", Riff("WAVE", mulaw + Chunk("data", bytes) + Chunk("fact", U32(300))), 1000, "\u00b5-law"},
      {"fact of RF64 without ds64 count", Riff("WAVE", mulaw + Chunk("fact", U32(0xFFFFFFFF)) + Chunk("data", bytes)), 1000, "\u00b5-law"},
      {"A-law without fact", Riff("WAVE", Fmt(6, 1, 8000, 1, 8) + Chunk("data", bytes)), 1000, "A-law"},
      {"RF64 PCM", rf64(ds64 + Fmt(1, 1, 8000, 1, 8) + open), 1000, "PCM"},
      {"RF64 data size past the end", rf64(ds64Long + Fmt(1, 1, 8000, 1, 8) + open), 1000, "PCM"},
      {"RF64 mu-law counted by ds64", rf64(ds64 + mulaw + Chunk("fact", U32(0xFFFFFFFF)) + open), 1000, "\u00b5-law"},
      {"extensible float", Riff("WAVE", Chunk("fmt ", extensible) + Chunk("data", bytes)), 250, "IEEE float (extensible)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/crafted.wav";
    test::WriteFile(path, c.file);
    QFFInfo info{};
    ClearFFInfo(info);
    ASSERT_EQ(Absorbed([&] { WAVInfo(path, info); }), 0) << c.name;
    EXPECT_EQ(info.audio.samples, c.samples) << c.name;
    EXPECT_EQ(info.audio.codecName, c.codec) << c.name;
  }
}

TEST(WavInfo, FilesMadeByFfmpeg) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  // Integer PCM is delivered at its own depth, 8, 16 or 24 bits; the float file and the compressed
  // ones are expected as 16-bit PCM.
  struct Case {
    const char* name;
    const char* audio;
    int channels;
    int bits;  // of the PCM delivered
  } cases[] = {
      {"u8", "-c:a pcm_u8 -ac 1", 1, 8},
      {"s16", "-c:a pcm_s16le -ac 2", 2, 16},
      {"s24", "-c:a pcm_s24le -ac 2", 2, 24},
      {"float", "-c:a pcm_f32le -ac 1", 1, 16},
      {"msadpcm", "-c:a adpcm_ms -ac 2", 2, 16},
      {"imaadpcm", "-c:a adpcm_ima_wav -ac 1", 1, 16},
      {"alaw", "-c:a pcm_alaw -ar 8000 -ac 1", 1, 16},
      {"mulaw", "-c:a pcm_mulaw -ar 8000 -ac 1", 1, 16},
      {"gsm", "-c:a libgsm_ms -ar 8000 -ac 1", 1, 16},
      {"mp3", "-c:a libmp3lame -ac 2", 2, 16},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name + ".wav";
    ASSERT_EQ(test::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=22050:duration=1 " +
                        std::string(c.audio) + " " + Quote(path)),
              0)
        << c.name;
    QUniInfo uni;
    ASSERT_TRUE(UniInfo(path, uni)) << c.name;
    EXPECT_EQ(uni.type, 12) << c.name;
    EXPECT_EQ(uni.fileSize, int32_t(std::filesystem::file_size(path))) << c.name;
    // The output options leave bare values, one to a line. The sscanf below depends on their
    // order: tag, rate, channels.
    std::string probe = test::RunOutput("ffprobe -v error -show_entries stream=codec_tag,sample_rate,channels "
                                        "-of default=nw=1:nk=1 " + Quote(path));
    int tag = 0, rate = 0, channels = 0;
    std::sscanf(probe.c_str(), "%x %d %d", &tag, &rate, &channels);
    const QFFInfoAudio& a = uni.audio;
    // Extensible formats name their sub-format, as ffprobe does.
    if (a.fileFormat.wFormatTag == 0xFFFE)
      EXPECT_TRUE(tag == 1 || tag == 3) << c.name;
    else
      EXPECT_EQ(+a.fileFormat.wFormatTag, tag) << c.name;
    EXPECT_EQ(+a.pcmFormat.wFormatTag, 1) << c.name;
    EXPECT_EQ(+a.channels, channels) << c.name;
    EXPECT_EQ(+a.rate, rate) << c.name;
    EXPECT_EQ(+a.bits, c.bits) << c.name;
    // Sample frames as ffmpeg decodes them, to a block.
    int64_t decoded = int64_t(test::RunOutput("ffmpeg -v error -i " + Quote(path) + " -f s16le -").size()) /
                      (2 * channels);
    // The forced s16le output has two bytes per sample, so dividing by 2 * channels gives frames
    // whatever the file's own depth. Files tagged plain PCM must match exactly; the others may be
    // off by up to 2048 frames, since codecs work in blocks.
    int block = a.fileFormat.wFormatTag == 1 ? 0 : 2048;
    EXPECT_TRUE(a.present && a.decodable) << c.name;
    EXPECT_LE(std::abs(a.samples - decoded), block) << c.name << ": decoded " << decoded;
  }
}

}  // namespace
}  // namespace kiv
