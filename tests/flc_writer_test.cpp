// FLI/FLC writer: files decoded alike by ffmpeg's, Pillow's and GStreamer's
// FLIC decoders, and the layout of the chunks we write.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <random>

#include "formats/file_info.h"
#include "formats/movie.h"
#include "formats/flc/flc_writer.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "kiv131.h"
#include "support/movie_probe.h"
#include "support/on_threads.h"
#include "support/palette_movies.h"
#include "support/reader_support.h"
#include "support/test_support.h"
#include "support/web_movie.h"

namespace kiv {
namespace {

using test::Absorbed;
using Frame = std::vector<uint8_t>;  // 8-bit indices, top row first
using Palette = std::vector<std::array<uint8_t, 3>>;  // blue, green, red

Palette TestPalette() {
  Palette pal(256);
  for (int i = 0; i < 256; ++i)
    pal[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
              static_cast<uint8_t>((i * 37) & 255)};
  return pal;
}

// Writes frames through the movie dispatch; returns the error code.
int32_t WriteMovie(const std::string& path, int w, int h, const std::vector<Frame>& frames,
                   const Palette& pal, double fps) {
  QMovie movie{};
  Qimg img{};
  int32_t code = Absorbed([&] {
    ImgAlloc(img, w, h, 8);
    for (int i = 0; i < 256; ++i) std::memcpy(img.palette[i], pal[i].data(), 3);
    MviCreate(movie, path, fps, static_cast<int32_t>(frames.size()));
    for (const Frame& f : frames) {
      std::memcpy(img.data, f.data(), f.size());
      MviImgSave(movie, img);
    }
    MviClose(movie);
  });
  Absorbed([&] { ImgFree(img); });
  return code;
}

// The decoders every FLIC we write must show alike.
enum Decoder { kFfmpeg, kPillow, kGst };
constexpr Decoder kDecoders[] = {kFfmpeg, kPillow, kGst};
const char* const kDecoderNames[] = {"ffmpeg", "Pillow", "GStreamer"};

// What a decoder shows for a stored component: FLC keeps 8 bits; FLI's 6
// come back as c << 2 from Pillow and GStreamer, (c << 2) | (c >> 4) from
// ffmpeg.
uint8_t Shown(uint8_t c, bool fli, Decoder d) {
  if (!fli) return c;
  uint8_t six = c >> 2;
  return static_cast<uint8_t>(six << 2 | (d == kFfmpeg ? six >> 4 : 0));
}

test::Rgb Shown(test::Rgb rgb, bool fli, Decoder d) {
  for (uint8_t& c : rgb.pixels) c = Shown(c, fli, d);
  return rgb;
}

test::Rgb Expand(const Frame& f, int w, int h, const Palette& pal) {
  test::Rgb out{w, h, {}};
  for (uint8_t i : f)
    for (int c = 2; c >= 0; --c) out.pixels.push_back(pal[i][c]);
  return out;
}

// Every frame of a FLIC file as each decoder shows it.
struct Decoded {
  std::vector<test::Rgb> frames[3];
  int pillowCount = -1;
};

Decoded DecodeAll(const std::string& path, int w, int h) {
  Decoded d;
  d.frames[kFfmpeg] = test::DecodeVideo(path, w, h);
  d.frames[kPillow] = test::PillowFlicFrames(path, &d.pillowCount);
  d.frames[kGst] = test::GstFlicFrames(path, w, h);
  return d;
}

// Each decoder shows exactly `want`, through its own reading of the palette.
void ExpectShown(const Decoded& d, const std::vector<test::Rgb>& want, bool fli) {
  EXPECT_EQ(d.pillowCount, static_cast<int>(want.size()));
  for (Decoder dec : kDecoders) {
    SCOPED_TRACE(kDecoderNames[dec]);
    ASSERT_EQ(d.frames[dec].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(test::SamePixels(Shown(want[i], fli, dec), d.frames[dec][i])) << "frame " << i;
  }
}

void RequireOracles() {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
}

// A sequence of varied content: gradients, a small moving object, noise,
// flat areas, single-pixel changes and repeated frames.
std::vector<Frame> Sequence(int w, int h) {
  std::mt19937 rng(w * 1000 + h);
  auto make = [&](const std::function<uint8_t(int, int)>& pixel) {
    Frame f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = pixel(x, y);
    return f;
  };
  auto gradient = [&](int x, int y) { return static_cast<uint8_t>(x * 3 + y); };
  std::vector<Frame> frames;
  frames.push_back(make(gradient));
  for (int t = 0; t < 3; ++t)
    frames.push_back(make([&](int x, int y) {
      bool inside = x >= t * 2 && x < t * 2 + 3 && y >= h - 3 + t / 2 - 1 && y < h - 1 + t / 2;
      return inside ? uint8_t{200} : gradient(x, y);
    }));
  frames.push_back(make([&](int, int) { return static_cast<uint8_t>(rng()); }));
  // BYTE_RUN's worst case: a one-byte literal packet, then a run of two,
  // four bytes for every three pixels.
  frames.push_back(make([&](int x, int y) {
    return static_cast<uint8_t>(2 * (x / 3 + y) + (x % 3 != 0));
  }));
  frames.push_back(make([&](int, int) { return uint8_t{7}; }));
  Frame corner = frames.back();
  corner.back() = 9;  // bottom-right pixel
  frames.push_back(corner);
  corner[static_cast<size_t>(w) - 1] = 11;  // top-right pixel
  frames.push_back(corner);
  frames.push_back(corner);  // unchanged
  Frame bottom = corner;     // the whole last row changes
  for (int x = 0; x < w; ++x) bottom[static_cast<size_t>(h - 1) * w + x] = static_cast<uint8_t>(x + 1);
  frames.push_back(bottom);
  Frame stripes = make([&](int x, int y) { return static_cast<uint8_t>((x / 2 + y) % 3 * 50); });
  frames.push_back(stripes);
  frames.push_back(make([&](int x, int y) { return static_cast<uint8_t>(255 - gradient(x, y)); }));
  return frames;
}

TEST(FlcWriter, EveryDecoderShowsEveryFrame) {
  RequireOracles();
  const Palette pal = TestPalette();
  struct Case {
    int w, h;
    const char* ext;
  } cases[] = {{75, 40, ".flc"}, {64, 48, ".flc"}, {33, 17, ".flc"}, {6, 5, ".flc"},  {1, 1, ".flc"},
               {3, 4, ".flc"},   {130, 7, ".flc"}, {320, 200, ".fli"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string dir = test::TempDir();
    std::vector<Frame> frames = Sequence(c.w, c.h);
    ASSERT_EQ(WriteMovie(dir + "/m.flc", c.w, c.h, frames, pal, 25), 0);
    std::vector<test::Rgb> want;
    for (const Frame& f : frames) want.push_back(Expand(f, c.w, c.h, pal));
    std::string path = dir + "/m" + c.ext;
    ExpectShown(DecodeAll(path, c.w, c.h), want, std::string(c.ext) == ".fli");
    EXPECT_EQ(test::DecodeWarnings(path), "");
  }
}

// The chunks of a FLIC file as written.
struct FlicChunk {
  uint16_t type;
  std::vector<uint8_t> data;  // after the 6-byte chunk header
};
struct FlicFile {
  FlicHeader header{};
  size_t fileSize = 0;
  std::vector<std::vector<FlicChunk>> frames;
};

uint32_t Le(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | d.at(at + i);
  return v;
}

FlicFile ParseFlic(const std::string& path) {
  std::vector<uint8_t> d = test::ReadFile(path);
  FlicFile f;
  f.fileSize = d.size();
  if (d.size() < kFlicHeaderBytes) return f;
  ByteReader header(d, kErrImgInvalid);
  f.header = ReadFlicHeader(header);
  size_t at = kFlicHeaderBytes;
  while (at + 16 <= d.size()) {
    uint32_t frameSize = Le(d, at, 4);
    EXPECT_EQ(Le(d, at + 4, 2), 0xF1FAu);
    uint32_t chunks = Le(d, at + 6, 2);
    std::vector<FlicChunk> frame;
    size_t c = at + 16;
    for (uint32_t i = 0; i < chunks; ++i) {
      uint32_t size = Le(d, c, 4);
      frame.push_back({static_cast<uint16_t>(Le(d, c + 4, 2)),
                       std::vector<uint8_t>(d.begin() + c + 6, d.begin() + c + size)});
      c += size;
    }
    EXPECT_EQ(c, at + frameSize);
    f.frames.push_back(frame);
    at += frameSize;
    if (f.frames.size() == 1) EXPECT_EQ(f.header.oframe2, at);
  }
  EXPECT_EQ(at, d.size());
  EXPECT_EQ(f.header.size, d.size());
  EXPECT_EQ(f.header.oframe1, kFlicHeaderBytes);
  // No ring frame: the header counts every frame there is.
  EXPECT_EQ(f.header.frames, f.frames.size());
  return f;
}

// A strict decoder over a buffer of exactly width x height bytes: every
// packet must stay inside its line and every chunk's data be used up. It
// takes only what every decoder reads alike: no FLI_COPY, which GStreamer
// skips, and no last-byte opcode, which ffmpeg and GStreamer place wrongly.
bool DecodeStrict(const FlicChunk& c, int w, int h, Frame& px) {
  const std::vector<uint8_t>& d = c.data;
  size_t at = 0;
  auto u8 = [&] { return d.at(at++); };
  auto s8 = [&] { return static_cast<int8_t>(d.at(at++)); };
  auto u16 = [&] {
    at += 2;
    return static_cast<uint16_t>(d.at(at - 2) | d.at(at - 1) << 8);
  };
  // Writes n bytes at column x of line y.
  auto put = [&](int y, int& x, int n, const std::function<uint8_t()>& next) {
    if (y < 0 || y >= h || x < 0 || n < 0 || x + n > w) throw std::out_of_range("outside the line");
    for (int i = 0; i < n; ++i) px[static_cast<size_t>(y) * w + x++] = next();
  };
  try {
    switch (c.type) {
      case 4:
      case 11: return true;
      case 15:
        for (int y = 0; y < h; ++y) {
          u8();
          for (int x = 0; x < w;) {
            int n = s8();
            if (n == 0) return false;
            if (n > 0) {
              uint8_t v = u8();
              put(y, x, n, [&] { return v; });
            } else {
              put(y, x, -n, u8);
            }
          }
        }
        // Data shorter than 4 bytes is padded to 4.
        return at == d.size() || (d.size() == 4 && at < 4);
      case 12: {
        int y = u16(), lines = u16();
        for (; lines > 0; --lines, ++y) {
          int x = 0;
          for (int packets = u8(); packets > 0; --packets) {
            x += u8();
            int n = s8();
            if (n > 0) {
              put(y, x, n, u8);
            } else {
              uint8_t v = u8();
              put(y, x, -n, [&] { return v; });
            }
          }
        }
        return at == d.size();
      }
      case 7: {
        int y = 0;
        for (int lines = u16(); lines > 0;) {
          int16_t word = static_cast<int16_t>(u16());
          if ((word & 0xC000) == 0xC000) {
            y -= word;
            continue;
          }
          if ((word & 0xC000) != 0) return false;
          int x = 0;
          for (int packets = word; packets > 0; --packets) {
            x += u8();
            int n = s8();
            if (n > 0) {
              put(y, x, 2 * n, u8);
            } else {
              uint8_t pair[2] = {u8(), u8()};
              int k = 0;
              put(y, x, -2 * n, [&] { return pair[k++ % 2]; });
            }
          }
          --lines;
          ++y;
        }
        return at == d.size();
      }
    }
  } catch (const std::out_of_range&) {
    return false;
  }
  return false;
}

TEST(FlcWriter, EveryPacketStaysInsideItsLine) {
  const Palette pal = TestPalette();
  struct Case {
    int w, h;
    const char* ext;
  } cases[] = {{75, 40, ".flc"}, {33, 17, ".flc"}, {5, 3, ".flc"}, {1, 2, ".flc"},
               {66, 9, ".flc"},  {301, 4, ".flc"}, {320, 200, ".fli"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string dir = test::TempDir();
    std::vector<Frame> frames = Sequence(c.w, c.h);
    ASSERT_EQ(WriteMovie(dir + "/m.flc", c.w, c.h, frames, pal, 25), 0);
    FlicFile f = ParseFlic(dir + "/m" + c.ext);
    ASSERT_EQ(f.frames.size(), frames.size());
    Frame px(static_cast<size_t>(c.w) * c.h, 0);
    for (size_t i = 0; i < f.frames.size(); ++i) {
      for (const FlicChunk& chunk : f.frames[i])
        ASSERT_TRUE(DecodeStrict(chunk, c.w, c.h, px)) << "frame " << i << " chunk " << chunk.type;
      EXPECT_EQ(px, frames[i]) << "frame " << i;
    }
  }
}

struct Written {
  std::string path;
  FlicFile file;
};

Written WriteAndParse(const std::string& name, int w, int h, const std::vector<Frame>& frames,
                      double fps, const char* ext) {
  std::string dir = test::TempDir();
  EXPECT_EQ(WriteMovie(dir + "/" + name, w, h, frames, TestPalette(), fps), 0);
  std::string base = dir + "/" + name.substr(0, name.find('.'));
  EXPECT_FALSE(test::Run("test -e " + test::Quote(base + (std::string(ext) == ".fli" ? ".flc" : ".fli"))) == 0);
  return Written{base + ext, ParseFlic(base + ext)};
}

TEST(FlcWriter, SizePicksTypeExtensionAndDelay) {
  struct Case {
    const char* name;
    int w, h;
    double fps;
    const char* ext;
    uint16_t type;
    uint32_t delay;
    double reopenedFps;
  } cases[] = {
      {"a.flc", 320, 200, 25, ".fli", 0xAF11, 3, 70.0 / 3},
      {"a.fli", 320, 240, 25, ".flc", 0xAF12, 40, 25.0},
      {"a.flc", 64, 48, 15, ".flc", 0xAF12, 67, 1000.0 / 67},
      {"a.fli", 320, 200, 15, ".fli", 0xAF11, 5, 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<Frame> frames(3, Frame(static_cast<size_t>(c.w) * c.h, 1));
    frames[1][5] = 2;
    Written out = WriteAndParse(c.name, c.w, c.h, frames, c.fps, c.ext);
    const FlicHeader& h = out.file.header;
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.speed, c.delay);
    EXPECT_EQ(h.frames, 3);
    EXPECT_EQ(h.size, out.file.fileSize);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.flags, 3);
    EXPECT_EQ(h.oframe1, 128u);
    ASSERT_EQ(out.file.frames.size(), 3u);
    const std::vector<FlicChunk>& first = out.file.frames[0];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].type, c.type == 0xAF11 ? 11 : 4);
    EXPECT_EQ(h.oframe2, 128 + 16 + 778 + 6 + first[1].data.size());
    uint16_t delta = c.type == 0xAF11 ? 12 : 7;
    for (size_t i = 1; i < 3; ++i) {
      ASSERT_EQ(out.file.frames[i].size(), 1u);
      EXPECT_EQ(out.file.frames[i][0].type, delta);
    }

    QUniInfo info;
    ASSERT_TRUE(UniInfo(out.path, info));
    EXPECT_EQ(info.type, 5);
    EXPECT_EQ(info.kind, 3);
    EXPECT_EQ(info.video.width, c.w);
    EXPECT_EQ(info.video.frames, 3);
    EXPECT_EQ(info.video.bitsPerPixel, 8);
    EXPECT_NEAR(info.video.fps, c.reopenedFps, 1e-9);
    EXPECT_EQ(info.video.codecName, "RLE + pixel difference from previous frame");
  }
}

TEST(FlcWriter, PaletteComponents) {
  Frame frame(64 * 48, 0);
  Written flc = WriteAndParse("p.flc", 64, 48, {frame}, 25, ".flc");
  Written fli = WriteAndParse("p.fli", 320, 200, {Frame(320 * 200, 0)}, 25, ".fli");
  Palette pal = TestPalette();
  const std::vector<uint8_t>& c8 = flc.file.frames.at(0).at(0).data;
  const std::vector<uint8_t>& c6 = fli.file.frames.at(0).at(0).data;
  ASSERT_EQ(c8.size(), 772u);
  EXPECT_EQ(Le(c8, 0, 2), 1u);  // one packet of 256 colours
  EXPECT_EQ(Le(c8, 2, 2), 0u);
  for (int i : {0, 77, 255}) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(c8[4 + i * 3 + k], pal[i][2 - k]);
      EXPECT_EQ(c6[4 + i * 3 + k], pal[i][2 - k] >> 2);
    }
  }
}

