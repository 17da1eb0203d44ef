#include "formats/sun/sun_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/stills/img_file.h"
#include "image/convert.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

constexpr uint32_t kSUNMagic = 0x59A66A95;
constexpr int64_t kSUNHeaderSize = 32;
constexpr uint32_t kSUNTypeRle = 2;
constexpr uint32_t kSUNTypeRgb = 3;
constexpr uint32_t kSUNMapRgb = 1;
constexpr uint8_t kSUNEscape = 0x80;
// Three bytes of a run give at most 256 bytes: a byte-encoded file never
// holds an image more than 86 times the size of its data.
constexpr int64_t kSUNMaxGrowth = 86;

// The geometry of the stored pixels: rows are padded to an even length.
struct QSUNRows {
  int32_t width;
  int32_t height;
  int64_t rowBytes;
  int64_t stride;
  int64_t dataStart;  // after the colour map, whatever its type
};

QSUNRows SUNRows_(const QSUNFile& sun) {
  const QSUNHeader& h = sun.header;
  QSUNRows rows;
  rows.width = static_cast<int32_t>(h.width);
  rows.height = static_cast<int32_t>(h.height);
  rows.rowBytes = (int64_t{rows.width} * h.depth + 7) / 8;
  rows.stride = rows.rowBytes + (rows.rowBytes & 1);
  rows.dataStart = kSUNHeaderSize + int64_t{h.mapLength};
  return rows;
}

// Refuses, before allocating, headers whose pixels the file cannot hold
// (divisions keep absurd sizes from overflowing).
void SUNCheckSize_(const QSUNFile& sun, const QSUNRows& rows) {
  int64_t rest = sun.fileSize - rows.dataStart;
  if (rest < 0) RaiseWith(kErrImgTruncated, "Sun raster: the colour map ends past the file");
  if (sun.header.type == kSUNTypeRle) {
    int64_t limit = kSUNMaxGrowth * rest;
    if (rows.stride > limit || rows.height > limit / rows.stride) Raise(kErrImgDecompress);
  } else if (rows.rowBytes > rest || rows.height - 1 > (rest - rows.rowBytes) / rows.stride) {
    RaiseWith(kErrImgTruncated, "Sun raster: the file holds " +
                                    std::to_string(rest / rows.stride) + " of " +
                                    std::to_string(rows.height) + " rows");
  }
  CheckPictureSize(rows.width, rows.height, sun.header.depth == 1 ? 8 : int32_t(sun.header.depth));
}

// Equal-RGB map: a red, a green and a blue plane of mapLength / 3 bytes.
void SUNReadMap_(const QSUNFile& sun, const StillBytes& source, Qimg& img) {
  int64_t planeSize = sun.header.mapLength / 3;
  int64_t count = std::min<int64_t>(planeSize, 256);
  StillReader file(source);
  const uint8_t* planes[3];
  for (int p = 0; p < 3; ++p) {
    file.seek(kSUNHeaderSize + p * planeSize);
    planes[p] = file.take(count).data();
  }
  for (int64_t i = 0; i < count; ++i) {
    img.palette[i][0] = planes[2][i];
    img.palette[i][1] = planes[1][i];
    img.palette[i][2] = planes[0][i];
  }
}

