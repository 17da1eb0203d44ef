// The raw still-picture readers keep no state between loads: eight threads
// loading eight different files of one format at once get what one load
// at a time gets, and the memory readers give the file readers' result.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "formats/bay/bay_reader.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/sgi/sgi_reader.h"
#include "formats/sun/sun_reader.h"
#include "formats/tga/tga_reader.h"
#include "support/reader_support.h"

namespace kiv {
namespace {

// Both the number of files made for a format and the number of threads: thread t loads paths[t]
// only.
constexpr int kThreads = 8;

// What a load gives, in a form that compares.
struct Loaded {
  // The start value is not 0, so a result that was not filled in cannot pass for a successful
  // load.
  int32_t code = -1;
  int32_t width = 0, height = 0, bits = 0;
  // Copies of the pixel and palette bytes, so that results can be compared after the pictures they
  // came from are gone.
  std::string pixels, palette;
  // From the description and not from the load; Take leaves them at 0, and only LoadFile fills
  // them in.
  int32_t infoWidth = 0, infoHeight = 0, infoBits = 0;
  bool operator==(const Loaded&) const = default;
};

// After a failure only the code is recorded and the picture is not looked at, so two failures are
// equal when their codes are.
Loaded Take(int32_t code, const Qimg& img) {
  Loaded l;
  l.code = code;
  if (code != 0) return l;
  l.width = img.width, l.height = img.height, l.bits = img.bitsPerPixel;
  l.pixels.assign(reinterpret_cast<const char*>(img.data), static_cast<size_t>(img.size));
  // The whole palette array is compared, for pictures without a palette too, so that leftovers
  // from another load would show.
  l.palette.assign(reinterpret_cast<const char*>(img.palette), sizeof img.palette);
  return l;
}

Loaded LoadFile(const std::string& path, int32_t id) {
  Qimg img{};
  Loaded l = Take(test::LoadImage(path, img, id), img);
  QFFInfo info;
  // If the description fails, its fields stay 0. The comparison then still notices when it fails
  // in one run and works in another.
  if (test::Absorbed([&] { FFInfo(path, id, info); }) == 0) {
    l.infoWidth = info.video.width;
    l.infoHeight = info.video.height;
    l.infoBits = info.video.bitsPerPixel;
  }
  return l;
}

// A crafted Bayer dump (no tool writes them): kind 1 colour, 2 mono.
std::string BayFile(int seed) {
  // 512 x 384 pixels fill 0x30000 bytes, and 0x400 more follow. The marker at 0x30003 is five
  // characters long, so the kind byte at 0x30008 comes directly after it.
  std::string f(0x30400, '\0');
  // The seed sets the slope of a ramp that wraps at 256, so each of the eight files has different
  // pixels. The largest product, for seed 7, is below two million and fits an int.
  for (int i = 0; i < 512 * 384; ++i) f[i] = static_cast<char>((i * (seed + 3)) >> 5);
  f.replace(0x30003, 5, "BAY 2");
  f[0x30008] = static_cast<char>(seed % 2 ? 1 : 2);
  return f;
}

// The even and odd strings go straight before the quoted path in the command, so they must end in
// ImageMagick's format prefix, with no blank after the colon.
struct FormatCase {
  const char* name;
  int32_t id;
  const char* extension;
  // ImageMagick output options for even and odd files; empty for Bayer.
  const char* even;
  const char* odd;
};

// Where a tool writes the format, even and odd files differ in depth or encoding. Threads running
// side by side thus take different paths through the same reader, where shared state would do
// harm.
const FormatCase kFormats[] = {
    {"BMP", kFmtBMP, ".bmp", "BMP3:", "-colors 200 -type Palette -compress RLE BMP3:"},
    {"PCX", kFmtPCX, ".pcx", "PCX:", "-colors 60 -type Palette PCX:"},
    {"TGA", kFmtTGA, ".tga", "-compress RLE TGA:", "-colors 60 -type Palette TGA:"},
    {"SUN", kFmtSUN, ".ras", "-compress RLE SUN:", "-colors 60 -type Palette SUN:"},
    {"SGI", kFmtSGI, ".rgb", "-compress RLE SGI:", "-compress None SGI:"},
    {"PNM", kFmtPNM, ".ppm", "PPM:", "-compress none PPM:"},
    {"BAY", kFmtBAY, ".bay", "", ""},
};

TEST(RawReaders, EightThreadsLoadAsOneAtATime) {
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> paths;
    for (int i = 0; i < kThreads; ++i) {
      std::string path = dir + "/t" + std::to_string(i) + f.extension;
      if (f.id == kFmtBAY) {
        test::WriteFile(path, BayFile(i));
      } else {
        // The sizes grow from 40 x 30 to 89 x 65, so no two files of a format have the same
        // dimensions and a mix-up between threads shows in more than the pixels.
        ASSERT_TRUE(test::Shell("convert -seed " + std::to_string(i + 1) + " -size " +
                                std::to_string(40 + 7 * i) + "x" + std::to_string(30 + 5 * i) +
                                " plasma:fractal -depth 8 " + (i % 2 ? f.odd : f.even) +
                                test::Quote(path)));
      }
      paths.push_back(path);
    }
    // The reference results are taken before any thread starts.
    std::vector<Loaded> alone;
    for (const std::string& path : paths) alone.push_back(LoadFile(path, f.id));
    // Without this check a format that failed in the same way everywhere would compare equal and
    // pass.
    for (const Loaded& l : alone) ASSERT_EQ(l.code, 0);

    // The outer vector has its final size before the threads start, and each thread appends only
    // to its own element, so the results need no lock.
    std::vector<std::vector<Loaded>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 4; ++round) together[t].push_back(LoadFile(paths[t], f.id));
      });
    // The results may be read only after the join. The comparisons are also made here on the main
    // thread.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
      for (const Loaded& l : together[t]) EXPECT_TRUE(l == alone[t]) << paths[t];
  }
}

