// GIF reader and its LZW decoder: pictures written by ImageMagick and
// giflib's tools against the tools' own decodes, and small fixtures for the
// header, frame and code-stream cases the tools do not write.
#include "formats/gif/gif_reader.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/gif/gif_lzw.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"
#include "runtime/not_set.h"
#include "support/reader_fixture.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;
using Bytes = std::vector<uint8_t>;

// ---- A small GIF writer for fixtures --------------------------------------

class BitWriter {
 public:
  // Packs codes low bit first, as GIF's code stream wants them. Fewer than 8 bits wait in acc_
  // between calls, so a 12-bit code fills at most 19 of its 32 bits. Put(4, 3), Put(1, 3), Put(6,
  // 3) builds 0x18C: the byte 0x8C goes out and one bit stays for the next code.
  void Put(int code, int width) {
    acc_ |= static_cast<uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits. The waiting bits are not cleared, so this is called
  // once, after the last Put.
  Bytes Finish() {
    if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
    return bytes_;
  }

 private:
  Bytes bytes_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// The tests fill this by position, {true, false} being leadingClear and clearWhenFull, so the
// order of the fields matters.
struct LzwOptions {
  bool leadingClear = true;
  bool clearWhenFull = true;  // false: keep sending 12-bit codes on a full table
  // false: the stream stops after the last pixel code, and the decoder has to finish without being
  // told.
  bool endCode = true;
};

// A plain LZW encoder: the code stream (without sub-blocks) of pixels.
Bytes LzwEncode(const Bytes& pixels, int m, LzwOptions options = {}) {
  // With m = 2 the roots are 0 to 3, clear is 4, end is 5, the first free entry is 6 and codes
  // start 3 bits wide.
  const int clear = 1 << m, end = clear + 1, firstFree = clear + 2;
  std::map<std::pair<int, int>, int> table;
  int next = firstFree;         // the encoder's next entry
  // The decoder runs one entry behind the encoder: it can complete an entry only when the
  // following code gives it the last pixel. Widening by the encoder's own count would switch one
  // code too early.
  int decoderNext = firstFree;  // what the decoder holds, which decides the width
  int width = m + 1;
  int sinceClear = 0;
  BitWriter out;
  auto emit = [&](int code) {
    out.Put(code, width);
    if (code == clear) {
      table.clear();
      next = decoderNext = firstFree;
      width = m + 1;
      sinceClear = 0;
      return;
    }
    // The first code after a clear defines nothing in the decoder; each later one adds an entry
    // until the table is full. With m = 2 the second code takes decoderNext to 7, which still fits
    // 3 bits, and the third takes it to 8, so the fourth code is the first one sent with 4 bits.
    // At 12 bits the width stays.
    if (++sinceClear >= 2 && decoderNext < 4096) {
      decoderNext += 1;
      if (decoderNext > (1 << width) - 1 && width < 12) width += 1;
    }
  };
  if (options.leadingClear) emit(clear);
  // -1 marks an empty picture, so that no pixel code is sent for it.
  int w = pixels.empty() ? -1 : pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    int k = pixels[i];
    auto found = table.find({w, k});
    if (found != table.end()) {
      w = found->second;
      continue;
    }
    // w is the longest known string and w plus k is new: send w, define the longer string, and
    // start again from k. On a full table the clear goes out after w and before k, so no pixel is
    // lost; without clearing, the old strings simply stay in use.
    emit(w);
    if (next < 4096) {
      table[{w, k}] = next++;
    } else if (options.clearWhenFull) {
      emit(clear);
    }
    w = k;
  }
  // The loop sends a string only when the next pixel breaks it, so the last one is still waiting
  // here.
  if (w >= 0) emit(w);
  if (options.endCode) emit(end);
  return out.Finish();
}

// Minimum code size, the stream cut into sub-blocks of the given sizes (the
// last size repeats), and the terminator.
Bytes SubBlocks(int m, const Bytes& stream, std::vector<int> sizes = {255}) {
  Bytes out{static_cast<uint8_t>(m)};
  size_t pos = 0, i = 0;
  while (pos < stream.size()) {
    // Sizes have to lie between 1 and 255: a zero would make no progress here, and a larger count
    // does not fit its byte. Ten bytes with sizes {3} become blocks of 3, 3, 3 and 1.
    size_t n = std::min<size_t>(static_cast<size_t>(sizes[std::min(i, sizes.size() - 1)]),
                                stream.size() - pos);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), stream.begin() + static_cast<long>(pos),
               stream.begin() + static_cast<long>(pos + n));
    pos += n;
    i += 1;
  }
  // An empty sub-block ends the data.
  out.push_back(0);
  return out;
}

// Low byte first: 1500, or 0x05DC, is written as DC 05.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Entries 2^(n+1) with n from the count of red, green, blue triples.
int TableBits(size_t entries) {
  // Rounds up to the next size the format can state: 8 entries give n = 2, 5 entries give 2 as
  // well, and 2 or fewer give 0.
  int n = 0;
  while ((2u << n) < entries) ++n;
  return n;
}

// Fills the table with black up to the size that TableBits announces, because a reader takes that
// many entries whatever was meant. Five colours, 15 bytes, get 9 zero bytes to make 24.
void PutTable(Bytes& b, const Bytes& rgb) {
  size_t entries = rgb.size() / 3;
  b.insert(b.end(), rgb.begin(), rgb.end());
  b.insert(b.end(), (2u << TableBits(entries)) * 3 - rgb.size(), 0);
}

