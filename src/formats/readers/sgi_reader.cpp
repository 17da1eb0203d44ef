#include "formats/readers/sgi_reader.h"

#include <algorithm>
#include <cstring>

#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

constexpr uint16_t kSGIMagic = 474;
constexpr int64_t kSGIDataStart = 512;
// A two-byte run packet yields at most 127 bytes, so an RLE file never
// holds an image more than about 64 times its own size; a header claiming
// more is refused before anything is allocated.
constexpr int64_t kSGIMaxGrowth = 64;

// Two-channel files are grey with alpha: the alpha channel is dropped.
int32_t SGILoadedChannels_(int32_t zsize) { return zsize == 2 ? 1 : zsize; }

// Where the channel rows of an open file come from.
struct QSGIRows {
  QSGIFile* sgi;
  int32_t xsize;
  int32_t ysize;
  int32_t zsize;
  uint32_t* tables;  // RLE: zsize * ysize starts, then as many lengths
  uint8_t* packet;   // RLE: one row's packets
  int32_t packetSize;
};

// Decodes one channel row of packets; false when a packet needs bytes the
// row's data does not hold. Runs are cut at the row's end; a zero count
// ends the row early (the rest stays as it was).
bool SGIUnpackRow_(const uint8_t* in, int32_t inSize, uint8_t* out, int32_t outSize) {
  int32_t i = 0, o = 0;
  while (i < inSize && o < outSize) {
    uint8_t k = in[i++];
    int32_t n = k & 0x7F;
    if (n == 0) break;
    int32_t cut = std::min(n, outSize - o);
    if (k & 0x80) {
      if (inSize - i < cut) return false;
      std::memcpy(out + o, in + i, static_cast<size_t>(cut));
      i += n;
    } else {
      if (i >= inSize) return false;
      std::memset(out + o, in[i++], static_cast<size_t>(cut));
    }
    o += cut;
  }
  return true;
}

// Reads the start and length tables and checks that every row the image
// needs lies inside the file.
void SGIReadTables_(QSGIRows& rows) {
  int64_t entries = static_cast<int64_t>(rows.ysize) * rows.zsize;
  MemAlloc(rows.tables, entries * 2 * 4);
  MemName(rows.tables, "SGILoad", "tables");
  FSeek(rows.sgi->file, kSGIDataStart);
  FRead(rows.sgi->file, rows.tables, entries * 2 * 4);
  for (int64_t i = 0; i < entries * 2; ++i) SwapLong(rows.tables[i]);
  int64_t used = static_cast<int64_t>(rows.ysize) * SGILoadedChannels_(rows.zsize);
  for (int64_t i = 0; i < used; ++i) {
    int64_t end = int64_t{rows.tables[i]} +
                  std::min<int64_t>(rows.tables[entries + i], rows.packetSize);
    if (end > rows.sgi->fileSize) Raise(kErrImgDecompress);
  }
}

// Channel c of stored row j (0 = bottom) into dest (xsize bytes).
void SGIReadRow_(QSGIRows& rows, int32_t j, int32_t c, uint8_t* dest) {
  int32_t file = rows.sgi->file;
  if (rows.sgi->header.storage == 0) {
    FSeek(file, kSGIDataStart + (int64_t{c} * rows.ysize + j) * rows.xsize);
    FRead(file, dest, rows.xsize);
    return;
  }
  int64_t index = int64_t{c} * rows.ysize + j;
  int64_t entries = static_cast<int64_t>(rows.ysize) * rows.zsize;
  int32_t length = static_cast<int32_t>(
      std::min<int64_t>(rows.tables[entries + index], rows.packetSize));
  FSeek(file, rows.tables[index]);
  FRead(file, rows.packet, length);
  if (!SGIUnpackRow_(rows.packet, length, dest, rows.xsize)) Raise(kErrImgDecompress);
}

// Red, green, blue (and alpha) channel rows into blue, green, red (alpha)
// pixels.
void SGIInterleave_(const uint8_t* planes, int32_t xsize, int32_t zsize, uint8_t* pixels) {
  for (int32_t x = 0; x < xsize; ++x) {
    uint8_t* p = pixels + int64_t{x} * zsize;
    p[2] = planes[x];
    p[1] = planes[xsize + x];
    p[0] = planes[2 * xsize + x];
    if (zsize == 4) p[3] = planes[3 * xsize + x];
  }
}