TEST(FlcWriter, UnchangedFramesAndOneFrameMovie) {
  Written one = WriteAndParse("one.flc", 40, 30, {Frame(40 * 30, 3)}, 25, ".flc");
  ASSERT_EQ(one.file.frames.size(), 1u);
  EXPECT_EQ(one.file.header.frames, 1);

  Written flc = WriteAndParse("same.flc", 40, 30, {Frame(40 * 30, 3), Frame(40 * 30, 3)}, 25, ".flc");
  ASSERT_EQ(flc.file.frames.size(), 2u);
  EXPECT_EQ(flc.file.frames[1][0].type, 7);
  // One line, no packets: chunk size 10.
  EXPECT_EQ(flc.file.frames[1][0].data, (std::vector<uint8_t>{1, 0, 0, 0}));

  Written fli = WriteAndParse("same.fli", 320, 200, {Frame(64000, 3), Frame(64000, 3)}, 25, ".fli");
  ASSERT_EQ(fli.file.frames.size(), 2u);
  EXPECT_EQ(fli.file.frames[1][0].type, 12);
  // First line 0, no lines.
  EXPECT_EQ(fli.file.frames[1][0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// Which chunk codes a frame: DELTA_FLC while every word can stay inside its
// line, DELTA_FLI for an FLC frame where one cannot (a whole row of odd
// width changed), BYTE_RUN (never FLI_COPY) when no delta is small enough.
TEST(FlcWriter, ChunkChoice) {
  for (int w : {75, 76, 320}) {
    SCOPED_TRACE(w);
    const int h = w == 320 ? 200 : 40;
    Frame base(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i % 7);
    Frame spot = base, row = base, noise(base.size());
    for (int x = 10; x < 20; ++x) spot[5 * w + x] = 100;
    for (int x = 0; x < w; ++x) row[7 * w + x] = static_cast<uint8_t>(200 + x % 3);
    std::mt19937 rng(w);
    for (uint8_t& p : noise) p = static_cast<uint8_t>(rng());
    const char* ext = w == 320 ? ".fli" : ".flc";
    Written out = WriteAndParse("c.flc", w, h, {base, spot, row, noise, base}, 25, ext);
    std::vector<int> types;
    for (const auto& frame : out.file.frames) types.push_back(frame.back().type);
    int delta = w == 320 ? 12 : 7;
    int wholeRow = w == 75 ? 12 : delta;
    EXPECT_EQ(types, (std::vector<int>{15, delta, wholeRow, 15, 15}));
  }
  // Every other pixel of a wide odd row changed: DELTA_FLI would need more
  // packets than a row's count byte holds.
  const int w = 601, h = 4;
  Frame base(w * h, 1), alternate = base;
  for (int x = 0; x < w; x += 2) alternate[x] = 2;
  Written out = WriteAndParse("wide.flc", w, h, {base, alternate}, 25, ".flc");
  ASSERT_EQ(out.file.frames.size(), 2u);
  EXPECT_EQ(out.file.frames[1].back().type, 15);
  Frame px(base.size());
  EXPECT_TRUE(DecodeStrict(out.file.frames[1].back(), w, h, px));
  EXPECT_EQ(px, alternate);
}

TEST(FlcWriter, ByteRunPacketsOf127) {
  Frame frame(300 * 2, 5);
  Written out = WriteAndParse("run.flc", 300, 2, {frame}, 25, ".flc");
  const FlicChunk& chunk = out.file.frames.at(0).at(1);
  EXPECT_EQ(chunk.type, 15);
  std::vector<uint8_t> row = {3, 127, 5, 127, 5, 46, 5};
  std::vector<uint8_t> both = row;
  both.insert(both.end(), row.begin(), row.end());
  EXPECT_EQ(chunk.data, both);
}

// Noise takes BYTE_RUN's literal form: the pixels, a count byte a row and a
// packet byte per 127 pixels.
TEST(FlcWriter, NoiseIsStoredAsLiteralByteRun) {
  std::mt19937 rng(1);
  for (int w : {64, 66, 300}) {
    SCOPED_TRACE(w);
    std::vector<Frame> frames(2, Frame(static_cast<size_t>(w) * 48));
    for (Frame& f : frames)
      for (uint8_t& p : f) p = static_cast<uint8_t>(rng());
    Written out = WriteAndParse("noise.flc", w, 48, frames, 25, ".flc");
    ASSERT_EQ(out.file.frames.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const FlicChunk& chunk = out.file.frames[i].back();
      EXPECT_EQ(chunk.type, 15) << "frame " << i;
      EXPECT_LE(chunk.data.size(), static_cast<size_t>(48 * (w + 1 + (w + 126) / 127))) << "frame " << i;
    }
  }
}

TEST(FlcWriter, WrongFramesAreRefusedAndTheMovieGoesOn) {
  std::string dir = test::TempDir();
  QMovie movie{};
  Qimg img{}, small{}, rgb{};
  double fps = 25;
  ASSERT_EQ(Absorbed([&] {
              ImgAlloc(img, 16, 8, 8);
              ImgAlloc(small, 8, 8, 8);
              ImgAlloc(rgb, 16, 8, 24);
              std::memset(img.data, 4, 128);
              MviCreate(movie, dir + "/w.flc", fps, 2);
            }),
            0);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, rgb); }), 6002);  // before any frame
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), 0);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, small); }), 6002);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), 0);
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  EXPECT_EQ(ParseFlic(dir + "/w.flc").header.frames, 2);
  // A writer never created takes no frames.
  FlcWriter idle;
  EXPECT_EQ(Absorbed([&] { idle.save(img); }), 9002);
  EXPECT_EQ(Absorbed([&] { idle.close(); }), 0);
  EXPECT_EQ(ParseFlic(dir + "/w.flc").header.frames, 2);
  Absorbed([&] {
    ImgFree(img);
    ImgFree(small);
    ImgFree(rgb);
  });
}