// One image of a fixture. Nothing ties width and height to the number of pixels; the tests of
// damaged files use that to make frames larger than their data.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes pixels;  // in stream order (an interlaced frame's rows as stored)
  Bytes localTable;
  bool interlaced = false;
  // false leaves out the whole control extension, so delay and transparent are then not written.
  bool control = true;
  // In hundredths of a second, so 10 stands for ten frames a second.
  int delay = 0;
  // -1 for none. The value is an index, so 0 is a valid transparent entry.
  int transparent = -1;
  // The minimum code size. Pixel values have to be below 1 << m, whatever the number of colours in
  // the table.
  int m = 8;
};

// Writes signature, screen, global table, frames and trailer without checking that they agree.
// Tests cut and patch the result by offset: width and height are bytes 6 to 9, the table flags
// byte 10, and the table starts at 13. With kEight's 24 bytes the first frame begins at 37, with 8
// bytes of control extension if it has one, then a 10-byte image descriptor.
Bytes GifFixture(int width, int height, const Bytes& globalTable, int background,
                 const std::vector<Frame>& frames, const char* signature = "GIF89a") {
  Bytes b(signature, signature + 6);
  Put16(b, width);
  Put16(b, height);
  // The top bit announces a table and the low three give its size: eight colours make 0x82.
  b.push_back(globalTable.empty() ? 0
                                  : static_cast<uint8_t>(0x80 | TableBits(globalTable.size() / 3)));
  b.push_back(static_cast<uint8_t>(background));
  b.push_back(0);
  if (!globalTable.empty()) PutTable(b, globalTable);
  for (const Frame& f : frames) {
    if (f.control) {
      // Bit 0 of the flags says whether the transparent index counts. The index byte is written
      // either way, as 0 if there is none, so the extension keeps its length.
      b.insert(b.end(), {0x21, 0xF9, 0x04, static_cast<uint8_t>(f.transparent >= 0 ? 1 : 0)});
      Put16(b, f.delay);
      b.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    uint8_t packed = f.interlaced ? 0x40 : 0;
    if (!f.localTable.empty())
      packed |= static_cast<uint8_t>(0x80 | TableBits(f.localTable.size() / 3));
    b.push_back(packed);
    if (!f.localTable.empty()) PutTable(b, f.localTable);
    // The stream is made from the pixels alone; a frame's stated size has no influence on it.
    Bytes data = SubBlocks(f.m, LzwEncode(f.pixels, f.m));
    b.insert(b.end(), data.begin(), data.end());
  }
  b.push_back(0x3B);
  return b;
}

// A frame at the top left corner with the default control extension. The pixels should number
// width times height unless the mismatch is what is being tested.
Frame Full(int width, int height, Bytes pixels) {
  Frame f;
  f.width = width;
  f.height = height;
  f.pixels = std::move(pixels);
  return f;
}

// std::mt19937 gives the same sequence for a seed on every platform, and the remainder is taken
// directly instead of through a distribution, whose results may differ between libraries. Fixtures
// are therefore the same in each run. values may be at most 256.
Bytes Noise(size_t count, int values, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(count);
  for (uint8_t& v : out) v = static_cast<uint8_t>(rng() % static_cast<unsigned>(values));
  return out;
}

// Eight distinct colours.
const Bytes kEight = {0,   0,   0, 255, 0,   0,   0,   255, 0,   0,   0,   255,
                      255, 255, 0, 0,   255, 255, 255, 0,   255, 255, 255, 255};

// ---- Helpers -------------------------------------------------------------

// Raw red, green, blue triples as gif2rgb writes them.
test::Rgb ReadRaw(const std::string& path, int width, int height) {
  test::Rgb rgb{width, height, test::ReadFile(path)};
  // A file of the wrong length leaves no pixels, so that it is not read as a shifted picture.
  if (rgb.pixels.size() != static_cast<size_t>(width) * height * 3) rgb.pixels.clear();
  return rgb;
}

// The pixel indices of an 8-bit picture.
Bytes Indices(const Qimg& img) { return Bytes(img.data, img.data + img.width * img.height); }

// Crops a sample frame (or makes noise) as a PPM for the tools to encode.
std::string SourcePpm(const std::string& dir, int width, int height, bool noise) {
  std::string src = dir + "/src.ppm";
  // The crop starts at 7, 3 but moves back for large sizes to stay inside 160 x 120: a width of
  // 160 starts at column 0, one of 101 at column 7. The noise has a fixed seed.
  std::string cmd =
      noise
          ? "convert -seed 7 -size " + std::to_string(width) + "x" + std::to_string(height) +
                " xc:gray +noise Random -depth 8 " + test::Quote(src)
          : "convert " + test::Quote(test::SourcePath("samples/frames/frame05.bmp")) + " -crop " +
                std::to_string(width) + "x" + std::to_string(height) + "+" +
                std::to_string(std::min(7, 160 - width)) + "+" +
                std::to_string(std::min(3, 120 - height)) + " +repage -depth 8 " + test::Quote(src);
  // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
  EXPECT_EQ(test::Run(cmd), 0) << cmd;
  return src;
}

// Differs only in case from GifReader, the class under test. The tests share the scratch folder
// dir_ and the picture img_, which each load fills anew.
class GIFReader : public test::ReaderTest {};

// Opens path and gives what the reader found.
QGIFFile Opened(const std::string& path, bool firstOnly) {
  // Scans the file without decoding a frame. If open fails the test is marked as failed, but the
  // caller still gets whatever info the reader holds.
  GifReader reader;
  EXPECT_EQ(Absorbed([&] { reader.open(path, firstOnly); }), 0) << path;
  return reader.info();
}

// ---- Pictures written by the tools --------------------------------------

TEST_F(GIFReader, MatchesImageMagick) {
  ASSERT_TRUE(test::HaveTool("convert"));
  // Covers two to 256 colours and sizes at which interlacing is awkward, such as a single row,
  // where the later passes have no rows at all.
  struct Case {
    int colours, width, height;
    bool interlaced, noise;
    const char* options = "";
  } cases[] = {
      {2, 101, 67, false, false},
      {16, 37, 1, true, false},
      {256, 160, 100, false, false},
      {256, 97, 61, true, true},
      {5, 1, 1, false, false},
      {64, 13, 29, true, false},
      {256, 150, 120, false, true},
      // ImageMagick blacks out the transparent entry of the table it writes.
      {16, 101, 67, false, false, "-transparent white"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours " << c.width << "x" << c.height
                                    << (c.interlaced ? " interlaced " : " ") << c.options);
    std::string src = SourcePpm(dir_, c.width, c.height, c.noise);
    std::string gif = dir_ + "/im.gif", ppm = dir_ + "/im.ppm";
    ASSERT_EQ(
        test::Run("convert " + test::Quote(src) + " -colors " + std::to_string(c.colours) +
                  (c.interlaced ? " -interlace GIF " : " ") + c.options + " " + test::Quote(gif)),
        0);
    // The expected picture is ImageMagick's decode of the GIF and not the source, because reducing
    // the colours has already changed the pixels.
    ASSERT_EQ(test::Run("convert " + test::Quote(gif) + " " + test::Quote(ppm)), 0);
    ASSERT_EQ(test::LoadImage(gif, img_), 0);
    // Two-colour files come out with 8 bits per pixel as well.
    EXPECT_EQ(img_.bitsPerPixel, 8);
    EXPECT_TRUE(test::SamePixels(test::ReadPpm(ppm), test::ToRgb(img_)));
  }
}

TEST_F(GIFReader, MatchesGiflib) {
  ASSERT_TRUE(test::HaveTool("gif2rgb"));
  ASSERT_TRUE(test::HaveTool("giftool"));
  struct Case {
    int bits, width, height;
    bool interlaced, noise;
  } cases[] = {
      {1, 33, 17, false, false},  {3, 64, 45, true, false}, {8, 129, 77, false, true},
      {8, 160, 120, true, false}, {5, 2, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height
                                    << (c.interlaced ? " interlaced" : ""));
    std::string src = SourcePpm(dir_, c.width, c.height, c.noise);
    std::string rgb = dir_ + "/src.rgb", gif = dir_ + "/gl.gif", back = dir_ + "/back.rgb";
    // gif2rgb wants bare triples and gets the size from -s. The last width * height * 3 bytes of
    // the PPM are just that: 1683 bytes for 33 x 17, with the text header left behind.
    ASSERT_EQ(test::Run("tail -c " + std::to_string(c.width * c.height * 3) + " " +
                        test::Quote(src) + " > " + test::Quote(rgb)),
              0);
    std::string encode = "gif2rgb -1 -c " + std::to_string(c.bits) + " -s " +
                         std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                         test::Quote(rgb);
    // The interlacing is added by giftool, which rewrites the finished GIF on its way through the
    // pipe.
    if (c.interlaced) encode += " | giftool -i on";
    ASSERT_EQ(test::Run(encode + " > " + test::Quote(gif)), 0);
    ASSERT_EQ(test::Run("gif2rgb -1 -o " + test::Quote(back) + " " + test::Quote(gif)), 0);
    ASSERT_EQ(test::LoadImage(gif, img_), 0);
    EXPECT_TRUE(test::SamePixels(ReadRaw(back, c.width, c.height), test::ToRgb(img_)));
  }
}

// gifbuild writes local tables, placed and interlaced frames; gif2rgb paints
// the screen with the background index, puts the frame in and maps the whole
// screen through the frame's table, as the reader does.
TEST_F(GIFReader, LocalTablesAndPlacementMatchGiflib) {
  ASSERT_TRUE(test::HaveTool("gifbuild"));
  ASSERT_TRUE(test::HaveTool("gif2rgb"));
  const std::string map =
      "\trgb 0 0 0 is a\n\trgb 255 0 0 is b\n\trgb 0 255 0 is c\n\trgb 0 0 255 is d\n"
      "\trgb 255 255 0 is e\n\trgb 0 255 255 is f\n\trgb 255 0 255 is g\n\trgb 255 255 255 is "
      "h\nend\n";
  // Four entries against the global table's eight, with no colour in common, so using the wrong
  // table shows at once. The raster uses only a to d to be valid under both. In the last placed
  // case the background index 2 becomes 70 80 90 and not the global table's green.
  const std::string localMap =
      "\trgb 10 20 30 is a\n\trgb 40 50 60 is b\n\trgb 70 80 90 is c\n\trgb 200 100 0 is d\nend\n";
  const std::string raster =
      "image bits 5 by 9\nabcda\nbcdab\ncdabc\ndabcd\naaaaa\nbbbbb\nccccc\nddddd\nabcdd\n";
  // The interlaced case ends exactly at the screen's edges: 7 + 5 = 12 columns and 5 + 9 = 14
  // rows.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"local table over a global one",
       "screen width 5\nscreen height 9\nscreen colors 8\nscreen map\n" + map +
           "image\nimage map\n" + localMap + raster},
      {"placed",
       "screen width 12\nscreen height 14\nscreen colors 8\nscreen background 5\nscreen map\n" +
           map + "image\nimage left 4\nimage top 3\n" + raster},
      {"placed and interlaced",
       "screen width 12\nscreen height 14\nscreen colors 8\nscreen background 6\nscreen map\n" +
           map + "image\nimage left 7\nimage top 5\nimage interlaced\n" + raster},
      {"placed with a local table",
       "screen width 9\nscreen height 11\nscreen colors 8\nscreen background 2\nscreen map\n" +
           map + "image\nimage left 2\nimage top 1\nimage map\n" + localMap + raster},
      // Transparency only matters where a frame is placed over the screen.
      {"transparent, covering the screen",
       "screen width 5\nscreen height 9\nscreen colors 8\nscreen map\n" + map +
           "graphics control\n\ttransparent index 2\nend\nimage\n" + raster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = dir_ + "/gifbuild.txt", gif = dir_ + "/built.gif", back = dir_ + "/back.rgb";
    test::WriteFile(text, c.text);
    ASSERT_EQ(test::Run("gifbuild " + test::Quote(text) + " > " + test::Quote(gif)), 0);
    ASSERT_EQ(test::Run("gif2rgb -1 -o " + test::Quote(back) + " " + test::Quote(gif)), 0);
    ASSERT_EQ(test::LoadImage(gif, img_), 0);
    // The expected file is read with the size the reader reported. If that gives another number of
    // pixels, ReadRaw returns none.
    EXPECT_TRUE(test::SamePixels(ReadRaw(back, img_.width, img_.height), test::ToRgb(img_)));
  }
}