// Refuses, before allocating, headers whose image the file cannot hold.
void SGICheckSize_(const QSGIFile& sgi) {
  const QSGIHeader& h = sgi.header;
  int64_t stored = int64_t{h.xsize} * h.ysize * h.zsize;
  if (h.storage == 0 && kSGIDataStart + stored > sgi.fileSize) Raise(kErrFileRead);
  if (h.storage == 1 && stored > kSGIMaxGrowth * sgi.fileSize) Raise(kErrImgDecompress);
}

}  // namespace

void SGIOpen_(QSGIFile& state, const std::string& path) {
  MonName name("SGIOpen_");
  Monitored([&] {
    std::memset(&state, 0, sizeof state);
    FOpen(state.file, path, kModeRead);
    FRead(state.file, &state.header, sizeof state.header);
    QSGIHeader& h = state.header;
    SwapWord(h.magic);
    if (h.magic != kSGIMagic) Raise(kErrImgInvalid);
    SwapWord(h.dimension);
    SwapWord(h.xsize);
    SwapWord(h.ysize);
    SwapWord(h.zsize);
    SwapLong(h.pixMin);
    SwapLong(h.pixMax);
    state.fileSize = FSize(state.file);
    if (h.dimension == 1) {
      h.ysize = 1;
      h.zsize = 1;
    } else if (h.dimension == 2) {
      h.zsize = 1;
    } else if (h.dimension != 3) {
      h.zsize = 0;
    }
    state.supported = h.bytesPerChannel == 1 && h.storage <= 1 && h.zsize >= 1 &&
                      h.zsize <= 4 && h.xsize > 0 && h.ysize > 0 && h.colorMap == 0;
  });
}

void SGILoad(const std::string& path, Qimg& img) {
  MonName name("SGILoad");
  Monitored([&] {
    QSGIFile sgi;
    SGIOpen_(sgi, path);
    if (!sgi.supported) Raise(kErrImgNotSupported);
    SGICheckSize_(sgi);
    QSGIRows rows{&sgi, sgi.header.xsize, sgi.header.ysize, sgi.header.zsize, nullptr,
                  nullptr, 0};
    int32_t channels = SGILoadedChannels_(rows.zsize);
    int32_t rowBytes = rows.xsize * rows.zsize;
    if (sgi.header.storage == 1) {
      rows.packetSize = 2 * rowBytes;
      SGIReadTables_(rows);
      MemAlloc(rows.packet, rows.packetSize);
      MemName(rows.packet, "SGILoad", "packet");
    }
    ImgAlloc(img, rows.xsize, rows.ysize, channels * 8);
    std::memset(img.data, 0, static_cast<size_t>(img.size));
    uint8_t* planes = nullptr;
    if (channels >= 3) {
      MemAlloc(planes, rowBytes);
      MemName(planes, "SGILoad", "row");
    }
    for (int32_t j = 0; j < rows.ysize; ++j) {
      uint8_t* target = img.data + int64_t{rows.ysize - 1 - j} * rows.xsize * channels;
      if (channels < 3) {
        SGIReadRow_(rows, j, 0, target);
        continue;
      }
      std::memset(planes, 0, static_cast<size_t>(rowBytes));
      for (int32_t c = 0; c < channels; ++c)
        SGIReadRow_(rows, j, c, planes + int64_t{c} * rows.xsize);
      SGIInterleave_(planes, rows.xsize, channels, target);
    }
    MemFree(planes);
    MemFree(rows.packet);
    MemFree(rows.tables);
    ImgSetSize(img, rows.xsize, rows.ysize, channels * 8);
    if (channels == 1) PalGrey(img.palette);
    FClose(sgi.file);
  });
}

void SGIInfo(const std::string& path, QFFInfo& info) {
  MonName name("SGIInfo");
  Monitored([&] {
    QSGIFile sgi;
    SGIOpen_(sgi, path);
    const QSGIHeader& h = sgi.header;
    info.fileSize = sgi.fileSize;
    info.video.width = h.xsize;
    info.video.height = h.ysize;
    info.video.bytesPerPixel = h.zsize;
    info.video.bitsPerPixel = SGILoadedChannels_(h.zsize) * h.bytesPerChannel * 8;
    info.video.frames = 1;
    if (h.storage == 1) info.video.codecName = "Run Length Encoding (RLE)";
    info.video.present = h.xsize > 0;
    info.video.decodable = sgi.supported;
    FClose(sgi.file);
  });
}

}  // namespace kiv