// A file size limit makes the writes fail part-way through the movie: in
// the first frame or a later one. Each call has its own frame, as the
// driver's would, so the writer must let go of its file and blocks itself.
TEST(FlcWriter, FailedWriteLeavesNothingOpen) {
  std::string dir = test::TempDir();
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct Case {
    rlim_t limit;
    int failingSave;
  } cases[] = {{100, 0}, {6000, 1}, {12000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    test::Resources before = test::CurrentResources();
    QMovie movie{};
    Qimg img{};
    double fps = 25;
    ASSERT_EQ(Absorbed([&] {
                ImgAlloc(img, 64, 64, 8);
                MviCreate(movie, dir + "/big.flc", fps, 3);
              }),
              0);
    rlimit low = saved;
    low.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    std::mt19937 rng(3);
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 64 * 64; ++k) img.data[k] = static_cast<uint8_t>(rng());
      int32_t code = Absorbed([&] { MviImgSave(movie, img); });
      if (i < c.failingSave) EXPECT_EQ(code, 0) << i;
      if (i == c.failingSave) EXPECT_NE(code, 0) << i;
      if (i > c.failingSave) EXPECT_EQ(code, 9002) << i;
    }
    int32_t closed = Absorbed([&] { MviClose(movie); });
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(closed, 0);
    Absorbed([&] { ImgFree(img); });
    EXPECT_EQ(test::CurrentResources(), before);
  }
}

