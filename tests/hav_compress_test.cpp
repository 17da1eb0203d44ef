// The HAV strip compressors and their decoders: exact streams for small
// cases, token choices, the budget, and round trips of generated strips.
#include "formats/hav/hav_compress.h"

#include <cstring>
#include <random>
#include <vector>

#include "formats/hav/hav_bits.h"
#include "formats/hav/hav_decode.h"
#include "runtime/memory.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Absorbed;

struct Codec {
  const char* name;
  int32_t (*compress)(const uint8_t*, uint8_t*, const uint8_t*, bool, int32_t, int32_t, int32_t);
  void (*decode)(std::span<const uint8_t>, std::span<uint8_t>, int32_t, int32_t, int32_t);
};
const Codec kFast{"FAST", HAVCFast, HAVDecodeFast};
const Codec kBest{"BEST", HAVCBest, HAVDecode};

// A strip of rows x width pixels and, for difference strips, its previous
// frame.
struct StripCase {
  Bytes pixels;
  Bytes previous;
  int32_t bpp;
  int32_t width;
  int32_t rows;
};

Bytes Compress(const Codec& codec, const StripCase& s, int32_t* length = nullptr) {
  Bytes out(s.pixels.size() + 8192);
  int32_t n =
      codec.compress(s.pixels.data(), out.data(), s.previous.empty() ? nullptr : s.previous.data(),
                     !s.previous.empty(), s.bpp, s.rows, s.width);
  if (length) *length = n;
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decodes into a copy of the previous frame (or zeros); returns the code.
int32_t Decode(const Codec& codec, const StripCase& s, const Bytes& stream, Bytes& out) {
  out = s.previous.empty() ? Bytes(s.pixels.size(), 0) : s.previous;
  return Absorbed([&] { codec.decode(stream, out, s.width, s.bpp, s.rows); });
}

// The first `count` bits of a stream starting at bit `at`, as text.
std::string Bits(const Bytes& stream, size_t at, size_t count) {
  std::string text;
  for (size_t i = at; i < at + count; ++i) text += (stream[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
  return text;
}

TEST(HavCompress, ThousandEqualBytesMakeTwoRunsAndTheEnd) {
  // Run of 767 (26 bits), run of 233 (24 bits), end (10 bits): 60 bits.
  StripCase s{Bytes(1000, 0x5A), {}, 1, 100, 10};
  EXPECT_EQ(Compress(kFast, s), (Bytes{0x16, 0x80, 0x7F, 0xC5, 0xA0, 0x3A, 0x5C, 0x00}));
}

TEST(HavCompress, CountCodes) {
  // A run of two pixels: 00, the byte, count 2 as "10", the end token.
  StripCase two{Bytes(2, 0x5A), {}, 1, 2, 1};
  EXPECT_EQ(Compress(kFast, two), (Bytes{0x16, 0xA7, 0x00}));
  // 767: seven zero bits, then nine one bits.
  StripCase most{Bytes(767, 0x5A), {}, 1, 767, 1};
  EXPECT_EQ(Bits(Compress(kFast, most), 10, 16), "0000000111111111");
  // The other code lengths, read back by the decoder's count reader.
  for (uint32_t value : {3u, 4u, 7u, 8u, 15u, 16u, 63u, 64u, 255u, 256u, 511u, 766u}) {
    Bytes buffer(8);
    HAVBitWriter bits(buffer.data());
    bits.putCount(value);
    bits.flush();
    HAVBitReader in(buffer);
    EXPECT_EQ(in.ReadCount(), value);
  }
}

TEST(HavCompress, IdenticalDifferenceFrameIsNineteenFrameCopies) {
  Bytes frame(640 * 480 * 3);
  std::mt19937 rng(7);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
  StripCase s{frame, frame, 3, 640, 480};
  // 18 copies of 49089 bytes and one of 37998, each 4 + 6 + 16 bits in
  // FAST and 12 + 16 in BEST, then the end token.
  Bytes fast = Compress(kFast, s), best = Compress(kBest, s);
  EXPECT_EQ(fast.size(), (19 * 26 + 10 + 7) / 8u);
  EXPECT_EQ(best.size(), (19 * 28 + 12 + 7) / 8u);
  Bytes out;
  ASSERT_EQ(Decode(kFast, s, fast, out), 0);
  EXPECT_EQ(out, frame);
  ASSERT_EQ(Decode(kBest, s, best, out), 0);
  EXPECT_EQ(out, frame);
}

TEST(HavCompress, TokenChoicesOnTies) {
  // Row 1 repeats row 0 for four bytes, and a run of four starts there.
  Bytes rows = {7, 7, 7, 7, 1, 2, 3, 4, 7, 7, 7, 7, 5, 6, 8, 9};
  StripCase rowOrRun{rows, {}, 1, 8, 2};
  // FAST: run (14 bits) and four literals (36), then a row copy of 4.
  EXPECT_EQ(Bits(Compress(kFast, rowOrRun), 50, 9), "010000010");

  // Two leading bytes as in the previous frame, a longer run at pos: FAST
  // takes the run.
  StripCase frameOrRun{{7, 7, 7, 7, 7, 7, 1, 2}, {7, 7, 0, 0, 0, 0, 0, 0}, 1, 8, 1};
  EXPECT_EQ(Bits(Compress(kFast, frameOrRun), 0, 2), "00");

  // BEST: at byte 8 a frame copy and a row copy of 8 have the same gain;
  // the earlier candidate, the frame copy, wins. Before it: a frame copy
  // of 7 (12 bits) and a literal (10 bits).
  Bytes current = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes previous = current;
  previous[7] = 0;
  StripCase frameOrRow{current, previous, 1, 8, 2};
  Bytes best = Compress(kBest, frameOrRow);
  EXPECT_EQ(Bits(best, 0, 12), "000110000101");   // 389: short frame copy of 7
  EXPECT_EQ(Bits(best, 22, 12), "000110000110");  // 390, not the row copy 262
}

TEST(HavCompress, NoiseGivesUp) {
  std::mt19937 rng(3);
  for (int32_t bpp : {1, 2, 3}) {
    Bytes noise(static_cast<size_t>(64 * 40 * bpp));
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    StripCase s{noise, {}, bpp, 64, 40};
    int32_t fast = -1, best = -1;
    Compress(kFast, s, &fast);
    Compress(kBest, s, &best);
    EXPECT_EQ(fast, 0) << bpp;
    EXPECT_EQ(best, 0) << bpp;
    EXPECT_EQ(ErrCode(), 0);
  }
  // The search tables of a given-up BEST call are freed.
  EXPECT_EQ(MemCount(), 0);
}

// A strip with the structure of real pictures: flat areas, ramps, a few
// small textures repeated here and there, copies of the rows above with a
// small shift, and noise.
Bytes Structured(int32_t width, int32_t rows, int32_t bpp, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t R = int64_t{width} * bpp;
  Bytes tiles[4];
  for (Bytes& t : tiles) {
    t.resize(20);
    for (uint8_t& b : t) b = static_cast<uint8_t>(rng());
  }
  Bytes out(static_cast<size_t>(R * rows));
  for (int64_t x = 0; x < static_cast<int64_t>(out.size());) {
    uint8_t* p = out.data() + x;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(out.size()) - x, 1 + rng() % 24);
    const int64_t from = x - R + static_cast<int64_t>(rng() % 3) - 1;
    switch (rng() % 5) {
      case 0: std::memset(p, static_cast<int>(rng() % 4), static_cast<size_t>(n)); break;
      case 1:
        for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(x / 7 + i);
        break;
      case 2:
        std::memcpy(p, tiles[rng() % 4].data(), static_cast<size_t>(std::min<int64_t>(n, 20)));
        break;
      case 3:
        for (int64_t i = 0; i < n && from >= 0; ++i) p[i] = out[static_cast<size_t>(from + i)];
        break;
      default:
        for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    x += n;
  }
  return out;
}

// A changed copy of a frame: shifted blocks and edits, most bytes kept.
Bytes NextFrame(const Bytes& frame, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes next = frame;
  for (size_t i = 0; i <= next.size() / 300; ++i) {
    size_t at = rng() % next.size();
    size_t n = std::min<size_t>(next.size() - at, 1 + rng() % 40);
    for (size_t k = 0; k < n; ++k) next[at + k] = static_cast<uint8_t>(next[at + k] + (rng() % 3));
  }
  return next;
}

TEST(HavCompress, RoundTrips) {
  struct Geometry {
    int32_t width, rows, bpp;
  } geometries[] = {{97, 23, 1}, {64, 16, 2}, {50, 30, 3},  {1, 400, 1}, {5, 90, 3},
                    {21, 12, 1}, {300, 3, 3}, {128, 20, 1}, {600, 1, 2}};
  uint32_t seed = 1;
  for (const Geometry& g : geometries) {
    Bytes key = Structured(g.width, g.rows, g.bpp, seed++);
    StripCase cases[] = {{key, {}, g.bpp, g.width, g.rows},
                         {NextFrame(key, seed++), key, g.bpp, g.width, g.rows}};
    for (const StripCase& s : cases) {
      for (const Codec* codec : {&kFast, &kBest}) {
        SCOPED_TRACE(std::string(codec->name) + " " + std::to_string(g.width) + "x" +
                     std::to_string(g.rows) + "x" + std::to_string(g.bpp) +
                     (s.previous.empty() ? " key" : " difference"));
        Bytes stream = Compress(*codec, s);
        ASSERT_FALSE(stream.empty());
        EXPECT_LT(stream.size(), s.pixels.size());
        Bytes out;
        ASSERT_EQ(Decode(*codec, s, stream, out), 0);
        EXPECT_EQ(out, s.pixels);
      }
    }
  }
}

// Near copies and dictionary repeats of a BEST stream; a repeat counts as
// late when it names a slot that was reused.
struct BestTokens {
  int nearCopies = 0;
  int lateRepeats = 0;
};

BestTokens CountBestTokens(const Bytes& stream, int32_t bpp, int64_t total) {
  BestTokens t;
  uint32_t lengths[1024] = {};
  HAVBitReader in(stream);
  int64_t pos = 0;
  for (;;) {
    uint32_t code = in.Peek(12);
    if (code >= 3072) {
      in.Skip(10), pos += 1;
      continue;
    }
    if (code < 256) {
      in.Skip(4 + 8 * bpp);
      pos += int64_t{in.ReadCount()} * bpp;
      continue;
    }
    in.Skip(12);
    if (code < 384) {
      pos += code - 254;
    } else if (code < 448) {
      pos += code - 382;
    } else if (code < 512) {
      if (pos == total) return t;
      pos += 64 * (int64_t{in.ReadCount()} - 2) + code - 448 + 66;
    } else if (code < 1536) {
      uint32_t slot = code - 512;
      if (t.nearCopies > 1024 && static_cast<int>(slot) < t.nearCopies - 1024) t.lateRepeats += 1;
      pos += lengths[slot];
    } else {
      lengths[t.nearCopies++ % 1024] = in.ReadCount();
      pos += lengths[(t.nearCopies - 1) % 1024];
    }
  }
}

TEST(HavCompress, DictionaryRepeatsAfterTheRingWraps) {
  // A texture of a few tiles placed at random: near copies find the tiles
  // in the rows above, repeats name earlier copies of the same tile.
  const int32_t width = 400, rows = 300;
  std::mt19937 rng(11);
  Bytes tiles[3];
  for (Bytes& t : tiles) {
    t.resize(12);
    for (uint8_t& b : t) b = static_cast<uint8_t>(rng());
  }
  Bytes pixels(static_cast<size_t>(width) * rows);
  for (size_t x = 0; x < pixels.size();) {
    const Bytes& t = tiles[rng() % 3];
    for (size_t i = 0; i < t.size() && x < pixels.size(); ++i) pixels[x++] = t[i];
    if (x < pixels.size()) pixels[x++] = static_cast<uint8_t>(rng());
  }
  StripCase s{pixels, {}, 1, width, rows};
  Bytes stream = Compress(kBest, s);
  ASSERT_FALSE(stream.empty());
  BestTokens t = CountBestTokens(stream, 1, static_cast<int64_t>(pixels.size()));
  EXPECT_GT(t.nearCopies, 1024);
  EXPECT_GT(t.lateRepeats, 0);
  Bytes out;
  ASSERT_EQ(Decode(kBest, s, stream, out), 0);
  EXPECT_EQ(out, pixels);
}

TEST(HavCompress, Prediction) {
  const Bytes pixels = {10, 20, 30, 15, 25, 5, 15, 25, 5};
  Bytes predicted(9), back(9);
  HAVPredict(3, predicted.data(), pixels.data());
  EXPECT_EQ(predicted, (Bytes{10, 20, 30, 5, 5, 231, 0, 0, 0}));
  HAVUnpredict(3, back.data(), predicted.data());
  EXPECT_EQ(back, pixels);
  HAVUnpredict(3, predicted.data(), predicted.data());  // in place
  EXPECT_EQ(predicted, pixels);
}

// Streams of single tokens, each invalid for a 4 x 2 strip of one byte per
// pixel, built with the compressors' own bit writer.
Bytes Tokens(std::initializer_list<std::pair<uint32_t, int32_t>> fields) {
  Bytes out(64);
  HAVBitWriter writer(out.data());
  for (auto [value, bits] : fields) writer.put(value, bits);
  out.resize(static_cast<size_t>(writer.flush()));
  return out;
}

TEST(HavDecode, MalformedStreamsFailCleanly) {
  StripCase s{Bytes(8), {}, 1, 4, 2};
  const Bytes bestEnd = Tokens({{448, 12}});
  const std::pair<const Codec*, Bytes> bad[] = {
      {&kBest, Tokens({{1536, 12}, {2, 2}, {448, 12}})},            // near copy before the start
      {&kBest, Tokens({{512, 12}, {448, 12}})},                     // repeat of an empty slot
      {&kBest, Tokens({{256, 12}, {448, 12}})},                     // row copy in the first row
      {&kBest, Tokens({{0, 12}, {9, 6}, {448, 12}})},               // run of 9 into 8 bytes
      {&kBest, Tokens({{449, 12}, {2, 2}})},                        // long frame copy past the end
      {&kBest, Tokens({{0x300, 10}})},                              // no end token
      {&kBest, Tokens({{0, 12}, {8, 6}, {0x300, 10}, {448, 12}})},  // literal past the end
      {&kFast, Tokens({{0x080, 9}, {0x1C0, 10}})},                  // row copy in the first row
      {&kFast, Tokens({{0x187, 10}, {0x1C0, 10}})},                 // frame copy of 9
      {&kFast, Tokens({{0, 10}, {8, 6}, {0x1C1, 10}, {2, 2}})},     // long copy after the end
      {&kBest, {}},
      {&kFast, {}},
  };
  for (const auto& [codec, stream] : bad) {
    Bytes out;
    EXPECT_EQ(Decode(*codec, s, stream, out), kErrMovieDecompress)
        << codec->name << " " << Bits(stream, 0, 8 * stream.size());
  }
  Bytes out;
  EXPECT_EQ(Decode(kBest, s, Tokens({{0, 12}, {8, 6}, {448, 12}}), out), 0);
  // A destination smaller than the strip is refused before any write.
  Bytes small(7);
  const Bytes run = Tokens({{0, 12}, {8, 6}, {448, 12}});
  for (const Codec* codec : {&kFast, &kBest})
    EXPECT_EQ(Absorbed([&] { codec->decode(run, small, 4, 1, 2); }), kErrMovieDecompress)
        << codec->name;

  // Valid streams cut short, and with random bits flipped, never read or
  // write outside their buffers.
  std::mt19937 rng(5);
  for (int32_t bpp : {1, 3}) {
    StripCase key{Structured(40, 30, bpp, 9), {}, bpp, 40, 30};
    StripCase diff{NextFrame(key.pixels, 10), key.pixels, bpp, 40, 30};
    for (const StripCase* c : {&key, &diff}) {
      for (const Codec* codec : {&kFast, &kBest}) {
        const Bytes stream = Compress(*codec, *c);
        ASSERT_FALSE(stream.empty());
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 8) {
          Bytes shorter(stream.begin(), stream.begin() + static_cast<long>(cut));
          EXPECT_EQ(Decode(*codec, *c, shorter, out), kErrMovieDecompress) << cut;
        }
        for (int i = 0; i < 300; ++i) {
          Bytes bent = stream;
          for (int k = 0; k < 1 + i % 4; ++k)
            bent[rng() % bent.size()] ^= static_cast<uint8_t>(1 << rng() % 8);
          int32_t code = Decode(*codec, *c, bent, out);
          EXPECT_TRUE(code == 0 || code == kErrMovieDecompress) << code;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kiv
