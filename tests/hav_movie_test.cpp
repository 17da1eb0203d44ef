// HAV movies: file layout, round trips through the writer and the frame
// reader, file information, and damaged or lying files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "formats/file_info.h"
#include "kiv131.h"
#include "formats/format_ids.h"
#include "formats/movie.h"
#include "formats/hav/hav_reader.h"
#include "formats/hav/hav_writer.h"
#include "formats/sound/sound_source.h"
#include "runtime/fault_injection.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
#include "support/palette_movies.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Absorbed;

// A frame held by value, detached from any Qimg, so it can outlive the image it came from and be
// compared long after that image is freed.
struct Frame {
  int32_t width = 0, height = 0, bits = 0;
  Bytes pixels;
  uint8_t palette[256][3] = {};
  // The palette counts for 8-bit frames alone. In the other depths pixels carry their own colour,
  // so two frames with different palettes are still equal there.
  bool operator==(const Frame& o) const {
    return width == o.width && height == o.height && bits == o.bits && pixels == o.pixels &&
           (bits != 8 || std::memcmp(palette, o.palette, sizeof palette) == 0);
  }
};

// A picture that moves with t: a flat sky, a textured ramp below it and a
// box travelling right; palette `tone` shifts the 8-bit colours.
Frame Pattern(int32_t w, int32_t h, int32_t bits, int32_t t, int tone = 0) {
  // Rows are packed without padding and the depth rounds up to whole bytes: 8, 16 and 24 bits give
  // 1, 2 and 3 bytes a pixel, so 40 x 30 at 24 bits takes 3600 bytes.
  Frame f{w, h, bits, Bytes(static_cast<size_t>(w) * h * ((bits + 7) / 8))};
  // Every entry wraps modulo 256. The tone moves components 0 and 2 and leaves 1 alone, and no
  // pixel value below depends on it, so a new tone changes an 8-bit frame through its palette only
  // and leaves a 16- or 24-bit frame's pixels as they were.
  for (int i = 0; i < 256; ++i) {
    f.palette[i][0] = static_cast<uint8_t>(i + tone);
    f.palette[i][1] = static_cast<uint8_t>(255 - i);
    f.palette[i][2] = static_cast<uint8_t>(i * 7 + tone);
  }
  uint8_t* p = f.pixels.data();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The box is 6 x 6, moves two pixels a frame and wraps at the width; near the right edge it
      // is cut off. With w = 40, h = 30 and t = 27 its left edge is 54 % 40 = 14, so it covers
      // columns 14 to 19 and rows 10 to 15.
      const bool box = x >= 2 * t % w && x < 2 * t % w + 6 && y >= h / 3 && y < h / 3 + 6;
      // The ramp stays at or below 199 + 3 = 202, which keeps it apart from the box at 250. For x
      // = 10, y = 20 in a 30-row frame it gives 70 + ((10 ^ 20) & 3) = 72. At 8 bits v / 4 is at
      // most 62, so just the low palette entries are used.
      const int v = box ? 250 : y < h / 2 ? 40 : (x * 3 + y * 2) % 200 + ((x ^ y) & 3);
      if (bits == 8) {
        *p++ = static_cast<uint8_t>(v / 4);
      } else if (bits == 16) {
        // Packed as 5-6-5 bits and stored low byte first. The mask of 63 is needed because v + y
        // can pass 255: v = 250 and y = 10 give 260 >> 2 = 65, which wraps to 1, and the word is
        // 0xF820, stored as 20 F8.
        const unsigned word = (v >> 3) << 11 | ((v + y) >> 2 & 63) << 5 | (255 - v) >> 3;
        *p++ = static_cast<uint8_t>(word), *p++ = static_cast<uint8_t>(word >> 8);
      } else {
        *p++ = static_cast<uint8_t>(v), *p++ = static_cast<uint8_t>(v + x),
        *p++ = static_cast<uint8_t>(255 - v);
      }
    }
  }
  return f;
}

// Takes size and palette (tone 0) from Pattern and overwrites the pixels. The C++ standard fixes
// the output of mt19937, so a seed gives the same frame everywhere, which the pinned checksums
// rely on. The tests use such a frame for data that does not compress and must be stored raw.
Frame Noise(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  Frame f = Pattern(w, h, bits, 0);
  std::mt19937 rng(seed);
  for (uint8_t& b : f.pixels) b = static_cast<uint8_t>(rng());
  return f;
}

// Hands a frame to a writer through a Qimg, as the driver does.
template <class SaveFn>
void SaveFrame(const Frame& f, SaveFn save) {
  // The copy counts on ImgAlloc laying out rows without padding, as Pattern does. The image is
  // freed as soon as save returns, so a writer that goes on compressing afterwards must by then
  // have its own copy of the pixels.
  Qimg img{};
  ImgAlloc(img, f.width, f.height, f.bits);
  std::memcpy(img.data, f.pixels.data(), f.pixels.size());
  std::memcpy(img.palette, f.palette, sizeof img.palette);
  save(img);
  ImgFree(img);
}

// Runs the whole sequence of create, one save per frame and close through the movie layer rather
// than through HavWriter itself. The result is 0 on success, otherwise the absorbed error code.
// The number of frames is announced at creation, before the first one is saved.
int32_t WriteMovie(const std::string& path, const std::vector<Frame>& frames, int32_t codec,
                   int32_t threads = 1) {
  return Absorbed([&] {
    WriterPresets presets{};
    presets.havCodec = codec;
    presets.threads = threads;
    QMovie movie{};
    double fps = 25.0;
    MviCreate(movie, path, fps, static_cast<int32_t>(frames.size()), presets);
    for (const Frame& f : frames) SaveFrame(f, [&](Qimg& img) { MviImgSave(movie, img); });
    MviClose(movie);
  });
}

// Reads every frame back; the code the reader ended with.
int32_t ReadMovie(const std::string& path, std::vector<Frame>& frames, int32_t count = -1) {
  // Cleared first, so that a file that fails to open leaves no frames of an earlier call behind.
  frames.clear();
  HAVReader reader;
  int32_t code = Absorbed([&] { HAVReadOpen(reader, path); });
  if (code) return code;
  // A negative count stands for as many frames as the header declares. In a damaged file that
  // number may be a lie, and the loop below then ends at the first frame the reader refuses.
  if (count < 0) count = reader.header().frameCount;
  code = Absorbed([&] {
    for (int32_t n = 0; n < count; ++n) {
      Qimg img{};
      HAVReadFrame(reader, n, img);
      // Deep copy of the pixels, taken because the image is freed at the end of this round.
      Frame f{img.width, img.height, img.bitsPerPixel, Bytes(img.data, img.data + img.size)};
      std::memcpy(f.palette, img.palette, sizeof f.palette);
      frames.push_back(f);
      ImgFree(img);
    }
  });
  // Closing has its own Absorbed call so that it also runs after a frame has failed. Its code is
  // dropped, and the caller sees the error of the frame reading.
  Absorbed([&] { HAVReadClose(reader); });
  return code;
}