TEST_F(GIFReader, AnimationGivesFirstFrameAndRate) {
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string gif = dir_ + "/anim.gif", first = dir_ + "/first.ppm";
  auto frame = [](int n) {
    return test::Quote(test::SourcePath("samples/frames/frame0" + std::to_string(n) + ".bmp"));
  };
  // Unequal delays tell an average from the first frame's rate: 10 + 10 + 20 hundredths make 0.4
  // seconds, and three frames in that time make 7.5 a second.
  ASSERT_EQ(test::Run("convert -delay 10 " + frame(1) + " -delay 10 " + frame(4) + " -delay 20 " +
                      frame(8) + " -colors 64 " + test::Quote(gif)),
            0);
  // [0] makes ImageMagick decode the first frame alone.
  ASSERT_EQ(test::Run("convert " + test::Quote(gif + "[0]") + " " + test::Quote(first)), 0);

  QUniInfo info;
  ASSERT_TRUE(UniInfo(gif, info));
  EXPECT_EQ(info.type, kFmtGIF);
  EXPECT_EQ(info.kind, kKindMovie);
  EXPECT_EQ(info.video.frames, 3);
  EXPECT_DOUBLE_EQ(info.video.fps, 7.5);
  EXPECT_DOUBLE_EQ(info.video.duration, 0.4);
  EXPECT_EQ(info.video.width, 160);
  EXPECT_EQ(info.video.bitsPerPixel, 8);
  EXPECT_EQ(info.video.codecName, "Variable-Length-Code LZW (Lempel-Ziv & Welch)");
  EXPECT_TRUE(info.video.decodable);

  ASSERT_EQ(test::LoadImage(gif, img_), 0);
  EXPECT_TRUE(test::SamePixels(test::ReadPpm(first), test::ToRgb(img_)));

  // Looking at the first frame only: its own delay sets the rate.
  QGIFFile g = Opened(gif, true);
  EXPECT_EQ(g.frames, 1);
  EXPECT_DOUBLE_EQ(g.fps, 10.0);
}

