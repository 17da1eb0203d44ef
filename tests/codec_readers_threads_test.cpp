// The library-backed readers (JPEG, PNG, TIFF) and the GIF reader on eight
// threads at once: every load keeps its own libjpeg, libpng and libtiff
// messages, its own reader state and its own pixels, exactly as when the
// files are loaded one at a time.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/image_load.h"
#include "runtime/monitor.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// What one load leaves: its code and texts, and the picture.
struct Outcome {
  // Zero means the picture loaded, and just then are the size, depth, pixels and palette filled
  // in; the error text is filled in only for a nonzero code.
  int32_t code = 0;
  std::string error;
  int32_t warning = 0;
  std::string warningText;
  int32_t width = 0, height = 0, bits = 0;
  Bytes pixels;
  Bytes palette;

  // Compares every member in turn, so a single differing pixel, palette byte or message character
  // makes two loads unequal.
  bool operator==(const Outcome&) const = default;
};

// Fetches the messages on the calling thread straight after the load, then copies everything into
// the Outcome, so results can be kept and compared after later loads.
Outcome Load(const std::string& path) {
  Outcome o;
  Qimg img;
  o.code = test::LoadImage(path, img);
  o.error = o.code != 0 ? ErrLastText() : "";
  o.warning = WrnCode();
  o.warningText = o.warning != 0 ? WrnText(o.warning) : "";
  if (o.code == 0) {
    o.width = img.width, o.height = img.height, o.bits = img.bitsPerPixel;
    o.pixels.assign(img.data, img.data + img.size);
    // The palette is a two-dimensional byte array, so its sizeof is also its element count; it is
    // copied whole whatever the picture's depth.
    const uint8_t* palette = &img.palette[0][0];
    o.palette.assign(palette, palette + sizeof img.palette);
  }
  return o;
}

// Writes a copy of a file with the bytes of over laid at offset at, then cut to keep bytes. A keep
// of the full size or more cuts nothing, which is how marker.jpg and crc.png stay at full length.
// A failed assertion returns from this helper only, not from the test.
void Damage(const std::string& from, const std::string& to, size_t keep, size_t at = 0,
            const Bytes& over = {}) {
  Bytes b = test::ReadFile(from);
  ASSERT_GT(b.size(), at + over.size());
  std::copy(over.begin(), over.end(), b.begin() + static_cast<long>(at));
  if (keep < b.size()) b.resize(keep);
  test::WriteFile(to, b);
}

// A text chunk's CRC made wrong: libpng drops it with a warning.
void SpoilTextCrc(const std::string& from, const std::string& to) {
  Bytes b = test::ReadFile(from);
  const char kText[] = "tEXt";
  // The search stops at kText + 4 to leave out the literal's terminating zero.
  auto it = std::search(b.begin(), b.end(), kText, kText + 4);
  ASSERT_NE(it, b.end()) << from << " has no text chunk";
  size_t at = static_cast<size_t>(it - b.begin());
  // A PNG chunk is a big-endian length, a four-byte type, the data and a CRC, so the length sits
  // just before the type. It counts the data alone.
  uint32_t length = uint32_t{b[at - 4]} << 24 | uint32_t{b[at - 3]} << 16 |
                    uint32_t{b[at - 2]} << 8 | b[at - 1];
  // Flips one bit in the last CRC byte. For "Comment", a zero and "hi" the length is 10, so the
  // CRC takes at + 14 to at + 17 and the last of these changes.
  b[at + 4 + length + 3] ^= 1;
  test::WriteFile(to, b);
}