// Copies through memcpy because offsets in the file need not be aligned. The value is taken in the
// machine's own byte order, so these tests expect a little-endian host. There is no range check:
// at + 4 must not pass the end of b.
uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Overwrites four bytes in place and never grows the vector; the counterpart of U32, with the same
// precondition on the offset.
void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Frame n's record read straight from the documented layout.
struct Record {
  // The first three come from the frame's index entry, the others from the record itself. Keeping
  // both sides lets a test compare them: indexed may be smaller than size, and counted smaller
  // than strips, when strip data is too large for the index.
  uint32_t offset, indexed, flags, chunks, size, strips, counted;
  std::vector<HAVStripInfo> strip;
};

// Walks from the index to the strips of frame n. It checks no offset against the file size, so it
// suits files the writer has just made, not damaged ones.
Record RecordOf(const Bytes& file, int32_t n) {
  // After the 64-byte header comes a table of 4-byte group offsets, and each group indexes 256
  // frames with 12 bytes apiece. Frame 256 therefore uses the slot at 68 and entry 0 of that
  // group; frame 255 uses the slot at 64 and entry 255.
  const size_t table = U32(file, 64 + 4 * (n >> 8));
  const size_t entry = table + 12 * (n & 255);
  Record r{U32(file, entry), U32(file, entry + 4), U32(file, entry + 8), 0, 0, 0, 0, {}};
  r.chunks = U32(file, r.offset + 8);
  r.size = U32(file, r.offset + 12);
  // A record opens with 16 bytes. If it has two chunks the palette comes first and takes 16 + 256
  // * 3 = 784 bytes, so the image chunk starts 16 or 800 bytes into the record.
  const size_t image = r.offset + 16 + (r.chunks == 2 ? 784 : 0);
  EXPECT_EQ(U32(file, image), 4u);
  r.strips = U32(file, image + 8);
  r.counted = U32(file, image + 12);
  for (size_t k = 0; k < r.strips; ++k) {
    // The strip entries follow the 16-byte image header, 20 bytes each, holding type, entry size,
    // stored size, rows and the compressed flag in that order. The initialiser relies on
    // HAVStripInfo declaring its fields in the same order.
    const size_t at = image + 16 + 20 * k;
    r.strip.push_back({U32(file, at), U32(file, at + 4), U32(file, at + 8), U32(file, at + 12),
                       U32(file, at + 16)});
  }
  return r;
}

// Clears the structure before the query, so fields that HAVInfo does not fill have a defined value
// even after an error. Callers that care whether the query worked pass code; the others judge by
// the fields.
QFFInfo Info(const std::string& path, int32_t* code = nullptr) {
  QFFInfo info;
  ClearFFInfo(info);
  int32_t c = Absorbed([&] { HAVInfo(path, info); });
  if (code) *code = c;
  return info;
}

// Movies whose bytes are pinned: the sha256 of each file as the writer
// wrote it before it became an object of its own. A change here changes
// the files every user gets.
struct PinnedCase {
  const char* name;
  int32_t bits;
  int32_t codec;  // kNotSet: the writer's default (FAST)
  int32_t frames;
  int32_t channels;  // 0: no sound
  const char* sha256;
};

// The order matters: WritersOnTwoThreadsAreIndependent takes entries 1 and 4 by index and expects
// a FAST movie with sound and a BEST-P movie.
const PinnedCase kPinned[] = {
    {"best8", 8, 0, 30, 0, 
     "5fbf3260ff92b0bf849102b3aa30480ba0daed5bfdf73c7d01bbc7ad0e1b0a8e"},
    {"fast8", 8, 1, 30, 2, 
     "5ceda21c9d22287f32782d66d28bad9eef9d0ca9b3f9b2e7bf82047ccf95ea81"},
    {"default16", 16, kNotSet, 27, 1, 
     "c0af5f611827daedff274550d3b497e59884ee601f01dd376c741a6e589afe6c"},
    {"best16", 16, 0, 27, 0, 
     "832a523416bbb16d0bc5b4fe6ed08820e02ed4b205036e906d65a4211422ef4c"},
    {"bestp24", 24, 0, 30, 0, 
     "f9131372b5f9618d4a4d6aaf4e03cb1bb5ad9cefbb5cec70bf1eca35776b5371"},
    {"fast24", 24, 1, 260, 2, 
     "3010b6719a55dc2ab5ebf2e315ee2148cd8064a0ef5a8677196d96bd2785c30f"},
};

// Frames of a pinned movie: patterns with palette changes, a noise frame
// stored raw, key frames at 0 and 25; 260 frames reach a second group.
std::vector<Frame> PinnedFrames(const PinnedCase& c) {
  std::vector<Frame> frames;
  // The frame number doubles as the noise seed. The noise frame has tone 0 like its neighbours 4
  // and 6, so it brings no palette change of its own; those come at 10 and 27.
  for (int t = 0; t < c.frames; ++t)
    frames.push_back(t == 5 ? Noise(40, 30, c.bits, t)
                            : Pattern(40, 30, c.bits, t, t >= 27 ? 80 : t >= 10 ? 40 : 0));
  return frames;
}

// Three seconds of sound, or an empty track for 0 channels. That is longer than a 30-frame movie
// at 12.5 frames a second (2.4 s) and shorter than the 260-frame one (20.8 s).
SoundTrack PinnedSound(int32_t channels) {
  SoundTrack track{22050, channels, {}};
  track.samples.resize(static_cast<size_t>(22050 * channels * 3));
  // 7919 is odd, so the products run through all 65536 residues before one repeats. The
  // subtraction is unsigned and may wrap, but the cast keeps the low 16 bits: i = 0 gives -32768,
  // i = 1 gives -24849 and i = 5 gives 39595 - 32768 = 6827.
  for (size_t i = 0; i < track.samples.size(); ++i)
    track.samples[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  return track;
}

// Leaves the thread preset at its default and sets the codec alone. The rate, the sound and the
// order of calls all go into the bytes, so changing any of them here breaks the checksums in
// kPinned.
int32_t WritePinned(const std::string& path, const PinnedCase& c, const std::vector<Frame>& frames,
                    const SoundTrack& track) {
  return Absorbed([&] {
    WriterPresets presets{};
    presets.havCodec = c.codec;
    QMovie movie{};
    double fps = 12.5;
    MviCreate(movie, path, fps, static_cast<int32_t>(frames.size()), presets);
    // The sound is handed over after creation and before the first frame. With 0 channels the call
    // is left out, so the movie has no sound part at all.
    if (c.channels) MviSound(movie, track);
    for (const Frame& f : frames) SaveFrame(f, [&](Qimg& img) { MviImgSave(movie, img); });
    MviClose(movie);
  });
}

// The 64 characters kept are the hex digest. The output still ends in a newline, which is why
// callers add one to the expected value.
std::string Sha256(const std::string& path) {
  return test::RunOutput("sha256sum " + test::Quote(path) + " | cut -c1-64");
}

TEST(HavMovie, FilesStayByteIdentical) {
  ASSERT_TRUE(test::HaveTool("sha256sum"));
  const std::string dir = test::TempDir();
  for (const PinnedCase& c : kPinned) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".hav";
    ASSERT_EQ(WritePinned(path, c, PinnedFrames(c), PinnedSound(c.channels)), 0);
    EXPECT_EQ(Sha256(path), std::string(c.sha256) + "\n");
  }
  // MemCount must be back at zero, so writers that have closed leave no counted allocation behind.
  EXPECT_EQ(MemCount(), 0);
}

