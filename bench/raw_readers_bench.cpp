// Load speed of the SGI, Sun raster, PNM and Bayer readers on 640 x 480
// pictures (Bayer: its fixed 512 x 384) written here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int kW = 640, kH = 480;

// A picture with flat stretches and detail, so that both kinds of packet occur.
uint8_t Sample(int x, int y, int c) {
  // Blocks of 16 x 16 give the flat parts and x * y the detail. In row 0 the last term is 0, so
  // runs are 16 long; in row 1 it cycles through 0 to 7, so neighbours differ. Larger sums wrap to
  // a byte.
  return static_cast<uint8_t>(((x / 16) * 8 + (y / 16) * 4 + c * 60 + ((x * y) & 7)) & 0xFF);
}

// Appends the low bytes of v, highest first: 474 in two bytes becomes 01 DA.
void PutBE(std::string& s, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// SGI packets: runs of equal bytes, literals of up to 127 others.
std::string SgiPackets(const uint8_t* row, int n) {
  std::string out;
  for (int i = 0; i < n;) {
    int run = 1;
    while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out += static_cast<char>(run);
      out += static_cast<char>(row[i]);
      i += run;
      continue;
    }
    int lit = 0;
    // A literal stops where three equal bytes begin, leaving them to the run branch. It takes at
    // least one byte, since a run of three at i was handled above, so the loop advances. The row 5
    // 5 5 9 8 becomes 03 05, 82 09 08 and the closing 00.
    while (i + lit < n && lit < 127 && !(i + lit + 2 < n && row[i + lit] == row[i + lit + 1] &&
                                           row[i + lit] == row[i + lit + 2]))
      ++lit;
    out += static_cast<char>(0x80 | lit);
    out.append(reinterpret_cast<const char*>(row + i), static_cast<size_t>(lit));
    i += lit;
  }
  return out + '\0';
}

std::string SgiFile() {
  std::string head, starts, lengths, data;
  PutBE(head, 474, 2);
  head += '\x01';
  head += '\x01';
  for (uint32_t v : {3u, uint32_t(kW), uint32_t(kH), 3u}) PutBE(head, v, 2);
  head.resize(512, '\0');
  // Packets begin after the header and two tables of kH * 3 four-byte entries: 512 + 11520 =
  // 12032.
  uint32_t at = 512 + kH * 3 * 8;
  uint8_t row[kW];
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) row[x] = Sample(x, y, c);
      std::string packets = SgiPackets(row, kW);
      // Must come before data grows, as the entry is the packet's offset from the start of the
      // file. Tables and data run through all rows of one channel before the next.
      PutBE(starts, at + static_cast<uint32_t>(data.size()), 4);
      PutBE(lengths, static_cast<uint32_t>(packets.size()), 4);
      data += packets;
    }
  return head + starts + lengths + data;
}

// Sun byte encoding of an 8-bit picture without a colour map.
std::string SunFile() {
  std::string f;
  for (uint32_t v : {0x59A66A95u, uint32_t(kW), uint32_t(kH), 8u, 0u, 2u, 0u, 0u}) PutBE(f, v, 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW;) {
      uint8_t v = Sample(x, y, 0);
      int run = 1;
      while (x + run < kW && run < 256 && Sample(x + run, y, 0) == v) ++run;
      // 0x80 is the escape byte, so even a single one has to be encoded, as 80 00. Other values
      // are escaped only from three on, where the three-byte packet is no longer than the plain
      // bytes.
      if (run > 2 || v == 0x80) {
        f += '\x80';
        f += static_cast<char>(run - 1);
        if (run - 1 != 0) f += static_cast<char>(v);
      } else {
        f.append(static_cast<size_t>(run), static_cast<char>(v));
      }
      x += run;
    }
  return f;
}

std::string PnmFile(bool text, int maxValue) {
  std::string f = std::string(text ? "P3\n" : "P6\n") + std::to_string(kW) + " " + std::to_string(kH) +
                  "\n" + std::to_string(maxValue) + "\n";
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        // The product is at most 255 * 65535, which fits 32 bits. With 65535 each sample is
        // multiplied by 257, so 200 becomes 51400 and both bytes carry detail.
        uint32_t v = Sample(x, y, c) * static_cast<uint32_t>(maxValue) / 255;
        if (text)
          f += std::to_string(v) + (c == 2 ? "\n" : " ");
        else
          PutBE(f, v, maxValue > 255 ? 2 : 1);
      }
  return f;
}

std::string BayFile() {
  std::string f;
  for (int i = 0; i < 512 * 384; ++i) f += static_cast<char>(Sample(i % 512, i / 512, 0));
  f += std::string(3, '\0') + "BAY 2\x01";
  // The pixels fill 0x30000 bytes; the marker and this zero padding make up the last 1024.
  f.resize(0x30400, '\0');
  return f;
}

void BM_Load(benchmark::State& state, const std::string& path, int32_t id) {
  Qimg img{};
  for (auto _ : state) {
    MonitoredAbsorb([&] { ImgLoad(path, img, id); });
    if (ErrCode() != 0) {
      state.SkipWithError("load failed");
      // SkipWithError does not leave the loop by itself; breaking out still reaches ImgFree.
      break;
    }
  }
  // Counts decoded pixels, not file bytes, so the text and binary PNM rates can be compared.
  state.SetBytesProcessed(state.iterations() * int64_t{img.width} * img.height * img.bytesPerPixel);
  ImgFree(img);
}

// Runs during static initialisation, so all six files are written before main, even when a filter
// selects none of these benchmarks.
const bool kRegistered = [] {
  benchmark::RegisterBenchmark("SGI_RLE_RGB", BM_Load, Write("bench.sgi", SgiFile()), kFmtSGI);
  benchmark::RegisterBenchmark("SUN_RLE_8", BM_Load, Write("bench.ras", SunFile()), kFmtSUN);
  benchmark::RegisterBenchmark("PNM_P6", BM_Load, Write("bench6.ppm", PnmFile(false, 255)), kFmtPNM);
  benchmark::RegisterBenchmark("PNM_P6_16bit", BM_Load, Write("bench16.ppm", PnmFile(false, 65535)), kFmtPNM);
  benchmark::RegisterBenchmark("PNM_P3", BM_Load, Write("bench3.ppm", PnmFile(true, 255)), kFmtPNM);
  benchmark::RegisterBenchmark("BAY_colour", BM_Load, Write("bench.bay", BayFile()), kFmtBAY);
  return true;
}();

}  // namespace
}  // namespace kiv