TEST(CodecReaderThreads, EightThreadsGiveWhatOneAtATimeGives) {
  ASSERT_TRUE(test::HaveTool("convert"));
  ASSERT_TRUE(test::HaveTool("/usr/bin/python3"));
  std::string dir = test::TempDir();
  std::string frame = test::Quote(test::SourcePath("samples/frames/frame05.bmp"));
  std::string in = test::Quote(dir) + "/";
  for (const std::string& command : {
           "convert " + frame + " -quality 85 " + in + "a.jpg",
           "convert " + frame + " -interlace Plane " + in + "p.jpg",
           "convert " + frame + " -colorspace Gray " + in + "g.jpg",
           "convert " + frame + " " + in + "a.png",
           "convert " + frame + " -interlace PNG " + in + "i.png",
           "convert " + frame + " -compress LZW " + in + "a.tif",
           "convert " + frame + " -compress Zip -define tiff:tile-geometry=32x32 " + in + "t.tif",
           "convert " + frame + " -colors 64 " + in + "a.gif",
           "convert " + frame + " -colors 32 -interlace GIF " + in + "i.gif",
       })
    ASSERT_TRUE(test::Shell(command));
  // Pillow writes the text chunk before the image data.
  ASSERT_TRUE(test::Shell(
      "/usr/bin/python3 -c \"from PIL import Image, PngImagePlugin; "
      "i = PngImagePlugin.PngInfo(); i.add_text('Comment', 'hi'); "
      "Image.open('" + dir + "/a.png').save('" + dir + "/text.png', pnginfo=i)\""));
  SpoilTextCrc(dir + "/text.png", dir + "/warned.png");
  size_t jpg = test::ReadFile(dir + "/a.jpg").size(), png = test::ReadFile(dir + "/a.png").size();
  size_t tif = test::ReadFile(dir + "/a.tif").size(), gif = test::ReadFile(dir + "/a.gif").size();
  Damage(dir + "/a.jpg", dir + "/cut.jpg", jpg / 2);
  Damage(dir + "/p.jpg", dir + "/cutp.jpg", test::ReadFile(dir + "/p.jpg").size() / 3);
  Damage(dir + "/a.jpg", dir + "/marker.jpg", jpg, jpg * 2 / 3, {0xFF, 0xD3, 0x12, 0x34});
  Damage(dir + "/a.png", dir + "/cut.png", png * 2 / 3);
  Damage(dir + "/a.png", dir + "/crc.png", png, png / 2, {0x55, 0xAA});
  Damage(dir + "/a.tif", dir + "/cut.tif", tif * 2 / 3);
  Damage(dir + "/a.gif", dir + "/cut.gif", gif / 2);

  // The order matters: alone runs parallel to this list, and the warning checks below use index 8,
  // warned.png.
  const std::vector<std::string> names = {
      "a.jpg", "p.jpg", "g.jpg", "cut.jpg", "cutp.jpg", "marker.jpg", "a.png",
      "i.png", "warned.png", "cut.png", "crc.png", "a.tif", "t.tif", "cut.tif",
      "a.gif", "i.gif", "cut.gif"};
  std::vector<Outcome> alone;
  for (const std::string& name : names) alone.push_back(Load(dir + "/" + name));
  // The damaged files fail, each in its own words; the good ones load.
  std::vector<std::string> texts;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Damaged files are known by name: rfind at position 0 tests for the prefix "cut". A new
    // damaged sample needs that prefix or its own mention here.
    bool damaged = names[i].rfind("cut", 0) == 0 || names[i] == "marker.jpg" ||
                   names[i] == "crc.png";
    EXPECT_EQ(alone[i].code != 0, damaged) << alone[i].error;
    if (damaged) texts.push_back(alone[i].error);
  }
  // unique finds only neighbouring duplicates, hence the sort. The texts must differ, or a message
  // that reached the wrong thread could go unnoticed.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(alone[8].warning, kWrnExternal);
  EXPECT_EQ(alone[8].warningText, "tEXt: CRC error");

  constexpr int kThreads = 8, kRounds = 3;
  // Sized before the threads start, and each thread appends to its own slot, so no lock is needed;
  // the slots are read after the joins.
  std::vector<std::vector<std::string>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < names.size(); ++k) {
          // Staggers the threads so that they work on different files: in round 0 threads 0 to 4
          // start at 0, 5, 10, 15 and 3 (20 modulo 17). Each round still visits every name once.
          size_t i = (k + static_cast<size_t>(t) * 5 + static_cast<size_t>(round)) % names.size();
          Outcome o = Load(dir + "/" + names[i]);
          if (!(o == alone[i]))
            wrong[t].push_back(names[i] + ": " + std::to_string(o.code) + " " + o.error + " / " +
                               o.warningText);
        }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (const std::string& w : wrong[t]) ADD_FAILURE() << "thread " << t << ": " << w;
}

}  // namespace
}  // namespace kiv