// ---- Fixtures --------------------------------------------------------------

TEST_F(GIFReader, HeaderAndRateCases) {
  Bytes pixels = Noise(6 * 4, 8, 1);
  for (const char* signature : {"GIF89b", "GIX89a", "GIF88a"}) {
    std::string path =
        Save("bad.gif", GifFixture(6, 4, kEight, 0, {Full(6, 4, pixels)}, signature));
    EXPECT_EQ(test::LoadImage(path, img_), kErrImgInvalid) << signature;
  }
  std::string old = Save("old.gif", GifFixture(6, 4, kEight, 0, {Full(6, 4, pixels)}, "GIF87a"));
  ASSERT_EQ(test::LoadImage(old, img_), 0);
  EXPECT_EQ(Indices(img_), pixels);

  // Three frames over 40 hundredths give 7.5. A delay of 3 is expected to give a whole 33 and not
  // 33.33. A total delay of zero has to give a rate of 0 and not a division by zero.
  struct RateCase {
    std::vector<int> delays;
    bool firstOnly;
    int frames;
    double fps;
  } rates[] = {
      {{10, 10, 20}, false, 3, 7.5},
      {{3, 50}, true, 1, 33.0},
      {{0, 0}, false, 2, 0.0},
      {{0}, true, 1, 0.0},
  };
  for (const RateCase& r : rates) {
    std::vector<Frame> frames;
    for (int delay : r.delays) {
      frames.push_back(Full(6, 4, pixels));
      frames.back().delay = delay;
    }
    std::string path = Save("rate.gif", GifFixture(6, 4, kEight, 0, frames));
    QGIFFile g = Opened(path, r.firstOnly);
    EXPECT_EQ(g.frames, r.frames);
    EXPECT_DOUBLE_EQ(g.fps, r.fps) << r.delays[0];
  }
}