// A header cut short: the file fails as a read of the file, as it always
// did; its bytes handed over at once fail as a header that ends early.
TEST(FlcWriter, DescriptionOfAHeaderCutShort) {
  std::string dir = test::TempDir();
  Written out = WriteAndParse("cut.flc", 16, 8, {Frame(128, 1)}, 25, ".flc");
  std::vector<uint8_t> bytes = test::ReadFile(out.path);
  QFFInfo whole{};
  ASSERT_EQ(Absorbed([&] { FlcDescribe(bytes, static_cast<int32_t>(bytes.size()), whole); }), 0);
  EXPECT_EQ(whole.video.width, 16);
  EXPECT_EQ(whole.video.frames, 1);
  for (size_t length : {size_t{0}, size_t{100}, size_t{127}}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    std::string path = dir + "/cut" + std::to_string(length) + ".flc";
    test::WriteFile(path, cut);
    QFFInfo info{};
    EXPECT_EQ(Absorbed([&] { FLCInfo(path, info); }), kErrFileRead);
    EXPECT_EQ(Absorbed([&] { FlcDescribe(cut, static_cast<int32_t>(length), info); }), kErrImgInvalid);
    EXPECT_EQ(ErrDetail(), "FLIC header: ends early");
  }
}

// Two movies written on two threads at once come out byte for byte as
// they do one after the other: each writer keeps its own state.
TEST(FlcWriter, TwoThreadsWriteWhatOneDoes) {
  const Palette pal = TestPalette();
  struct Job {
    int w, h;
    double fps;
  } jobs[] = {{75, 40, 25}, {320, 200, 14}};
  test::ExpectSameOnThreads(test::TempDir(), {"m.flc", "m.fli"}, [&](size_t i, const std::string& path) {
    const Job& j = jobs[i];
    std::vector<Frame> frames = Sequence(j.w, j.h), twice = frames;
    twice.insert(twice.end(), frames.begin(), frames.end());
    return WriteMovie(path, j.w, j.h, twice, pal, j.fps);
  });
}

