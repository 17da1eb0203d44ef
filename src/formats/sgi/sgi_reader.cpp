#include "formats/sgi/sgi_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/stills/codec_reader.h"
#include "image/sample16.h"

#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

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

// Where the channel rows of a file come from.
struct QSGIRows {
  const QSGIFile* sgi;
  const StillBytes* source;
  int32_t xsize;
  int32_t ysize;
  int32_t zsize;
  int32_t bpc;  // bytes per channel sample: 1, or 2 (big-endian)
  // RLE: zsize * ysize starts, then as many lengths.
  Buffer<uint32_t> tables;
  int32_t packetSize;         // RLE: the most bytes one row's packets are read for
  std::vector<uint8_t> wide;  // one channel row of 16-bit samples
};

// Decodes one channel row of packets of bpc-byte units (the count is the
// low byte of the first unit); false when a packet needs bytes the row's
// data does not hold. Runs are cut at the row's end; a zero count ends the
// row early (the rest stays as it was). outSize counts units.
bool SGIUnpackRow_(std::span<const uint8_t> packets, uint8_t* out, int32_t outSize, int32_t bpc) {
  // A unit cut by the end of the data is not read.
  ByteReader in(packets.first(packets.size() / bpc * bpc), kErrImgDecompress);
  const size_t unit = static_cast<size_t>(bpc);
  int32_t o = 0;
  while (in.left() > 0 && o < outSize) {
    uint8_t k = in.take(unit)[unit - 1];
    int32_t n = k & 0x7F;
    if (n == 0) break;
    int32_t cut = std::min(n, outSize - o);
    if (k & 0x80) {
      if (in.left() < static_cast<size_t>(cut) * unit) return false;
      std::memcpy(out + o * bpc, in.take(static_cast<size_t>(cut) * unit).data(),
                  static_cast<size_t>(cut) * unit);
      in.skip(std::min(static_cast<size_t>(n - cut) * unit, in.left()));
    } else {
      if (in.left() == 0) return false;
      const uint8_t* value = in.take(unit).data();
      if (bpc == 1)
        std::memset(out + o, *value, static_cast<size_t>(cut));
      else
        for (int32_t m = 0; m < cut; ++m) std::memcpy(out + (o + m) * bpc, value, unit);
    }
    o += cut;
  }
  return true;
}

// Reads the start and length tables and checks that every row the image
// needs lies inside the file.
void SGIReadTables_(QSGIRows& rows) {
  int64_t entries = static_cast<int64_t>(rows.ysize) * rows.zsize;
  const int64_t fileSize = rows.sgi->fileSize;
  if (kSGIDataStart + entries * 8 > fileSize)
    RaiseWith(kErrImgTruncated, "SGI: the row tables end past the end of the file");
  StillReader file(*rows.source);
  file.seek(kSGIDataStart);
  rows.tables.resize(entries * 2);
  rows.tables.label("SGILoad", "tables");
  for (uint32_t& value : rows.tables) value = file.be<uint32_t>();
  int64_t used = static_cast<int64_t>(rows.ysize) * SGILoadedChannels_(rows.zsize);
  for (int64_t i = 0; i < used; ++i) {
    int64_t end = int64_t{rows.tables[i]} +
                  std::min<int64_t>(rows.tables[entries + i], rows.packetSize);
    if (end > fileSize)
      RaiseWith(kErrImgTruncated, "SGI: the data of row " + std::to_string(i % rows.ysize + 1) +
                                      " of " + std::to_string(rows.ysize) +
                                      " ends past the end of the file");
  }
}

// Channel c of stored row j (0 = bottom) into dest (xsize samples of bpc
// bytes).
void SGIReadStoredRow_(QSGIRows& rows, int32_t j, int32_t c, uint8_t* dest) {
  StillReader file(*rows.source);
  const int64_t rowBytes = int64_t{rows.xsize} * rows.bpc;
  if (rows.sgi->header.storage == 0) {
    file.seek(kSGIDataStart + (int64_t{c} * rows.ysize + j) * rowBytes);
    std::memcpy(dest, file.take(rowBytes).data(), static_cast<size_t>(rowBytes));
    return;
  }
  int64_t index = int64_t{c} * rows.ysize + j;
  int64_t entries = static_cast<int64_t>(rows.ysize) * rows.zsize;
  int64_t length = std::min<int64_t>(rows.tables[entries + index], rows.packetSize);
  file.seek(rows.tables[index]);
  if (!SGIUnpackRow_(file.take(length), dest, rows.xsize, rows.bpc)) Raise(kErrImgDecompress);
}

// Channel c of stored row j into dest (xsize bytes); 16-bit samples are
// brought to 8 bits by the one rule all readers share.
void SGIReadRow_(QSGIRows& rows, int32_t j, int32_t c, uint8_t* dest) {
  if (rows.bpc == 1) {
    SGIReadStoredRow_(rows, j, c, dest);
    return;
  }
  std::fill(rows.wide.begin(), rows.wide.end(), 0);
  SGIReadStoredRow_(rows, j, c, rows.wide.data());
  NarrowSamples(rows.wide.data(), dest, static_cast<size_t>(rows.xsize));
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
  int64_t stored = int64_t{h.xsize} * h.ysize * h.zsize * h.bytesPerChannel;
  if (h.storage == 0 && kSGIDataStart + stored > sgi.fileSize)
    RaiseWith(kErrImgTruncated, "SGI: the file holds " +
                                    std::to_string(std::max<int64_t>(sgi.fileSize - kSGIDataStart, 0)) +
                                    " of " + std::to_string(stored) + " bytes of samples");
  if (h.storage == 1) ImgDataCheck(stored, sgi.fileSize, kSGIMaxGrowth);
  CheckPictureSize(h.xsize, h.ysize, SGILoadedChannels_(h.zsize) * 8);
}