// Receives decoded bytes of padded rows and keeps the pixel bytes.
class QSUNSink {
 public:
  QSUNSink(uint8_t* pixels, const QSUNRows& rows)
      : out_(pixels), rowBytes_(rows.rowBytes), stride_(rows.stride),
        left_(rows.stride * rows.height), total_(left_) {}
  bool Full() const { return left_ == 0; }
  // Only the last row's pad byte may be missing.
  bool Complete() const { return left_ <= stride_ - rowBytes_; }
  int64_t RowsDone() const { return (total_ - left_) / stride_; }
  void Put(uint8_t value, int64_t count) {
    for (; count > 0 && left_ > 0; --count, --left_) {
      if (column_ < rowBytes_) *out_++ = value;
      if (++column_ == stride_) column_ = 0;
    }
  }
  // Bytes that stand for themselves, a row's stretch at a time.
  void Put(std::span<const uint8_t> bytes) {
    const uint8_t* in = bytes.data();
    for (int64_t count = static_cast<int64_t>(bytes.size()); count > 0 && left_ > 0;) {
      const int64_t end = column_ < rowBytes_ ? rowBytes_ : stride_;
      const int64_t n = std::min({count, left_, end - column_});
      if (column_ < rowBytes_) {
        std::memcpy(out_, in, static_cast<size_t>(n));
        out_ += n;
      }
      in += n, count -= n, left_ -= n, column_ += n;
      if (column_ == stride_) column_ = 0;
    }
  }

 private:
  uint8_t* out_;
  int64_t rowBytes_;
  int64_t stride_;
  int64_t left_;
  int64_t total_;
  int64_t column_ = 0;
};

// Byte encoding: 80 00 is one byte 80; 80 n v is n + 1 bytes v; any other
// byte stands for itself.
void SUNUnpack_(std::span<const uint8_t> packed, QSUNSink& sink) {
  ByteReader in(packed, kErrImgDecompress);
  while (in.left() > 0 && !sink.Full()) {
    // Most bytes stand for themselves: up to the next escape at once.
    const std::span<const uint8_t> rest = packed.subspan(in.pos());
    const void* escape = std::memchr(rest.data(), kSUNEscape, rest.size());
    const size_t plain = escape ? static_cast<const uint8_t*>(escape) - rest.data() : rest.size();
    if (plain > 0) {
      sink.Put(in.take(plain));
      continue;
    }
    uint8_t b = in.u8();
    if (b != kSUNEscape) {
      sink.Put(b, 1);
      continue;
    }
    if (in.left() == 0) Raise(kErrImgDecompress);
    uint8_t n = in.u8();
    if (n == 0) {
      sink.Put(kSUNEscape, 1);
      continue;
    }
    if (in.left() == 0) Raise(kErrImgDecompress);
    sink.Put(in.u8(), int64_t{n} + 1);
  }
  if (!sink.Complete())
    RaiseWith(kErrImgTruncated, "Sun raster: run-length data ends at row " +
                                    std::to_string(sink.RowsDone() + 1));
}

void SUNReadRle_(const QSUNRows& rows, const StillBytes& source, Qimg& img) {
  StillReader file(source);
  file.seek(rows.dataStart);
  QSUNSink sink(img.data, rows);
  SUNUnpack_(file.take(file.left()), sink);
}

// Rows of rowBytes bytes, whatever the depth.
void SUNReadPlain_(const QSUNRows& rows, const StillBytes& source, Qimg& img) {
  QImgFile plain{};
  plain.dataOffset = static_cast<int32_t>(rows.dataStart);
  ImgFileSetGeometry(plain, static_cast<int32_t>(rows.rowBytes), rows.height, 8);
  CopyRows(plain, source, img.data, static_cast<int32_t>(rows.stride - rows.rowBytes));
}

// Packed 1-bit rows, read to the start of the picture, become one index a
// pixel; working from the end never overwrites a byte still to be read.
void SUNExpandBits_(const QSUNRows& rows, Qimg& img) {
  for (int64_t y = rows.height - 1; y >= 0; --y) {
    const uint8_t* packed = img.data + y * rows.rowBytes;
    uint8_t* out = img.data + y * rows.width;
    for (int64_t x = rows.width - 1; x >= 0; --x) out[x] = PackedSample(packed, x, 1);
  }
}

// 32-bit pixels keep their last three bytes.
void SUNDropFirstByte_(Qimg& img) {
  int64_t pixels = int64_t{img.width} * img.height;
  for (int64_t i = 0; i < pixels; ++i) {
    uint8_t* d = img.data + 3 * i;
    const uint8_t* s = img.data + 4 * i;
    d[0] = s[1], d[1] = s[2], d[2] = s[3];
  }
  ImgSetSize(img, img.width, img.height, 24);
}