// Two writers at once on two threads, one per codec, give the bytes that
// one after the other give.
TEST(HavMovie, WritersOnTwoThreadsAreIndependent) {
  const std::string dir = test::TempDir();
  const PinnedCase& best = kPinned[4];
  const PinnedCase& fast = kPinned[1];
  const std::vector<Frame> bestFrames = PinnedFrames(best), fastFrames = PinnedFrames(fast);
  const SoundTrack bestSound = PinnedSound(best.channels), fastSound = PinnedSound(fast.channels);
  // These two files, written one after the other, are the reference for the parallel rounds below.
  ASSERT_EQ(WritePinned(dir + "/best1.hav", best, bestFrames, bestSound), 0);
  ASSERT_EQ(WritePinned(dir + "/fast1.hav", fast, fastFrames, fastSound), 0);
  // Interference between two writers would depend on timing, so the pair runs three times, each
  // round overwriting the same two files.
  for (int round = 0; round < 3; ++round) {
    // Starting at -1 makes a thread that never set its code count as a failure. Each thread writes
    // its own variable, and both are read after the joins, so there is no race; the frames and
    // tracks are shared but only read.
    int32_t bestCode = -1, fastCode = -1;
    std::thread a([&] { bestCode = WritePinned(dir + "/best2.hav", best, bestFrames, bestSound); });
    std::thread b([&] { fastCode = WritePinned(dir + "/fast2.hav", fast, fastFrames, fastSound); });
    a.join();
    b.join();
    ASSERT_EQ(bestCode, 0);
    ASSERT_EQ(fastCode, 0);
    EXPECT_TRUE(test::ReadFile(dir + "/best2.hav") == test::ReadFile(dir + "/best1.hav")) << round;
    EXPECT_TRUE(test::ReadFile(dir + "/fast2.hav") == test::ReadFile(dir + "/fast1.hav")) << round;
  }
  EXPECT_EQ(Info(dir + "/best2.hav").video.codecName, std::string("BEST-P"));
  EXPECT_EQ(Info(dir + "/fast2.hav").video.codecName, std::string("FAST"));
  // And two readers at once give every frame back.
  std::vector<Frame> bestBack, fastBack;
  int32_t bestCode = -1, fastCode = -1;
  std::thread a([&] { bestCode = ReadMovie(dir + "/best2.hav", bestBack); });
  std::thread b([&] { fastCode = ReadMovie(dir + "/fast2.hav", fastBack); });
  a.join();
  b.join();
  EXPECT_EQ(bestCode, 0);
  EXPECT_EQ(fastCode, 0);
  EXPECT_TRUE(bestBack == bestFrames);
  EXPECT_TRUE(fastBack == fastFrames);
}