TEST_F(GIFReader, NoGlobalTable) {
  Bytes pixels = Noise(5 * 3, 4, 2);
  std::string plain = Save("plain.gif", GifFixture(5, 3, {}, 9, {Full(5, 3, pixels)}));
  // The file does carry background 9, but without a global table the index has nothing to refer to
  // and is reported as -1.
  EXPECT_EQ(Opened(plain, false).background, -1);
  ASSERT_EQ(test::LoadImage(plain, img_), 0);
  EXPECT_EQ(Indices(img_), pixels);
  // Without any table the palette is black throughout, while the indices above are still kept.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(img_.palette[i][0] | img_.palette[i][1] | img_.palette[i][2], 0);

  Frame local = Full(5, 3, pixels);
  // Twelve different bytes, so each palette check below can match one source byte only.
  local.localTable = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string withLocal = Save("local.gif", GifFixture(5, 3, {}, 0, {local}));
  ASSERT_EQ(test::LoadImage(withLocal, img_), 0);
  // The file's first entry is 1, 2, 3 in red, green, blue order, so blue comes first as 3. Entry 3
  // is 10, 11, 12 and has its red, 10, in the last place. Entry 4 lies past the table and stays
  // black.
  EXPECT_EQ(img_.palette[0][0], 3);  // blue, green, red
  EXPECT_EQ(img_.palette[3][2], 10);
  EXPECT_EQ(img_.palette[4][0] | img_.palette[4][1] | img_.palette[4][2], 0);
}