// The shipped sample frames through the whole conversion, with and without
// dithering: every decoder shows the same frames, each close to the picture
// it came from (ImageMagick's reading of the sample, resized by ImageMagick
// for the 320 x 200 FLI).
TEST(FlcWriter, SampleFramesThroughTheDriver) {
  RequireOracles();
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  std::string frames = test::SourcePath("samples/frames");
  const int count = 36;
  std::vector<test::Rgb> sources[2];
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%02d", i);
    std::string src = frames + name + ".bmp", flc = dir + name + ".ppm", fli = dir + name + "-fli.ppm";
    ASSERT_EQ(test::Run("convert " + test::Quote(src) + " " + test::Quote(flc) + " && convert " +
                        test::Quote(src) + " -resize '320x200!' " + test::Quote(fli)),
              0);
    sources[0].push_back(test::ReadPpm(flc));
    sources[1].push_back(test::ReadPpm(fli));
  }
  struct Case {
    const char* ext;
    int dither;
    int w, h;
    double minPsnr;
  } cases[] = {{".flc", 0, 160, 120, 38}, {".flc", 1, 160, 120, 36},
               {".fli", 0, 320, 200, 25}, {".fli", 1, 320, 200, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + (c.dither ? " dithered" : ""));
    std::string out = dir + "/movie" + std::to_string(c.dither) + c.ext;
    kiv_opt opt;
    kiv_init_opt(&opt);
    kiv_bpp(&opt, 8);
    kiv_dither(&opt, c.dither);
    ASSERT_EQ(kiv_convert_opt((frames + "/frame*.bmp").c_str(), out.c_str(), 25, &opt), KIV_OK)
        << kiv_get_status_msg();
    FlicFile parsed = ParseFlic(out);
    EXPECT_EQ(parsed.header.frames, count);
    EXPECT_EQ(parsed.header.speed, c.w == 320 ? 3u : 40u);
    bool fli = c.w == 320;
    Decoded decoded = DecodeAll(out, c.w, c.h);
    const std::vector<test::Rgb>& ffmpeg = decoded.frames[kFfmpeg];
    ASSERT_EQ(ffmpeg.size(), static_cast<size_t>(count));
    const std::vector<test::Rgb>& want = sources[fli ? 1 : 0];
    for (int i = 0; i < count; ++i) EXPECT_GT(test::Psnr(want[i], ffmpeg[i]), c.minPsnr) << "frame " << i;
    // The others show what ffmpeg shows, bar its reading of FLI's 6 bits.
    std::vector<test::Rgb> stored;
    for (const test::Rgb& f : ffmpeg) stored.push_back(Shown(f, fli, kPillow));
    ExpectShown(decoded, stored, fli);
  }
}