TEST(HavMovie, EmptyFileIs3072Bytes) {
  const std::string path = test::TempDir() + "/empty.hav";
  HavWriter writer({});
  // A movie closed without a single save is valid: the query below returns 0 and merely reports
  // that there is no video and no sound.
  ASSERT_EQ(Absorbed([&] {
              double fps = 12.5;
              writer.create(path, fps, 0);
              writer.close();
            }),
            0);
  const Bytes file = test::ReadFile(path);
  ASSERT_EQ(file.size(), 3072u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "HAV\x1A");
  // Header fields checked from here on: header length at 4, version at 8, frame count at 28 and
  // key-frame interval at 32.
  EXPECT_EQ(U32(file, 4), 64u);
  EXPECT_EQ(U32(file, 8), 97u);
  EXPECT_EQ(U32(file, 28), 0u);
  EXPECT_EQ(U32(file, 32), 25u);
  double fps;
  // The rate is a double at offset 36, which is not a multiple of 8, hence the copy. 12.5 has an
  // exact binary form, so comparing with == is right.
  std::memcpy(&fps, file.data() + 36, 8);
  EXPECT_EQ(fps, 12.5);
  int32_t code;
  QFFInfo info = Info(path, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(info.fileSize, 3072);
  EXPECT_FALSE(info.video.present);
  EXPECT_FALSE(info.audio.present);
  EXPECT_EQ(MemCount(), 0);
}

TEST(HavMovie, LayoutAndPaletteChunksOnlyOnChange) {
  const std::string path = test::TempDir() + "/layout.hav";
  std::vector<Frame> frames;
  // The tone changes once, at frame 3, so palettes are expected in records 0 and 3 and in no
  // other.
  for (int t = 0; t < 5; ++t) frames.push_back(Pattern(16, 8, 8, t, t >= 3 ? 40 : 0));
  ASSERT_EQ(WriteMovie(path, frames, 1), 0);
  const Bytes file = test::ReadFile(path);
  EXPECT_EQ(U32(file, 28), 5u);  // frame count
  EXPECT_EQ(U32(file, 56), 1u);  // small frames
  // The group table has 256 slots, so the first group starts at 64 + 256 * 4 = 1088. The second
  // slot stays 0 because five frames fit in one group.
  EXPECT_EQ(U32(file, 64), 1088u);
  EXPECT_EQ(U32(file, 68), 0u);
  // Flag 1 marks a record that carries a palette. The same number gives the chunk count: 1 for the
  // image alone, 2 with the palette before it.
  const uint32_t flags[] = {1, 0, 0, 1, 0};
  for (int32_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    Record r = RecordOf(file, n);
    EXPECT_EQ(r.flags, flags[n]);
    EXPECT_EQ(r.chunks, 1 + flags[n]);
    EXPECT_EQ(U32(file, r.offset), 1u);
    EXPECT_EQ(U32(file, r.offset + 4), 16u);
    ASSERT_EQ(r.strips, 1u);
    EXPECT_EQ(r.strip[0].type, 5u);
    EXPECT_EQ(r.strip[0].entrySize, 20u);
    EXPECT_EQ(r.strip[0].rows, 8u);
    EXPECT_EQ(r.strip[0].compressed, 1u);
    // Record header, palette chunk if present, image header, one strip entry, then the strip's
    // data. Without a palette that is 52 bytes plus the data, with one 836 plus the data.
    EXPECT_EQ(r.size, 16 + 784 * flags[n] + 16 + 20 + r.strip[0].storedSize);
    EXPECT_EQ(r.indexed, r.size);
    EXPECT_EQ(r.counted, 1u);
    // Records follow each other without gaps, and the last one ends exactly at the end of the
    // file.
    const uint32_t next = n < 4 ? RecordOf(file, n + 1).offset : static_cast<uint32_t>(file.size());
    EXPECT_EQ(r.offset + r.size, next);
  }
  // The first record comes right after the first group's index: 1088 + 256 * 12 = 4160.
  EXPECT_EQ(RecordOf(file, 0).offset, 4160u);
  // Palette chunk: header, then red, green, blue triples.
  const size_t chunk = 4160 + 16;
  EXPECT_EQ(U32(file, chunk), 2u);
  EXPECT_EQ(U32(file, chunk + 8), 256u);
  // The file stores the components in the reverse of their order in memory, so the first byte of a
  // triple is compared with component 2. Entry 9 of frame 0 has 9 * 7 = 63 there and 9 in
  // component 0, so a missing swap would show.
  EXPECT_EQ(file[chunk + 16 + 3 * 9], frames[0].palette[9][2]);
  EXPECT_EQ(file[chunk + 16 + 3 * 9 + 2], frames[0].palette[9][0]);
}

// codec is what the caller asks for, fileCodec what the header then names. They are separate
// because option 0 at 24 bits may end as BEST or BEST-P, depending on the first frame.
struct RoundTripCase {
  int32_t bits;
  int32_t codec;  // the option
  const char* fileCodec;
  bool noiseFirst;
};

TEST(HavMovie, RoundTrips) {
  const RoundTripCase cases[] = {
      {8, 0, "BEST", false},  {8, 1, "FAST", false},    {16, 0, "BEST", false},
      {16, 1, "FAST", false}, {24, 0, "BEST-P", false}, {24, 1, "FAST", false},
      {24, 0, "BEST", true},
  };
  const std::string dir = test::TempDir();
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, option " + std::to_string(c.codec));
    // 30 frames: key frames 0 and 25; a noise frame (stored raw) and the
    // frame after it; palette changes at 10 and 27.
    std::vector<Frame> frames;
    for (int t = 0; t < 30; ++t) {
      const int tone = t >= 27 ? 80 : t >= 10 ? 40 : 0;
      frames.push_back(t == 5 || (c.noiseFirst && t == 0) ? Noise(40, 30, c.bits, t)
                                                          : Pattern(40, 30, c.bits, t, tone));
    }
    // The suffix keeps the noise-first case from sharing a file name with the other 24-bit case of
    // option 0.
    const std::string path = dir + "/rt" + std::to_string(c.bits) + "_" + std::to_string(c.codec) +
                             (c.noiseFirst ? "n" : "") + ".hav";
    ASSERT_EQ(WriteMovie(path, frames, c.codec), 0);
    QFFInfo info = Info(path);
    EXPECT_EQ(info.video.codecName, c.fileCodec);
    EXPECT_EQ(info.video.frames, 30);
    EXPECT_EQ(info.video.bitsPerPixel, c.bits);

    const Bytes file = test::ReadFile(path);
    // Noise does not shrink, so frame 5 is kept raw. Frame 6 must go back to compression, with
    // noise as the frame before it.
    EXPECT_EQ(RecordOf(file, 5).strip[0].compressed, 0u);
    EXPECT_EQ(RecordOf(file, 6).strip[0].compressed, 1u);

    std::vector<Frame> back;
    ASSERT_EQ(ReadMovie(path, back), 0);
    ASSERT_EQ(back.size(), frames.size());
    for (size_t n = 0; n < frames.size(); ++n) EXPECT_TRUE(back[n] == frames[n]) << "frame " << n;

    // Out of order: a difference frame alone, then an earlier one.
    HAVReader reader;
    Qimg img{};
    ASSERT_EQ(Absorbed([&] {
                HAVReadOpen(reader, path);
                // Frame 28 belongs to key frame 25 and the palette set at 27. Going back to 12
                // needs key frame 0 and the palette of frame 10, 13 is a plain step forward, and 3
                // must return to the palette of frame 0. A reader that kept state from its
                // previous read would fail here.
                for (int32_t n : {28, 12, 13, 3}) {
                  // One image receives all four frames in turn and is freed once, after the reader
                  // is closed.
                  HAVReadFrame(reader, n, img);
                  EXPECT_EQ(Bytes(img.data, img.data + img.size), frames[n].pixels) << n;
                  if (c.bits == 8)
                    EXPECT_EQ(std::memcmp(img.palette, frames[n].palette, 768), 0) << n;
                }
                HAVReadClose(reader);
                ImgFree(img);
              }),
              0);
  }
  EXPECT_EQ(MemCount(), 0);
}

// Large frames are cut into strips that compress on the writer's threads;
// the file is the same whatever their number, and reads back exactly.
TEST(HavMovie, StripsOnThreadsGiveTheSameBytes) {
  // strips is the number expected in the key frame. It depends on the frame's size and depth, and
  // the two codecs give the same count for the same frame.
  struct StripsCase {
    int32_t bits, codec, width, height;
    bool noiseFirst;  // a first frame of noise keeps 24-bit BEST unpredicted
    const char* fileCodec;
    uint32_t strips;
  };
  const StripsCase cases[] = {
      {8, 1, 256, 1100, false, "FAST", 5},    {8, 0, 256, 1100, false, "BEST", 5},
      {16, 1, 300, 400, false, "FAST", 4},    {16, 0, 300, 400, false, "BEST", 4},
      {24, 1, 400, 520, false, "FAST", 9},    {24, 0, 400, 520, false, "BEST-P", 9},
      {24, 0, 400, 520, true, "BEST", 9},
  };
  const std::string dir = test::TempDir();
  for (const StripsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + c.fileCodec);
    // Key frame, differences, a noise frame stored raw and the one after.
    std::vector<Frame> frames;
    for (int t = 0; t < 5; ++t)
      frames.push_back(t == 2 || (c.noiseFirst && t == 0) ? Noise(c.width, c.height, c.bits, t)
                                                          : Pattern(c.width, c.height, c.bits, t));
    Bytes first;
    // One thread has to come first, because its file becomes the reference for the runs with 2 and
    // 8.
    for (int32_t threads : {1, 2, 8}) {
      const std::string path = dir + "/strips" + std::to_string(threads) + ".hav";
      ASSERT_EQ(WriteMovie(path, frames, c.codec, threads), 0);
      const Bytes file = test::ReadFile(path);
      if (threads == 1) {
        first = file;
        EXPECT_EQ(Info(path).video.codecName, std::string(c.fileCodec));
        const Record key = RecordOf(file, 0), noise = RecordOf(file, 2);
        // All strips of the key frame are also counted in the index, since compressed they stay
        // small enough for it. Frame 2 is noise and its last strip is raw; frame 3 compresses
        // again.
        EXPECT_EQ(key.strips, c.strips);
        EXPECT_EQ(key.counted, c.strips);
        EXPECT_EQ(noise.strip.back().compressed, 0u);
        EXPECT_EQ(RecordOf(file, 3).strip[0].compressed, 1u);
        std::vector<Frame> back;
        ASSERT_EQ(ReadMovie(path, back), 0);
        EXPECT_TRUE(back == frames);
      } else {
        // Equal bytes are enough here: the reference file has already been read back and compared
        // with the frames.
        EXPECT_TRUE(file == first) << threads << " threads";
      }
    }
  }
  EXPECT_EQ(MemCount(), 0);
}