// Named refusals for what opens but is not read; a header without a size
// is not a variant.
[[noreturn]] void SUNRefuse_(const QSUNHeader& h) {
  if (static_cast<int32_t>(h.width) <= 0 || static_cast<int32_t>(h.height) <= 0)
    Raise(kErrImgNotSupported);
  if (h.type > 5) RaiseWith(kErrImgVariant, "Sun raster: type " + std::to_string(h.type));
  RaiseWith(kErrImgVariant, "Sun raster: " + std::to_string(h.depth) + "-bit pixels");
}

}  // namespace

void SUNParse_(QSUNFile& state, const StillBytes& source) {
  MonName name("SUNOpen_");
  Monitored([&] {
    state = QSUNFile{};
    StillReader file(source);
    ByteReader in(file.take(kSUNHeaderSize), kErrImgInvalid);
    QSUNHeader& h = state.header;
    for (uint32_t* field : {&h.magic, &h.width, &h.height, &h.depth, &h.length, &h.type,
                            &h.mapType, &h.mapLength})
      *field = in.be<uint32_t>();
    if (h.magic != kSUNMagic) Raise(kErrImgInvalid);
    state.fileSize = source.fileSize();
    bool sized = static_cast<int32_t>(h.width) > 0 && static_cast<int32_t>(h.height) > 0;
    state.supported =
        sized && h.type <= 5 && (h.depth == 1 || h.depth == 8 || h.depth == 24 || h.depth == 32);
  });
}

void SUNDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QSUNFile sun;
    SUNParse_(sun, source);
    if (!sun.supported) SUNRefuse_(sun.header);
    QSUNRows rows = SUNRows_(sun);
    SUNCheckSize_(sun, rows);
    // 1-bit pixels load as 8-bit indices.
    int32_t depth = std::max(static_cast<int32_t>(sun.header.depth), 8);
    ImgAlloc(img, rows.width, rows.height, depth);
    // Maps may be shorter than 256 entries, and 8-bit files without one
    // are grey; 1-bit ones without one are white on black: 1 is black.
    if (depth == 8) PalGrey(img.palette);
    if (sun.header.depth == 1) {
      std::memset(img.palette[0], 255, 3);
      std::memset(img.palette[1], 0, 3);
    }
    if (sun.header.mapType == kSUNMapRgb) SUNReadMap_(sun, source, img);
    ImgSetSize(img, rows.width, rows.height, depth);
    if (sun.header.type == kSUNTypeRle)
      SUNReadRle_(rows, source, img);
    else
      SUNReadPlain_(rows, source, img);
    if (depth == 32) SUNDropFirstByte_(img);
    if (sun.header.depth == 1) SUNExpandBits_(rows, img);
    if (img.bytesPerPixel == 3 && sun.header.type == kSUNTypeRgb) ImgXchgRB(img, img);
  });
}

void SUNDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QSUNFile sun;
    SUNParse_(sun, source);
    const QSUNHeader& h = sun.header;
    info.fileSize = sun.fileSize;
    info.video.width = static_cast<int32_t>(h.width);
    info.video.height = static_cast<int32_t>(h.height);
    info.video.bytesPerPixel = static_cast<int32_t>((h.depth + 7) / 8);
    info.video.bitsPerPixel = static_cast<int32_t>(h.depth);
    info.video.frames = 1;
    if (h.type == kSUNTypeRle) info.video.codecName = "Run Length Encoding (RLE)";
    info.video.present = info.video.width > 0;
    info.video.decodable = sun.supported;
  });
}

void SUNLoad(const std::string& path, Qimg& img) {
  MonName name("SUNLoad");
  LoadStill(path, img, SUNDecode_);
}

void SUNInfo(const std::string& path, QFFInfo& info) {
  MonName name("SUNInfo");
  DescribeStill(path, info, SUNDescribe_);
}

}  // namespace kiv