TEST_F(GIFReader, InterlacedRowOrder) {
  // The passes take rows 0 and 8, then 4, then 2 and 6, then the odd rows. Decoded row 1 therefore
  // lands in image row 8, row 2 in 4, and rows 5 to 9 in 1, 3, 5, 7 and 9. Values 8 and 9 have no
  // colour in kEight, which is no matter as only indices are compared.
  Frame f = Full(1, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // decoded row k holds k
  f.interlaced = true;
  std::string path = Save("interlaced.gif", GifFixture(1, 10, kEight, 0, {f}));
  ASSERT_EQ(test::LoadImage(path, img_), 0);
  // Image row r holds the decoded row that lands there.
  EXPECT_EQ(Indices(img_), (Bytes{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
}

TEST_F(GIFReader, PlacementOverBackground) {
  // Holds the values 0 to 4 and 7 but not 5, the background used below, so a 5 in the result can
  // only come from the screen. 7 is the transparent index of one case.
  Bytes pattern(50 * 50);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>(i % 9 == 0 ? 7 : i % 5);
  // On the 100 x 100 screen the frame at 80, 70 shows 20 columns and 30 rows, the 150 wide one
  // loses 50 columns, and the one at left 100 shows nothing, leaving plain background without an
  // error.
  struct Case {
    const char* name;
    int left, top, width, height, transparent;
    bool localTable;
  } cases[] = {
      {"inserted", 10, 10, 50, 50, -1, false},
      {"transparent 7", 10, 10, 50, 50, 7, false},
      {"local table", 10, 10, 50, 50, -1, true},
      {"past the right and bottom edges", 80, 70, 50, 50, -1, false},
      {"wider than the screen", 0, 0, 150, 20, -1, false},
      {"outside the screen", 100, 5, 50, 50, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.left = c.left, f.top = c.top, f.width = c.width, f.height = c.height;
    f.transparent = c.transparent;
    f.pixels = Bytes(static_cast<size_t>(c.width) * c.height);
    // The pattern repeats every 50 pixels, so the 150 wide frame has data for its hidden columns
    // too. A reader that skipped them wrongly would shift the rows that follow.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) f.pixels[y * c.width + x] = pattern[(y % 50) * 50 + x % 50];
    if (c.localTable) f.localTable = kEight;
    std::string path = Save("placed.gif", GifFixture(100, 100, kEight, 5, {f}));
    ASSERT_EQ(test::LoadImage(path, img_), 0);
    ASSERT_EQ(img_.width, 100);
    // Built pixel by pixel, with clipping in the loop conditions. For a frame without transparency
    // the comparison is with -1, which no pixel equals, so everything is copied.
    Bytes expected(100 * 100, 5);
    for (int y = 0; y < c.height && c.top + y < 100; ++y)
      for (int x = 0; x < c.width && c.left + x < 100; ++x) {
        uint8_t v = f.pixels[y * c.width + x];
        if (v != c.transparent) expected[(c.top + y) * 100 + c.left + x] = v;
      }
    EXPECT_EQ(Indices(img_), expected);
  }
}

// Extensions are walked, not searched: a comma in a comment is no image
// separator, and a frame without a control extension is not skipped for the
// next frame's.
TEST_F(GIFReader, ExtensionsAreWalked) {
  Bytes pixels = Noise(4 * 4, 8, 3);
  // The nine bytes inside the block hold three image separators and the start of a control
  // extension. A scan that steps by block lengths passes over all of them.
  Bytes comment = {0x21, 0xFE, 9, ',', 0x2C, ',', 0x21, 0xF9, 0x04, 1, 2, 3, 0};
  Frame first = Full(4, 4, pixels);
  first.control = false;
  Frame second = Full(4, 4, Noise(16, 8, 4));
  Bytes two = GifFixture(4, 4, kEight, 0, {first, second});
  // 6 bytes of signature, 7 of screen and 24 of table: the first place where a block may stand.
  size_t afterTable = 13 + 24;
  Bytes commented = two;
  commented.insert(commented.begin() + static_cast<long>(afterTable), comment.begin(),
                   comment.end());
  for (const Bytes* b : {&two, &commented}) {
    std::string path = Save("ext.gif", *b);
    ASSERT_EQ(test::LoadImage(path, img_), 0);
    EXPECT_EQ(Indices(img_), pixels);
    QUniInfo info;
    ASSERT_TRUE(UniInfo(path, info));
    EXPECT_EQ(info.video.frames, 2);
  }
}

TEST_F(GIFReader, FrameLimitStopsTheScan) {
  Frame tiny = Full(1, 1, {1});
  tiny.control = false;
  Bytes one = GifFixture(1, 1, kEight, 0, {tiny});
  Bytes header(one.begin(), one.begin() + 13 + 24);
  // Everything between the table and the one-byte trailer: a descriptor with its data, which can
  // be repeated as it stands.
  Bytes frame(one.begin() + 13 + 24, one.end() - 1);
  Bytes file = header;
  // Three frames more than the limit, so a count that ran to the trailer would differ from the
  // expected one.
  for (int i = 0; i < kGIFMaxFrames + 3; ++i) file.insert(file.end(), frame.begin(), frame.end());
  file.push_back(0x3B);
  std::string path = Save("many.gif", file);
  QUniInfo info;
  ASSERT_TRUE(UniInfo(path, info));
  EXPECT_EQ(info.video.frames, kGIFMaxFrames);
  // Reaching the limit is no error; the first frame still loads.
  ASSERT_EQ(test::LoadImage(path, img_), 0);
  EXPECT_EQ(Indices(img_), Bytes{1});
}

TEST_F(GIFReader, ScanFollowsTheFile) {
  Bytes pixels = Noise(8 * 8, 8, 5);
  std::string path = dir_ + "/cached.gif";
  test::WriteFile(path, GifFixture(8, 8, kEight, 0, {Full(8, 8, pixels), Full(8, 8, pixels)}));
  QUniInfo info;
  ASSERT_TRUE(UniInfo(path, info));
  // Asked twice with the file unchanged, so a result kept from the first call has to be as good as
  // a fresh one.
  ASSERT_TRUE(UniInfo(path, info));
  EXPECT_EQ(info.video.frames, 2);
  // The same path now has a third frame. Anything remembered by name alone would still answer 2
  // below.
  test::WriteFile(path, GifFixture(8, 8, kEight, 0,
                                   {Full(8, 8, pixels), Full(8, 8, pixels), Full(8, 8, pixels)}));
  ASSERT_TRUE(UniInfo(path, info));
  EXPECT_EQ(info.video.frames, 3);

  // A failing frame further out takes nothing the next open relies on.
  EXPECT_EQ(Absorbed([&] {
              QFFInfo ff;
              GIFInfo(path, ff);
              // The failure comes after GIFInfo has succeeded, inside the same Absorbed call, so
              // what is cleaned up here must not include anything the reader opened next depends
              // on.
              Raise(kErrImgNotSupported);
            }),
            kErrImgNotSupported);
  GifReader reader;
  ASSERT_EQ(Absorbed([&] {
              reader.open(path, false);
              // loadNext follows open on the same reader and gives the first frame.
              reader.loadNext(img_);
            }),
            0);
  EXPECT_EQ(reader.info().frames, 3);
  EXPECT_EQ(Indices(img_), pixels);
}

TEST_F(GIFReader, FoundUnderAnotherName) {
  Bytes pixels = Noise(6 * 5, 8, 6);
  Bytes file = GifFixture(6, 5, kEight, 0, {Full(6, 5, pixels)});
  // The BMP reader refuses x.bmp, MPEG information finds nothing in x.mpg:
  // the fallback over the readers finds the GIF either way.
  for (const char* name : {"x.bmp", "x.mpg"}) {
    QUniInfo info;
    ASSERT_TRUE(UniInfo(Save(name, file), info)) << name;
    EXPECT_EQ(info.type, kFmtGIF) << name;
    EXPECT_EQ(info.video.width, 6);
    // A single frame counts as a picture; the three-frame animation above counts as a movie.
    EXPECT_EQ(info.kind, kKindPicture);
  }
  ASSERT_EQ(test::LoadImage(dir_ + "/x.bmp", img_, kFmtGIF), 0);
  EXPECT_EQ(Indices(img_), pixels);
}

// The screen is the picture: its size is checked against the limit before
// anything is allocated, however small the frames.
TEST_F(GIFReader, ScreenOverThePictureLimitIsRefused) {
  std::string path = Save("wide.gif", GifFixture(1500, 1000, kEight, 3, {Full(4, 4, Noise(16, 8, 2))}));
  // The limit stays in force until it is set again, so it is put back before the checks, and the
  // error detail is fetched before that. At one byte a pixel the screen needs 1,500,000 bytes,
  // about 1.43 MiB, which the message rounds up to 2.
  SetPictureLimit(kMinPictureLimit);
  int32_t code = test::LoadImage(path, img_);
  std::string detail = ErrDetail();
  SetPictureLimit(kDefaultPictureLimit);
  EXPECT_EQ(code, kErrImgTooLarge);
  EXPECT_EQ(detail, "claims 1500 x 1000 pixels (2 MiB), over the limit of 1 MiB");
}

TEST_F(GIFReader, BadInputGetsACode) {
  Bytes pixels = Noise(40 * 30, 8, 7);
  // The second frame adds an interlaced image and a local table, so that the cuts and changes
  // below reach those parts too.
  Frame interlaced = Full(40, 30, pixels);
  interlaced.interlaced = true;
  interlaced.localTable = kEight;
  Bytes good = GifFixture(40, 30, kEight, 3, {Full(40, 30, pixels), interlaced});
  // 0 is allowed because much damage still leaves a readable picture, for instance a changed
  // colour or a cut after the first frame.
  const std::vector<int32_t> allowed = {0,
                                        kErrFileRead,
                                        kErrImgInvalid,
                                        kErrImgDecompress,
                                        kErrImgHeader,
                                        kErrImgCorrupted,
                                        kErrImgTruncated,
                                        kErrGifNoFrame};
  auto check = [&](const Bytes& b, const std::string& what) {
    std::string path = Save("bad.gif", b);
    int32_t code = test::LoadImage(path, img_);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), code), allowed.end())
        << what << ": " << code;
    QUniInfo info;
    // The answer itself is not checked: it may be either, but no error may be left behind and
    // nothing may stay allocated or open.
    UniInfo(path, info);
    EXPECT_EQ(ErrCode(), 0);
    // A successful load leaves its picture allocated, so it is freed before the memory count is
    // taken.
    ImgFree(img_);
    EXPECT_EQ(MemCount(), 0) << what << " " << (MemCount() ? MemEntryName(0) : "");
    EXPECT_EQ(FileCount(), 0) << what;
  };
  // Cuts at each of the first 64 bytes, which hold the header, table, control extension and
  // descriptor and the start of the data, then at every 37th to keep the test short. The first cut
  // is an empty file.
  for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : 37)
    check(Bytes(good.begin(), good.begin() + static_cast<long>(n)), "cut at " + std::to_string(n));
  // Starts behind the signature and screen, and flips four bits in every 11th byte.
  for (size_t i = 13; i < good.size(); i += 11) {
    Bytes b = good;
    b[i] ^= 0xA5;
    check(b, "byte " + std::to_string(i) + " changed");
  }

  struct Case {
    const char* name;
    Bytes file;
    int32_t code;
  };
  Frame huge = Full(40, 30, pixels);
  huge.width = huge.height = 65535;
  Bytes bigScreen = good;
  // Bytes 6 to 9 are the screen's width and height, both 65535 now.
  bigScreen[6] = bigScreen[7] = bigScreen[8] = bigScreen[9] = 0xFF;
  // Header, table, control extension and descriptor, then 40 bytes of data: the code size, a
  // length byte and 38 bytes of a longer sub-block.
  Bytes cutData(good.begin(), good.begin() + 13 + 24 + 8 + 10 + 40);
  Bytes noFrame = GifFixture(40, 30, kEight, 3, {});
  Bytes longTable = GifFixture(40, 30, kEight, 3, {Full(40, 30, pixels)});
  longTable[10] = 0x87;  // 256 entries claimed, 8 present
  // 256 entries need 768 bytes, of which 300 remain.
  longTable.resize(13 + 300);
  // The stream is whole and properly ended but holds 800 of the 1200 pixels, so decoding stops at
  // row 20 of 30.
  Bytes shortData = GifFixture(40, 30, kEight, 3,
                               {Full(40, 30, Bytes(pixels.begin(), pixels.begin() + 40 * 20))});
  Case cases[] = {
      {"screen far larger than the file", bigScreen, kErrImgHeader},
      {"frame far larger than its data", GifFixture(40, 30, kEight, 3, {huge}), kErrImgCorrupted},
      {"data cut inside a sub-block", cutData, kErrImgTruncated},
      {"fewer pixels than the frame", shortData, kErrImgTruncated},
      {"no frame", noFrame, kErrGifNoFrame},
      {"colour table past the end", longTable, kErrFileRead},
  };
  for (const Case& c : cases) {
    std::string path = Save("case.gif", c.file);
    EXPECT_EQ(test::LoadImage(path, img_), c.code) << c.name;
    if (c.file == shortData) EXPECT_EQ(ErrDetail(), "GIF data ends at row 20 of 30");
  }
  QFFInfo info;
  std::string path = Save("none.gif", noFrame);
  // Information is more lenient than loading: the same file that fails to load with kErrGifNoFrame
  // is described here without an error, but marked as not decodable.
  ASSERT_EQ(Absorbed([&] { FFInfo(path, kFmtGIF, info); }), 0);
  EXPECT_TRUE(info.video.present);
  EXPECT_FALSE(info.video.decodable);
}

#ifdef KIV_FAULT_INJECTION
TEST_F(GIFReader, FailingAllocationsLeaveNothing) {
  // Smaller than the screen, set off from the left and interlaced, so that loading takes the
  // placing and row-ordering steps as well.
  Frame placed = Full(20, 10, Noise(200, 8, 8));
  placed.left = 3;
  placed.interlaced = true;
  std::string path =
      Save("faults.gif", GifFixture(30, 12, kEight, 1, {placed, Full(30, 12, Noise(360, 8, 9))}));
  ExpectCleanFailures([&] { return test::LoadImage(path, img_); });
  QFFInfo info;
  ExpectCleanFailures([&] { return Absorbed([&] { FFInfo(path, kFmtGIF, info); }); });
}
#endif

// ---- The LZW decoder -------------------------------------------------------

int32_t Decode(Bytes data, Bytes& out, int32_t outSize) {
  // Eight bytes beyond outSize are filled with 0xEE and not offered to the decoder, so the callers
  // can see a write past the end.
  out.assign(static_cast<size_t>(outSize) + 8, 0xEE);
  int32_t written = -1;
  int32_t code = Absorbed([&] {
    written = GIFLZWDecode(data, {out.data(), static_cast<size_t>(outSize)});
  });
  // Puts both outcomes in one number: the count of bytes written, or the error code made negative.
  return code != 0 ? -code : written;
}

TEST(GIFLZW, RoundTrips) {
  Bytes run(300, 5);  // every second code is the one just being defined
  struct Case {
    const char* name;
    int m;
    // Values have to be below 1 << m. The noise lengths for m = 2 are chosen with 4090 free
    // entries in mind: 40000 pixels fill the table and go on well beyond it.
    Bytes pixels;
    LzwOptions options;
  } cases[] = {
      {"two colours", 1, Noise(5000, 2, 11), {}},
      {"code sizes 3 to 12, cleared when full", 2, Noise(40000, 4, 12), {}},
      {"full table kept at 12 bits", 2, Noise(40000, 4, 13), {true, false}},
      {"256 colours, full table kept", 8, Noise(30000, 256, 14), {true, false}},
      {"no leading clear", 8, Noise(3000, 200, 15), {false, true}},
      {"one long run", 8, run, {}},
      {"wide roots", 11, Noise(3000, 256, 16), {}},
      {"no end code", 8, Noise(3000, 256, 17), {true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = LzwEncode(c.pixels, c.m, c.options);
    Bytes expected = c.pixels;
    // Small blocks split codes: with one byte per block, an 11-bit code that starts at a byte's
    // last bit is spread over three of them.
    for (int sizes : {255, 1, 2, 3, 7, 254}) {
      SCOPED_TRACE(sizes);
      Bytes out;
      int32_t n = static_cast<int32_t>(expected.size());
      ASSERT_EQ(Decode(SubBlocks(c.m, stream, {sizes}), out, n), n);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      // The first byte past the picture has to be untouched.
      EXPECT_EQ(out[expected.size()], 0xEE);
    }
    // Uneven splits decode the same.
    Bytes out;
    int32_t n = static_cast<int32_t>(expected.size());
    ASSERT_EQ(Decode(SubBlocks(c.m, stream, {1, 200, 3, 255, 2, 17}), out, n), n);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  }
}

TEST(GIFLZW, OutputIsCutAtTheFrameSize) {
  Bytes pixels = Noise(1000, 16, 21);
  // A run gives codes for ever longer strings, so a limit within these last 200 pixels can fall in
  // the middle of one. The whole stream holds 1200 pixels.
  pixels.insert(pixels.end(), 200, 3);  // ends in long strings
  Bytes data = SubBlocks(4, LzwEncode(pixels, 4));
  for (int32_t size : {1, 999, 1001, 1150, 1199}) {
    Bytes out;
    // A full buffer is a normal end and not an error, even with codes still to come.
    ASSERT_EQ(Decode(data, out, size), size);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, pixels.begin()));
    EXPECT_EQ(out[static_cast<size_t>(size)], 0xEE) << size;
  }
}

TEST(GIFLZW, MalformedStreams) {
  // Builds a stream from codes and their widths, given by hand so that invalid ones can be
  // written. With m = 2, code 4 clears, 5 ends and 6 is the first entry to be defined.
  auto codes = [](int m, std::vector<std::pair<int, int>> list) {
    BitWriter w;
    for (auto [code, width] : list) w.Put(code, width);
    return SubBlocks(m, w.Finish());
  };
  // After a clear and a 1, code 6 is the entry being defined and is valid, but 7 is past it.
  // Directly after a clear even 6 is wrong, as there is no previous string to extend. An end code
  // stops decoding at once, so the 1 behind it gives no pixel and the result is 0.
  struct Case {
    const char* name;
    Bytes data;
    int32_t result;  // bytes written, or minus the error code
  } cases[] = {
      {"code past the table", codes(2, {{4, 3}, {1, 3}, {7, 3}}), -kErrImgDecompress},
      {"table code right after a clear", codes(2, {{4, 3}, {6, 3}}), -kErrImgDecompress},
      {"minimum code size 12", Bytes{12, 1, 0, 0}, -kErrImgDecompress},
      {"minimum code size 0", Bytes{0, 1, 0, 0}, -kErrImgDecompress},
      {"no data at all", Bytes{}, -kErrImgDecompress},
      {"end code first", codes(2, {{5, 3}, {1, 3}}), 0},
      {"the code being defined", codes(2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 3},
  };
  for (const Case& c : cases) {
    Bytes out;
    // The buffer is larger than any result here, so a stream that ends early has to report what it
    // wrote and not the buffer's size.
    EXPECT_EQ(Decode(c.data, out, 100), c.result) << c.name;
  }
  Bytes out;
  Decode(codes(2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), out, 100);
  // Code 6 arrives before it is complete and means the previous string plus its own first pixel:
  // 1, then 1 1, three pixels in all.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 1, 1}));
}

}  // namespace
}  // namespace kiv