// A camera-like picture panning with t: smooth shapes of several sizes,
// sparse sensor noise and a sharp edge.
Frame Photo(int32_t w, int32_t h, int32_t bits, int32_t t) {
  // Pattern supplies the size and the palette; its pixels are all overwritten below.
  Frame f = Pattern(w, h, bits, 0);
  // Each frame has its own seed, so the noise changes from frame to frame while the shapes
  // underneath just move. A search for matching areas therefore finds close rather than perfect
  // matches.
  std::mt19937 rng(static_cast<uint32_t>(1000 + t));
  const int32_t bytes = (bits + 7) / 8;
  uint8_t* p = f.pixels.data();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Sampling 3 further right and 1 further down for each t makes the camera pan.
      const int32_t u = x + 3 * t, v = y + t;
      // Integer waves, so that the pixels are the same on every machine.
      auto wave = [](int32_t a, int32_t period) { return std::abs(a % period - period / 2); };
      // wave is a triangle that falls from period / 2 to 0 and rises again. At x = y = t = 0 the
      // sum is 40 + 114 * 32 / 70 + 26 + 0 = 118, with the division cut to 52. The last term adds
      // a step of 30 along the line u = 2v, the sharp edge.
      const int32_t smooth = 40 + wave(u, 228) * wave(v + 50, 164) / 70 +
                             wave(u + 2 * v, 52) + (u > 2 * v ? 30 : 0);
      for (int32_t c = 0; c < bytes; ++c) {
        // About a quarter of the bytes move by 2 up or down. The second draw happens only when the
        // first one asks for noise, so altering the number of draws would shift every later pixel
        // and with it the pinned checksums.
        const int noise = rng() % 4 != 0 ? 0 : rng() % 2 != 0 ? 2 : -2;
        // The third byte of a pixel can reach 229 + 40 + 2 = 271, so the clamp is needed to keep
        // bright areas from wrapping to black.
        const int value = smooth + 20 * c + noise;
        *p++ = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
  return f;
}

// BEST's bytes on a photo-like and a synthetic sequence are pinned, and
// the same on one thread and on several: faster searches must choose
// exactly what the first one chose.
TEST(HavMovie, BestBytesArePinnedOnAnyThreads) {
  ASSERT_TRUE(test::HaveTool("sha256sum"));
  struct BestCase {
    const char* name;
    bool photo;
    int32_t bits, width, height;
    const char* sha256;
  };
  const BestCase cases[] = {
      {"photo24", true, 24, 480, 300,
       "f3aba5480b7fe46c333ddb3b5eee2e48cf8d75a9c089092b028be4a6bb5e148d"},
      {"photo8", true, 8, 700, 200,
       "50929fdaf3c38f7f40e02f9835ae0a43e476f3fd58d569768df1d05aa4dec715"},
      {"pattern24", false, 24, 400, 520,
       "f3f519478da7686eb87f5217a78dd043f39e164f214147714a368d248e2c5247"},
      {"pattern16", false, 16, 300, 400,
       "6bfcdd743fed5f8b9b96ab0d222f868affb7603bc074acd3f973e3c0c96acf02"},
  };
  const std::string dir = test::TempDir();
  for (const BestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A key frame and three differences against it.
    std::vector<Frame> frames;
    for (int t = 0; t < 4; ++t)
      frames.push_back(c.photo ? Photo(c.width, c.height, c.bits, t)
                               : Pattern(c.width, c.height, c.bits, t));
    // Both runs are compared with the same checksum, so the result must depend neither on the
    // thread count nor on the order in which strips finish.
    for (int32_t threads : {1, 6}) {
      const std::string path = dir + "/" + c.name + std::to_string(threads) + ".hav";
      ASSERT_EQ(WriteMovie(path, frames, kHAVCodecBest, threads), 0);
      EXPECT_EQ(Sha256(path), std::string(c.sha256) + "\n") << threads << " threads";
      // The strips compress: the searches had work to do.
      const size_t raw = frames.size() * frames[0].pixels.size();
      // For photo24 the raw size is 480 * 300 * 3 * 4 = 1728000 bytes, so the file has to stay
      // below 1296000.
      EXPECT_LT(test::ReadFile(path).size(), raw * 3 / 4);
    }
  }
  EXPECT_EQ(MemCount(), 0);
}

TEST(HavMovie, SampleFramesConvertLosslessly) {
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  std::vector<test::Rgb> expected;
  // The expected pixels come from an external converter, not from the library's own BMP reader, so
  // a mistake in that reader cannot cancel itself out. Entry i - 1 holds frame i, which requires
  // the conversion to take the files in order of their numbers.
  for (int i = 1; i <= 36; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%02d", i);
    const std::string bmp = test::SourcePath("samples/frames/") + name + ".bmp";
    const std::string ppm = dir + "/" + name + ".ppm";
    ASSERT_EQ(test::Run("convert " + test::Quote(bmp) + " " + test::Quote(ppm)), 0);
    expected.push_back(test::ReadPpm(ppm));
  }
  for (int codec : {0, 1}) {
    const std::string movie = dir + "/samples" + std::to_string(codec) + ".hav";
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_hav_codec(&opt, codec);
    // The wildcard goes to the library as it is; no shell expands it.
    const std::string masks = test::SourcePath("samples/frames") + "/frame*.bmp";
    ASSERT_EQ(kiv_convert_opt(masks.c_str(), movie.c_str(), 15.0, &opt), 0);
    // The top half of frame01 codes smaller without prediction (280 bytes
    // against 331), so best compression stays BEST.
    EXPECT_EQ(Info(movie).video.codecName, codec == 0 ? "BEST" : "FAST");
    std::vector<Frame> back;
    ASSERT_EQ(ReadMovie(movie, back), 0);
    ASSERT_EQ(back.size(), expected.size());
    for (size_t n = 0; n < back.size(); ++n) {
      // This image borrows the pixels of back[n] and is marked as having external data. It must
      // not outlive the vector and is not freed here.
      Qimg img{};
      img.data = back[n].pixels.data();
      img.width = back[n].width, img.height = back[n].height;
      img.bytesPerPixel = 3, img.bitsPerPixel = 24, img.externalData = 1;
      EXPECT_TRUE(test::SamePixels(expected[n], test::ToRgb(img))) << codec << " frame " << n;
    }
  }
}

// A frame set of 13 colours through the driver to 8-bit HAV, dithered or
// not, with either compressor: the reader gives back every input pixel.
TEST(HavMovie, ThirteenColoursAtEightBitsAreExact) {
  const std::string dir = test::TempDir();
  const int w = 75, h = 41;
  std::vector<test::Rgb> frames = test::ThirteenColourFrames(w, h, 4);
  const std::string masks = test::WriteFrames(dir, frames);
  for (int codec : {0, 1}) {
    // Thirteen colours fit in a 256-entry palette, so each input colour can have an exact entry.
    // Dithering then has no error to spread, and both settings must give the same picture.
    for (int dither : {0, 1}) {
      SCOPED_TRACE(std::to_string(codec) + (dither ? " dithered" : ""));
      const std::string movie = dir + "/few" + std::to_string(codec) + std::to_string(dither) + ".hav";
      kiv_opt opt;
      kiv_init_opt(&opt);
      kiv_bpp(&opt, 8);
      kiv_dither(&opt, dither);
      kiv_hav_codec(&opt, codec);
      ASSERT_EQ(kiv_convert_opt(masks.c_str(), movie.c_str(), 15.0, &opt), 0);
      std::vector<Frame> back;
      ASSERT_EQ(ReadMovie(movie, back), 0);
      ASSERT_EQ(back.size(), frames.size());
      for (size_t n = 0; n < back.size(); ++n) {
        // Checked with ASSERT because the view built next describes the buffer as one byte a
        // pixel.
        ASSERT_EQ(back[n].bits, 8);
        Qimg img{};
        img.data = back[n].pixels.data();
        img.width = back[n].width, img.height = back[n].height;
        img.bytesPerPixel = 1, img.bitsPerPixel = 8, img.externalData = 1;
        // At 8 bits the pixels are indices, so the palette must come along for the comparison in
        // RGB.
        std::memcpy(img.palette, back[n].palette, sizeof img.palette);
        EXPECT_TRUE(test::SamePixels(frames[n], test::ToRgb(img))) << "frame " << n;
      }
    }
  }
}

TEST(HavMovie, KeyFramesEvery25) {
  const std::string path = test::TempDir() + "/keys.hav";
  // The frames are identical, so a difference frame has nothing to store and a large strip can
  // only come from a key frame. With 51 frames the keys fall at 0, 25 and 50, the last frame.
  std::vector<Frame> frames(51, Pattern(32, 32, 24, 3));
  ASSERT_EQ(WriteMovie(path, frames, 1), 0);
  const Bytes file = test::ReadFile(path);
  for (int32_t n = 0; n < 51; ++n) {
    const uint32_t stored = RecordOf(file, n).strip[0].storedSize;
    if (n % 25 == 0)
      EXPECT_GT(stored, 100u) << n;
    else
      EXPECT_LE(stored, 4u) << n;  // one frame copy and the end
  }
}

TEST(HavMovie, Frame256StartsANewGroup) {
  const std::string path = test::TempDir() + "/groups.hav";
  std::vector<Frame> frames;
  for (int t = 0; t < 257; ++t) frames.push_back(Pattern(4, 4, 8, t));
  ASSERT_EQ(WriteMovie(path, frames, 1), 0);
  const Bytes file = test::ReadFile(path);
  const Record last = RecordOf(file, 255);
  const uint32_t group1 = U32(file, 68);
  EXPECT_EQ(U32(file, 64), 1088u);
  // The second group's index is written straight after the record of frame 255, and its 256 * 12 =
  // 3072 bytes are followed by the record of frame 256. The slot at 72 stays 0, as there is no
  // third group.
  EXPECT_EQ(group1, last.offset + last.size);
  EXPECT_EQ(RecordOf(file, 256).offset, group1 + 3072);
  EXPECT_EQ(U32(file, 72), 0u);
  std::vector<Frame> back;
  ASSERT_EQ(ReadMovie(path, back), 0);
  ASSERT_EQ(back.size(), 257u);
  // Frames 256 and 255 sit on either side of the group boundary, where a mistake in choosing the
  // slot or the entry would show.
  EXPECT_TRUE(back[256] == frames[256]);
  EXPECT_TRUE(back[255] == frames[255]);
}

TEST(HavMovie, IndexedSizeLeavesOutWhatPassesTheLimit) {
  // 168 x 130 x 3 = 65520 bytes: raw, the strip would pass the index limit.
  const std::string dir = test::TempDir();
  ASSERT_EQ(WriteMovie(dir + "/noise.hav", {Noise(168, 130, 24, 1)}, 1), 0);
  Record r = RecordOf(test::ReadFile(dir + "/noise.hav"), 0);
  // 52 is 16 + 16 + 20: record header, image header and strip entry, without the strip's data. The
  // record's own size still includes the 65520 bytes, so the reader can load the frame in full.
  EXPECT_EQ(r.indexed, 52u);
  EXPECT_EQ(r.counted, 0u);
  EXPECT_EQ(r.strip[0].compressed, 0u);
  EXPECT_EQ(r.size, 52u + 65520u);
  std::vector<Frame> back;
  ASSERT_EQ(ReadMovie(dir + "/noise.hav", back), 0);
  EXPECT_TRUE(back.at(0) == Noise(168, 130, 24, 1));

  // The same geometry with compressible content: the strip is now small enough, so the indexed
  // size covers the whole record and the strip is counted.
  ASSERT_EQ(WriteMovie(dir + "/ramp.hav", {Pattern(168, 130, 24, 1)}, 1), 0);
  r = RecordOf(test::ReadFile(dir + "/ramp.hav"), 0);
  EXPECT_EQ(r.indexed, r.size);
  EXPECT_EQ(r.counted, 1u);
}

TEST(HavMovie, WriterRefusesFramesItCannotIndex) {
  const std::string path = test::TempDir() + "/full.hav";
  HavWriter writer({});
  const Frame f = Pattern(1, 1, 24, 0);
  ASSERT_EQ(Absorbed([&] {
              double fps = 25.0;
              // Filling the index takes 256 groups of 256 entries, 65536 frames in all, so the
              // frame is a single pixel. One image is saved over and over.
              writer.create(path, fps, kHAVMaxFrames);
              SaveFrame(f, [&](Qimg& img) {
                for (int32_t n = 0; n < kHAVMaxFrames; ++n) writer.save(img);
              });
            }),
            0);
  // Every slot of the index is taken: the next frame has none.
  int32_t code = Absorbed([&] { SaveFrame(f, [&](Qimg& img) { writer.save(img); }); });
  EXPECT_EQ(code, kErrMovieWrite);
  // Other geometry or depth than the first frame's.
  code = Absorbed([&] { SaveFrame(Pattern(1, 2, 24, 0), [&](Qimg& img) { writer.save(img); }); });
  EXPECT_EQ(code, kErrMovieWrite);
  code = Absorbed([&] { SaveFrame(Pattern(1, 1, 16, 0), [&](Qimg& img) { writer.save(img); }); });
  EXPECT_EQ(code, kErrMovieWrite);
  // The refused saves must not spoil the movie: it still closes without error, and its header
  // counts just the frames that were accepted.
  ASSERT_EQ(Absorbed([&] { writer.close(); }), 0);
  EXPECT_EQ(Info(path).video.frames, kHAVMaxFrames);
  HAVReader reader;
  Qimg img{};
  ASSERT_EQ(Absorbed([&] {
              HAVReadOpen(reader, path);
              // The first and the last index entry, the two ends of the range.
              for (int32_t n : {0, kHAVMaxFrames - 1}) {
                HAVReadFrame(reader, n, img);
                EXPECT_EQ(Bytes(img.data, img.data + img.size), f.pixels) << n;
              }
              HAVReadClose(reader);
            }),
            0);
}

// The codec preset of a conversion, as the file names it for 8-bit frames:
// 0 is best compression, everything else fast.
TEST(HavMovie, CodecPreset) {
  // 8-bit frames keep the answer plain, as option 0 gives BEST for them. An unset preset and
  // unknown numbers such as 7 and -1 fall back to FAST instead of being refused.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "BEST"}, {1, "FAST"}, {kNotSet, "FAST"}, {7, "FAST"}, {-1, "FAST"}};
  const std::string path = test::TempDir() + "/preset.hav";
  for (auto [preset, codec] : cases) {
    SCOPED_TRACE(preset);
    ASSERT_EQ(WriteMovie(path, {Pattern(8, 8, 8, 0)}, preset), 0);
    EXPECT_EQ(Info(path).video.codecName, std::string(codec));
  }
}

// A valid movie with its header changed at one offset.
Bytes Patched(const Bytes& file, size_t at, uint32_t value) {
  // Works on a copy, so the original bytes serve for the next change and calls can be nested to
  // alter several fields.
  Bytes b = file;
  PutU32(b, at, value);
  return b;
}

TEST(HavMovie, InformationAndLongerHeaders) {
  const std::string dir = test::TempDir();
  const std::string path = dir + "/info.hav";
  std::vector<Frame> frames = {Pattern(24, 10, 16, 0), Pattern(24, 10, 16, 1)};
  ASSERT_EQ(WriteMovie(path, frames, 0), 0);
  QUniInfo uni;
  ASSERT_TRUE(UniInfo(path, uni));
  EXPECT_EQ(uni.type, kFmtHAV);
  EXPECT_EQ(uni.kind, kKindMovie);
  EXPECT_EQ(uni.video.width, 24);
  EXPECT_EQ(uni.video.height, 10);
  EXPECT_EQ(uni.video.bytesPerPixel, 2);
  EXPECT_EQ(uni.video.frames, 2);
  EXPECT_EQ(uni.video.fps, 25.0);
  EXPECT_TRUE(uni.video.decodable);
  const Bytes file = test::ReadFile(path);
  EXPECT_EQ(uni.fileSize, static_cast<int32_t>(file.size()));

  // Codec names and the sound part that a header can declare.
  const std::pair<uint32_t, const char*> codecs[] = {
      {0, "BEST"}, {1, "FAST"}, {2, "BEST-P"}, {5, "N/A"}};
  for (auto [codec, name] : codecs) {
    test::WriteFile(dir + "/codec.hav", Patched(file, 24, codec));
    EXPECT_EQ(Info(dir + "/codec.hav").video.codecName, name);
  }
  // Sound flags at 44, sample rate at 48 and sample count at 60. Flags 7 mean stereo with 16 bits,
  // so a block is 2 * 2 = 4 bytes and a second takes 22050 * 4 = 88200; flags 1, used further
  // down, mean mono with 8 bits.
  Bytes sound = Patched(Patched(Patched(file, 44, 7), 48, 22050), 60, 4410);
  test::WriteFile(dir + "/sound.hav", sound);
  QFFInfo info = Info(dir + "/sound.hav");
  ASSERT_TRUE(info.audio.present);
  EXPECT_EQ(info.audio.codecName, "PCM, uncompressed");
  EXPECT_EQ(info.audio.samples, 4410);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.wFormatTag}, 1u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.nChannels}, 2u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.wBitsPerSample}, 16u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.nBlockAlign}, 4u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.nAvgBytesPerSec}, 88200u);
  // 18 bytes is the size of a WAVEFORMATEX. The sound is plain PCM, so the format in the file and
  // the decoded one are the same.
  EXPECT_EQ(std::memcmp(&info.audio.fileFormat, &info.audio.pcmFormat, 18), 0);
  test::WriteFile(dir + "/mono.hav", Patched(Patched(file, 44, 1), 48, 8000));
  info = Info(dir + "/mono.hav");
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.nChannels}, 1u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.wBitsPerSample}, 8u);
  EXPECT_EQ(uint32_t{info.audio.pcmFormat.nAvgBytesPerSec}, 8000u);

  // A header of 80 bytes: the first 64 are read, the rest skipped; every
  // offset after it moves by 16.
  Bytes longer(file.begin(), file.begin() + 64);
  PutU32(longer, 4, 80);
  longer.resize(80, 0xEE);
  longer.insert(longer.end(), file.begin() + 64, file.end());
  // The group slot itself has moved from 64 to 80, and the offset it holds goes from 1088 to 1104.
  // The loop then moves the record offsets in the two index entries at 1104 and 1116.
  PutU32(longer, 80, U32(longer, 80) + 16);
  for (int n = 0; n < 2; ++n) {
    const size_t entry = 1088 + 16 + 12 * n;
    PutU32(longer, entry, U32(longer, entry) + 16);
  }
  test::WriteFile(dir + "/longer.hav", longer);
  int32_t code;
  info = Info(dir + "/longer.hav", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(info.video.frames, 2);
  std::vector<Frame> back;
  ASSERT_EQ(ReadMovie(dir + "/longer.hav", back), 0);
  EXPECT_TRUE(back == frames);
}