// Names what opens but is not read; a header without a size is no variant.
[[noreturn]] void SGIRefuse_(const QSGIHeader& h) {
  if (h.xsize == 0 || h.ysize == 0) Raise(kErrImgNotSupported);
  if (h.dimension < 1 || h.dimension > 3)
    RaiseWith(kErrImgVariant, "SGI: dimension " + std::to_string(h.dimension));
  if (h.zsize == 0) Raise(kErrImgNotSupported);
  if (h.colorMap != 0) RaiseWith(kErrImgVariant, "SGI: colour-map files");
  if (h.storage > 1) RaiseWith(kErrImgVariant, "SGI: storage " + std::to_string(h.storage));
  if (h.zsize > 4) RaiseWith(kErrImgVariant, "SGI: " + std::to_string(h.zsize) + " channels");
  RaiseWith(kErrImgVariant,
            "SGI: " + std::to_string(h.bytesPerChannel) + " bytes per channel sample");
}

}  // namespace

void SGIParse_(QSGIFile& state, const StillBytes& source) {
  MonName name("SGIOpen_");
  Monitored([&] {
    state = QSGIFile{};
    StillReader file(source);
    ByteReader in(file.take(kSGIHeaderBytes), kErrImgInvalid);
    QSGIHeader& h = state.header;
    h.magic = in.be<uint16_t>();
    h.storage = in.u8();
    h.bytesPerChannel = in.u8();
    h.dimension = in.be<uint16_t>();
    h.xsize = in.be<uint16_t>();
    h.ysize = in.be<uint16_t>();
    h.zsize = in.be<uint16_t>();
    h.pixMin = in.be<uint32_t>();
    h.pixMax = in.be<uint32_t>();
    in.skip(4 + 80);  // reserved, image name
    // Any non-zero colour-map word is a map, whatever its byte order.
    h.colorMap = in.le<uint32_t>();
    if (h.magic != kSGIMagic) Raise(kErrImgInvalid);
    state.fileSize = source.fileSize();
    if (h.dimension == 1) {
      h.ysize = 1;
      h.zsize = 1;
    } else if (h.dimension == 2) {
      h.zsize = 1;
    } else if (h.dimension != 3) {
      h.zsize = 0;
    }
    state.supported = (h.bytesPerChannel == 1 || h.bytesPerChannel == 2) && h.storage <= 1 &&
                      h.zsize >= 1 && h.zsize <= 4 && h.xsize > 0 && h.ysize > 0 &&
                      h.colorMap == 0;
  });
}

void SGIDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QSGIFile sgi;
    SGIParse_(sgi, source);
    if (!sgi.supported) SGIRefuse_(sgi.header);
    SGICheckSize_(sgi);
    QSGIRows rows{&sgi, &source, sgi.header.xsize, sgi.header.ysize, sgi.header.zsize,
                  sgi.header.bytesPerChannel, {}, 0, {}};
    rows.wide.resize(static_cast<size_t>(rows.xsize) * rows.bpc);
    int32_t channels = SGILoadedChannels_(rows.zsize);
    int32_t rowBytes = rows.xsize * rows.zsize;
    if (sgi.header.storage == 1) {
      rows.packetSize = 2 * rowBytes * rows.bpc;
      SGIReadTables_(rows);
    }
    ImgAlloc(img, rows.xsize, rows.ysize, channels * 8);
    std::memset(img.data, 0, static_cast<size_t>(img.size));
    std::vector<uint8_t> planes(channels >= 3 ? static_cast<size_t>(rowBytes) : 0);
    for (int32_t j = 0; j < rows.ysize; ++j) {
      uint8_t* target = img.data + int64_t{rows.ysize - 1 - j} * rows.xsize * channels;
      if (channels < 3) {
        SGIReadRow_(rows, j, 0, target);
        continue;
      }
      std::fill(planes.begin(), planes.end(), 0);
      for (int32_t c = 0; c < channels; ++c)
        SGIReadRow_(rows, j, c, planes.data() + int64_t{c} * rows.xsize);
      SGIInterleave_(planes.data(), rows.xsize, channels, target);
    }
    ImgSetSize(img, rows.xsize, rows.ysize, channels * 8);
    if (channels == 1) PalGrey(img.palette);
  });
}

void SGIDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QSGIFile sgi;
    SGIParse_(sgi, source);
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
  });
}

void SGILoad(const std::string& path, Qimg& img) {
  MonName name("SGILoad");
  LoadStill(path, img, SGIDecode_);
}

void SGIInfo(const std::string& path, QFFInfo& info) {
  MonName name("SGIInfo");
  DescribeStill(path, info, SGIDescribe_);
}

}  // namespace kiv