// The bytes of a file decode in memory as the file does.
TEST(RawReaders, MemoryDecodesAsTheFile) {
  using Decoder = void (*)(const StillBytes&, Qimg&);
  // The decoders share one signature and so fit a table. Bayer is handled after the loop, because
  // convert does not write such files.
  const struct {
    int32_t id;
    const char* extension;
    Decoder decode;
  } cases[] = {
      {kFmtBMP, ".bmp", DIBDecode_}, {kFmtPCX, ".pcx", PCXDecode_}, {kFmtTGA, ".tga", TGADecode_},
      {kFmtSUN, ".ras", SUNDecode_}, {kFmtSGI, ".rgb", SGIDecode_}, {kFmtPNM, ".ppm", PNMDecode_},
  };
  ASSERT_TRUE(test::HaveTool("convert"));
  const std::string dir = test::TempDir();
  for (const auto& c : cases) {
    const std::string path = dir + "/m" + c.extension;
    ASSERT_TRUE(
        test::Shell("convert -seed 5 -size 23x17 plasma:fractal -depth 8 " + test::Quote(path)));
    const std::vector<uint8_t> bytes = test::ReadFile(path);
    Qimg fromFile{}, fromMemory{};
    const int32_t fileCode = test::LoadImage(path, fromFile, c.id);
    const int32_t memoryCode = test::Absorbed([&] { c.decode(StillBytes::Of(bytes), fromMemory); });
    // Both sides come from Take alone, so the description fields are 0 in both, and what is
    // compared is the code, size, depth, pixels and palette.
    EXPECT_TRUE(Take(fileCode, fromFile) == Take(memoryCode, fromMemory)) << path;
  }
  const std::string bay = BayFile(1);
  Qimg img{};
  ASSERT_EQ(
      test::Absorbed([&] {
        BAYDecode_(StillBytes::Of({reinterpret_cast<const uint8_t*>(bay.data()), bay.size()}), img);
      }),
      0);
  EXPECT_EQ(img.width, 512);
}

}  // namespace
}  // namespace kiv