// Information and every frame of a file; what a damaged file may answer.
void ExpectCleanFailure(const std::string& path, const char* what) {
  // A changed file may still be valid, so 0 is accepted too. A decompression error is allowed for
  // the frames but not for the information, which has no pixels to unpack.
  int32_t code;
  Info(path, &code);
  EXPECT_TRUE(code == 0 || code == kErrMovieInvalid || code == kErrMovieNotSupported ||
              code == kErrFileRead)
      << what << ": information " << code;
  std::vector<Frame> back;
  code = ReadMovie(path, back);
  EXPECT_TRUE(code == 0 || code == kErrMovieInvalid || code == kErrMovieNotSupported ||
              code == kErrFileRead || code == kErrMovieDecompress)
      << what << ": frames " << code;
  EXPECT_EQ(MemCount(), 0) << what;
}

TEST(HavMovie, BadFiles) {
  const std::string dir = test::TempDir();
  const std::string good = dir + "/good.hav", bad = dir + "/bad.hav";
  std::vector<Frame> frames;
  // Tone 9 at frame 2 alone puts a palette change at 2 and another at 3, so the file has records
  // with and without a palette.
  for (int t = 0; t < 4; ++t) frames.push_back(Pattern(20, 12, 8, t, t == 2 ? 9 : 0));
  ASSERT_EQ(WriteMovie(good, frames, 0), 0);
  const Bytes file = test::ReadFile(good);

  // One false value at one offset and the codes it must lead to. The two codes differ where
  // HAVInfo does not look: it answers for the header and the group table, while index entries,
  // records and strips are judged when frames are read. In this file the first record is at 4160,
  // its palette chunk at 4176, its image chunk at 4960 and its strip entry at 4976.
  struct Lie {
    size_t at;
    uint32_t value;
    int32_t info;    // HAVInfo's code
    int32_t frames;  // the reader's code
  } lies[] = {
      {0, 0x1A564148 ^ 1, kErrMovieInvalid, kErrMovieInvalid},  // magic
      {8, 98, kErrMovieNotSupported, kErrMovieNotSupported},    // version
      {28, 0xFFFFFFFF, kErrMovieInvalid, kErrMovieInvalid},     // frame count
      {28, 70000, kErrMovieInvalid, kErrMovieInvalid},
      {12, 0, kErrMovieInvalid, kErrMovieInvalid},           // width
      {16, 0x7FFFFFFF, kErrMovieInvalid, kErrMovieInvalid},  // height
      {20, 4, kErrMovieInvalid, kErrMovieInvalid},           // bytes per pixel
      {24, 3, 0, kErrMovieNotSupported},                     // codec
      {24, 2, 0, kErrMovieNotSupported},                     // BEST-P of 8-bit pixels
      {32, 0xFFFFFFFF, 0, kErrMovieInvalid},                 // key-frame interval
      {64, 0x7FFFFFF0, kErrFileRead, kErrFileRead},          // group table offset
      {1088, 5, 0, kErrMovieInvalid},                        // frame offset
      {1088, 0x7FFFFFF0, 0, kErrMovieInvalid},
      {4160, 7, 0, kErrMovieInvalid},                          // record type
      {4160 + 12, 0x7FFFFFF0, 0, kErrMovieInvalid},            // record size
      {4160 + 8, 9, 0, kErrMovieInvalid},                      // chunk count
      {4176 + 8, 300, 0, kErrMovieInvalid},                    // palette entries
      {4176 + 784 + 8, 0x10000000, 0, kErrMovieInvalid},       // strips
      {4176 + 784 + 16 + 8, 0x7FFFFFF0, 0, kErrMovieInvalid},  // stored size
      {4176 + 784 + 16 + 12, 13, 0, kErrMovieInvalid},         // rows
      {4176 + 784 + 16 + 16, 0, 0, kErrMovieInvalid},          // raw, but not frame-sized
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE("offset " + std::to_string(lie.at));
    // Each lie is applied to the good file, so one never hides another.
    test::WriteFile(bad, Patched(file, lie.at, lie.value));
    int32_t code;
    Info(bad, &code);
    EXPECT_EQ(code, lie.info);
    std::vector<Frame> back;
    EXPECT_EQ(ReadMovie(bad, back), lie.frames);
    EXPECT_EQ(MemCount(), 0);
  }
  // A stream that lies: its first token bent into a near copy from before
  // the start.
  Bytes bent = file;
  // The start of the first strip's data, just after its 20-byte entry: 4996. All headers stay true
  // here, so the error must come from the decompressor and not from the checks on the layout.
  const size_t stream = 4176 + 784 + 16 + 20;
  bent[stream] = 0x60, bent[stream + 1] = 0x00;
  test::WriteFile(bad, bent);
  std::vector<Frame> back;
  EXPECT_EQ(ReadMovie(bad, back), kErrMovieDecompress);

  // Cuts lie close together in the header and spread out later: 0, 1, 2, 3, 4, 5, 7, 9, 11, 14 and
  // so on, each step about a fifth of the position. The first one is an empty file.
  for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 5) {
    test::WriteFile(bad, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
    ExpectCleanFailure(bad, ("cut at " + std::to_string(cut)).c_str());
  }
  // A fixed seed, so that the number in a failure message leads back to the same mutated file.
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    Bytes mutated = file;
    // One to six bytes change per round; the same position may be drawn twice.
    for (int k = 0; k < 1 + i % 6; ++k)
      mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
    test::WriteFile(bad, mutated);
    ExpectCleanFailure(bad, ("mutation " + std::to_string(i)).c_str());
  }
  Bytes random(5000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  // With the right magic the reader gets past its first check and meets random values in the other
  // header fields.
  std::memcpy(random.data(), "HAV\x1A", 4);
  test::WriteFile(bad, random);
  ExpectCleanFailure(bad, "random");
  int32_t code;
  // A file that is not there gives the open error, distinct from the read error of a file that is
  // too short.
  Info(dir + "/missing.hav", &code);
  EXPECT_EQ(code, kErrFileOpen);
}

