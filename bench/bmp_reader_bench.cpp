// BMP loading speed: the 24-bit sample frames, an 8-bit run-length
// picture of the same size, and pictures converted row by row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace {

// Times ImgLoad on one file, loading into the same img on each pass. Callers that generate their
// file do so before the call and remove it afterwards, outside the timed loop.
void Load(benchmark::State& state, const std::string& path) {
  kiv::Qimg img{};
  for (auto _ : state) {
    kiv::MonitoredAbsorb([&] { kiv::ImgLoad(path, img, kiv::kNotSet); });
    if (kiv::ErrCode() != 0) state.SkipWithError("load failed");
  }
  // The rate counts img.size, not the file's length, and has to be read before ImgFree.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(img.size));
  kiv::MonitoredAbsorb([&] { kiv::ImgFree(img); });
}

void BM_Bmp24(benchmark::State& state) {
  Load(state, std::string(KIV_SOURCE_DIR) + "/samples/frames/frame01.bmp");
}

// 640 x 480, each row runs of 16 pixels and a short absolute run.
std::string RlePicture() {
  const int w = 640, h = 480;
  std::vector<uint8_t> codes;
  for (int y = 0; y < h; ++y) {
    // A run is a count byte and a palette index. The index follows x + y and wraps at 256: in row
    // 3 the run at x = 32 is the pair 16, 35.
    for (int x = 0; x < w - 8; x += 16) codes.insert(codes.end(), {16, static_cast<uint8_t>(x + y)});
    // 0, 4 opens an absolute run of four literal indices; the count is even, so no pad byte
    // follows. The last 0, 0 ends the row.
    codes.insert(codes.end(), {0, 4, 1, 2, 3, 4, 0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  std::vector<uint8_t> file(54 + 1024, 0);
  // Stores v low byte first whatever the host's byte order: 640 becomes 80 02 00 00 in hex.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<uint32_t>(file.size() + codes.size()));
  put(10, 54 + 1024);
  put(14, 40);
  put(18, w);
  put(22, h);
  file[26] = 1;
  file[28] = 8;
  put(30, 1);
  file.insert(file.end(), codes.begin(), codes.end());
  std::string path = (std::filesystem::temp_directory_path() / "kiv_rle_bench.bmp").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

void BM_BmpRle8(benchmark::State& state) {
  std::string path = RlePicture();
  Load(state, path);
  std::filesystem::remove(path);
}

// 640 x 480 pixels converted row by row: 32-bit pixels with red-first
// masks (spread to 24 bits), and 4-bit indices.
std::string ConvertedPicture(int bits) {
  const int w = 640, h = 480;
  // Rows are padded to whole 32-bit words: 4 bits give (2560 + 31) / 32 * 4 = 320 bytes, 32 bits
  // give 2560.
  const uint32_t stride = (w * bits + 31) / 32 * 4;
  std::vector<uint8_t> file(54, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const bool masked = bits == 32;
  // Between header and pixels lie three 4-byte masks, or 16 palette entries of 4 bytes each.
  const uint32_t extra = masked ? 12 : 64;
  file[0] = 'B';
  file[1] = 'M';
  put(10, 54 + extra);
  put(14, 40);
  put(18, w);
  put(22, h);
  file[26] = 1;
  file[28] = static_cast<uint8_t>(bits);
  put(30, masked ? 3 : 0);
  // Has to come before the masks are stored, since file holds just the 54 header bytes until here.
  // The 4-bit palette stays zero.
  file.resize(54 + extra + stride * h);
  if (masked) {
    put(54, 0xFF);
    put(58, 0xFF00);
    put(62, 0xFF0000);
  }
  for (size_t i = 54 + extra; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  put(2, static_cast<uint32_t>(file.size()));
  std::string path = (std::filesystem::temp_directory_path() /
                      ("kiv_bmp_bench_" + std::to_string(bits) + ".bmp")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

void BM_BmpMasked32(benchmark::State& state) {
  std::string path = ConvertedPicture(32);
  Load(state, path);
  std::filesystem::remove(path);
}

void BM_Bmp4(benchmark::State& state) {
  std::string path = ConvertedPicture(4);
  Load(state, path);
  std::filesystem::remove(path);
}

BENCHMARK(BM_Bmp24);
BENCHMARK(BM_BmpRle8);
BENCHMARK(BM_BmpMasked32);
BENCHMARK(BM_Bmp4);

}  // namespace