// A frame set of 13 colours through the driver to 8 bits, dithered or not:
// FLC shows every input pixel exactly in every decoder, FLI its 6 bits.
TEST(FlcWriter, FewColoursComeOutExact) {
  RequireOracles();
  struct Case {
    int w, h;
    const char* ext;
  } cases[] = {{75, 41, ".flc"}, {64, 30, ".flc"}, {320, 200, ".fli"}};
  for (const Case& c : cases) {
    for (int dither : {0, 1}) {
      SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.w) + (dither ? " dithered" : ""));
      std::string dir = test::TempDir();
      std::vector<test::Rgb> frames = test::ThirteenColourFrames(c.w, c.h, 5);
      std::string masks = test::WriteFrames(dir, frames);
      std::string out = dir + "/few" + c.ext;
      kiv_opt opt;
      kiv_init_opt(&opt);
      kiv_bpp(&opt, 8);
      kiv_dither(&opt, dither);
      ASSERT_EQ(kiv_convert_opt(masks.c_str(), out.c_str(), 25, &opt), KIV_OK) << kiv_get_status_msg();
      ExpectShown(DecodeAll(out, c.w, c.h), frames, std::string(c.ext) == ".fli");
    }
  }
}

// What kiv reports of a FLIC (frames, rate) is what ffprobe and Pillow read
// from it, and a rate the delay cannot carry is stored within the format's
// range and reported.
TEST(FlcWriter, RateAndFrameCountAgreeWithFfprobeAndPillow) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  struct Case {
    int w;
    double fps;
    uint32_t delay;
    bool warned;
  } cases[] = {{320, 25, 3, true},  {320, 14, 5, false},   {320, 1000, 1, true}, {320, 0, 5, true},
               {320, 0.01, 2000, true}, {64, 25, 40, false}, {64, 15, 67, false},  {64, 10000, 1, true},
               {64, 0, 67, true},    {64, 0.1, 2000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " at " + std::to_string(c.fps));
    const int h = c.w == 320 ? 200 : 48;
    std::vector<Frame> frames(3, Frame(static_cast<size_t>(c.w) * h, 1));
    frames[1][5] = 2;
    ReportClear();
    Written out = WriteAndParse("r.flc", c.w, h, frames, c.fps, c.w == 320 ? ".fli" : ".flc");
    EXPECT_EQ(out.file.header.speed, c.delay);
    EXPECT_EQ(ReportCount(ReportKind::kWarning), c.warned ? 1 : 0);
    QUniInfo info;
    ASSERT_TRUE(UniInfo(out.path, info));
    auto probe = test::ProbeStream(out.path, "v:0", "r_frame_rate,nb_read_frames");
    int num = 0, den = 0;
    ASSERT_EQ(std::sscanf(probe["r_frame_rate"].c_str(), "%d/%d", &num, &den), 2);
    EXPECT_NEAR(info.video.fps, double(num) / den, 1e-9);
    EXPECT_EQ(probe["nb_read_frames"], "3");
    int pillow = 0;
    test::PillowFlicFrames(out.path, &pillow);
    EXPECT_EQ(info.video.frames, 3);
    EXPECT_EQ(pillow, 3);
  }
  // The conversion hands the change to its caller.
  const std::string out = test::TempDir() + "/fast.fli";
  const std::string masks = test::SourcePath("samples/frames") + "/frame0?.bmp";
  kiv_opt opt;
  kiv_init_opt(&opt);
  kiv_bpp(&opt, 8);
  ASSERT_EQ(kiv_convert_opt(masks.c_str(), out.c_str(), 1000, &opt), KIV_OK) << kiv_get_status_msg();
  ASSERT_EQ(kiv_report_count(), 1);
  EXPECT_EQ(kiv_report_kind(0), KIV_REPORT_WARNING);
  EXPECT_STREQ(kiv_report_text(0), "FLI stores 1000 fps as 70 fps: its frame delay counts whole 1/70 s.");
}

}  // namespace
}  // namespace kiv