#ifdef KIV_FAULT_INJECTION
TEST(HavMovie, CompressorFailureIsReported) {
  // One strip on the calling thread, and strips on four threads.
  const struct {
    // The second geometry is the one that StripsOnThreadsGiveTheSameBytes expects to be cut into
    // five strips.
    int32_t width, height, threads;
  } cases[] = {{8, 8, 1}, {256, 1100, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string path = test::TempDir() + "/fault.hav";
    WriterPresets presets{};
    presets.havCodec = kHAVCodecBest;
    presets.threads = c.threads;
    HavWriter writer(presets);
    const Frame f0 = Pattern(c.width, c.height, 8, 0), f1 = Pattern(c.width, c.height, 8, 1);
    // Two frames go in before the fault is armed, so a good beginning of the movie may already be
    // written or still be compressing when the failure strikes.
    ASSERT_EQ(Absorbed([&] {
                double fps = 25.0;
                writer.create(path, fps, 3);
                SaveFrame(f0, [&](Qimg& img) { writer.save(img); });
                SaveFrame(f1, [&](Qimg& img) { writer.save(img); });
              }),
              0);
    // The frame's pixels, then the tables of a compression of one of the
    // frames still compressing (which one depends on the threads).
    FaultArm(3, 0);
    const int32_t saved = Absorbed([&] { SaveFrame(f0, [&](Qimg& img) { writer.save(img); }); });
    // Switched off before closing, so that an error returned by close is one kept from an earlier
    // compression and not a new one.
    FaultArm(0, 0);
    const int32_t closed = Absorbed([&] { writer.close(); });
    // The failure comes with a later save or with the close, once.
    EXPECT_TRUE(saved == kErrMovieCompress || closed == kErrMovieCompress)
        << saved << " " << closed;
    // With the check above this means exactly one of the two calls reports the failure; the other
    // returns 0.
    EXPECT_TRUE(saved == 0 || closed == 0) << saved << " " << closed;
    EXPECT_EQ(MemCount(), 0);
    // The frames before the failed one are intact.
    std::vector<Frame> back;
    // Even after the failure the closed file must open and read to its end without an error.
    ASSERT_EQ(ReadMovie(path, back), 0);
    const Frame* sent[] = {&f0, &f1, &f0};
    // Three frames were sent and one failed, so at most two can be in the file. Which ones made it
    // depends on the threads, but they must be the first ones sent, in order and unchanged.
    ASSERT_LT(back.size(), 3u);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(back[i] == *sent[i]) << i;
  }
}
#endif

}  // namespace
}  // namespace kiv
