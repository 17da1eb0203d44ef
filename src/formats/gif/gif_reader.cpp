#include "formats/gif/gif_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/gif/gif_lzw.h"
#include "image/convert.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

// Frame positions grow in blocks of 256.
constexpr int32_t kPosBlockFrames = 256;
// An LZW string is at most 4096 pixels long, and once strings are that long
// codes are 12 bits wide: no data byte yields more pixels than this. Pictures
// up to the allowance are taken whatever the data size (a small frame on a
// large screen).
constexpr int64_t kMaxPixelsPerByte = 2731;
constexpr int64_t kPixelAllowance = 1 << 24;
constexpr size_t kHeaderBytes = 13;

int32_t ColourTableBytes(uint8_t packed) { return 3 << ((packed & 7) + 1); }

// What a short read said when the records were read from the file.
constexpr const char* kEndOfFile = "unexpected end of file";

// A colour table at the reader's position into palette (blue, green, red);
// entries past the table stay black.
void ReadColourTable(ByteReader& r, uint8_t packed, uint8_t (*palette)[3]) {
  size_t count = static_cast<size_t>(ColourTableBytes(packed));
  if (r.left() < count) r.fail(kEndOfFile);
  uint8_t table[768] = {};
  std::span<const uint8_t> bytes = r.take(count);
  std::memcpy(table, bytes.data(), count);
  PalImport(1, 3, 256, palette, table);
}

// Frames that do not lie exactly on the screen are placed into it.
bool NeedsPlacing(const QGIFFile& gif, const GifDescriptor& d) {
  return d.left != 0 || d.top != 0 || d.width != gif.width || d.height != gif.height;
}

int64_t FrameBytes(const GifDescriptor& d) { return static_cast<int64_t>(d.width) * d.height; }

// Passes the sub-blocks at the reader's position up to their terminator;
// false when the data ends first.
bool SkipSubBlocks(ByteReader& r) {
  for (;;) {
    if (r.left() == 0) return false;
    size_t length = r.u8();
    if (length == 0) return true;
    if (length >= r.left()) return false;  // no room for the next length byte
    r.skip(length);
  }
}

// Finds the next frame's control extension and descriptor from the
// reader's position, which is left just after the descriptor. position is
// the offset of the control extension, or of the descriptor when there is
// none. False when no further frame follows; when the first frame must be
// there (required), records that cannot be walked raise 6004.
bool NextFrameHeader(ByteReader& r, GifControl& gce, GifDescriptor& d, int64_t& position,
                     bool required) {
  gce = GifControl{};
  auto invalid = [&] {
    if (required) Raise(kErrImgHeader);
    return false;
  };
  std::optional<size_t> gcePos;
  for (;;) {
    size_t p = r.pos();
    if (p > INT32_MAX - 16) return invalid();
    if (r.left() == 0) return false;
    switch (r.u8()) {
      case 0x2C:
        if (r.left() < 9) return invalid();
        d.left = r.le<uint16_t>();
        d.top = r.le<uint16_t>();
        d.width = r.le<uint16_t>();
        d.height = r.le<uint16_t>();
        d.packed = r.u8();
        position = static_cast<int64_t>(gcePos ? *gcePos : p);
        return true;
      case 0x21: {
        if (r.left() == 0) return invalid();
        uint8_t label = r.u8();
        // Block size, packed fields, delay, transparent index, terminator.
        if (label == 0xF9 && r.left() >= 6 && r.u8() == 4) {
          gce.packed = r.u8();
          gce.delay = r.le<uint16_t>();
          gce.transparent = r.u8();
          gcePos = p;
        }
        r.seek(p + 2);
        if (!SkipSubBlocks(r)) return invalid();
        break;
      }
      case 0x3B:  // trailer
        return false;
      case 0x00:  // padding some writers leave after image data
        break;
      default:
        return invalid();
    }
  }
}

// Walks a frame's image data (minimum code size, sub-blocks) from offset
// without decoding it; returns the offset after its terminator.
size_t SkipImageData(ByteReader& r, size_t offset) {
  if (offset >= r.size()) Raise(kErrImgCorrupted);
  r.seek(offset + 1);
  for (;;) {
    if (r.left() == 0) Raise(kErrImgCorrupted);
    size_t length = r.u8();
    if (length == 0) return r.pos();
    if (length >= r.left()) Raise(kErrImgCorrupted);
    r.skip(length);
  }
}

[[noreturn]] void RaiseDataCut() {
  RaiseWith(kErrImgTruncated, "GIF data ends before the frame's terminator");
}

// A frame's image data from offset up to its terminator.
std::span<const uint8_t> FrameData(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) Raise(kErrImgCorrupted);
  ByteReader r(bytes.subspan(offset), kErrImgTruncated);
  r.skip(1);
  for (;;) {
    if (r.left() == 0) RaiseDataCut();
    size_t length = r.u8();
    if (length == 0) return bytes.subspan(offset, r.pos());
    if (length >= r.left()) RaiseDataCut();
    r.skip(length);
  }
}

void FrameImage(Qimg& frame, const GifDescriptor& d, const Qimg& img, const char* label,
                uint8_t fill) {
  ImgAlloc(frame, d.width, d.height, 8);
  ImgName(frame, "GIFLoad", label);
  // Placing copies the frame's palette over the picture's.
  std::memcpy(frame.palette, img.palette, sizeof frame.palette);
  std::memset(frame.data, fill, static_cast<size_t>(frame.size));
}

void Describe(const QGIFFile& gif, QFFInfo& info) {
  info.fileSize = gif.fileSize;
  info.video.width = gif.width;
  info.video.height = gif.height;
  info.video.bytesPerPixel = 1;
  info.video.bitsPerPixel = 8;
  info.video.frames = gif.frames;
  info.video.fps = gif.fps;
  info.video.codecName = "Variable-Length-Code LZW (Lempel-Ziv & Welch)";
  info.video.present = gif.width > 0;
  // A file without a single frame has nothing to load.
  info.video.decodable = gif.width > 0 && gif.height > 0 && gif.frames > 0;
}

}  // namespace

void GifReader::recordPosition(int32_t frame, int64_t position) {
  if (frame >= positions_.size()) {
    positions_.resize((frame / kPosBlockFrames + 1) * int64_t{kPosBlockFrames});
    positions_.label("GIFOpen", "ImgFPosBlk");
  }
  positions_[frame] = position;
}

void GifReader::scanFrames(size_t start) {
  QGIFFile& gif = gif_;
  ByteReader r(bytes_, kErrFileRead, name_);
  r.seek(start);
  int64_t totalDelay = 0;
  GifControl gce;
  GifDescriptor d;
  int64_t position;
  // Frames past the limit are not counted.
  while (gif.frames < kGIFMaxFrames && NextFrameHeader(r, gce, d, position, gif.frames == 0)) {
    recordPosition(gif.frames, position);
    size_t data = r.pos();
    if (d.packed & 0x80) data += static_cast<size_t>(ColourTableBytes(d.packed));
    totalDelay += gce.delay;
    if (gif.frames > 0 && NeedsPlacing(gif, d)) gif.composite = true;
    size_t next = SkipImageData(r, data);
    gif.frames += 1;
    r.seek(next);
  }
  gif.fps = totalDelay > 0 ? gif.frames * 100.0 / static_cast<double>(totalDelay) : 0.0;
}

void GifReader::parse(std::span<const uint8_t> bytes, bool firstOnly) {
  gif_ = QGIFFile{};
  positions_.reset();
  bytes_ = bytes;
  QGIFFile& gif = gif_;
  ByteReader r(bytes_, kErrFileRead, name_);
  if (r.left() < kHeaderBytes) r.fail(kEndOfFile);
  std::span<const uint8_t> signature = r.take(3), version = r.take(3);
  if (std::memcmp(signature.data(), "GIF", 3) != 0 ||
      (std::memcmp(version.data(), "87a", 3) != 0 && std::memcmp(version.data(), "89a", 3) != 0))
    Raise(kErrImgInvalid);
  gif.fileSize = static_cast<int32_t>(std::min<size_t>(bytes_.size(), INT32_MAX));
  gif.width = r.le<uint16_t>();
  gif.height = r.le<uint16_t>();
  uint8_t packed = r.u8();
  uint8_t background = r.u8();
  r.skip(1);  // aspect ratio
  gif.bytesPerPixel = 1;
  gif.bitsPerPixel = 8;
  gif.background = -1;
  if (packed & 0x80) {
    ReadColourTable(r, packed, gif.palette);
    gif.background = background;
  }
  if (!firstOnly) return scanFrames(r.pos());
  GifControl gce;
  GifDescriptor d;
  int64_t position;
  if (!NextFrameHeader(r, gce, d, position, true)) return;
  recordPosition(0, position);
  gif.frames = 1;
  gif.fps = gce.delay != 0 ? static_cast<double>(100 / gce.delay) : 0.0;
}

void GifReader::open(const std::string& path, bool firstOnly) {
  MonName name("GIFOpen");
  Monitored([&] {
    close();
    File file(path, kModeRead);
    int64_t size = file.size();
    file_.resize(size);
    file_.label("GIFOpen", "file");
    file.read(file_.data(), size);
    name_ = FileShownName(path);
    parse(file_.span(), firstOnly);
  });
}

void GifReader::open(std::span<const uint8_t> bytes, bool firstOnly) {
  MonName name("GIFOpen");
  Monitored([&] {
    close();
    name_.clear();
    parse(bytes, firstOnly);
  });
}

void GifReader::close() {
  file_.reset();
  positions_.reset();
  bytes_ = {};
}

void GIFunInterlace_(const Qimg& src, Qimg& dst) {
  MonName name("GIFunInterlace_");
  static constexpr int32_t kFirst[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  size_t rowBytes = static_cast<size_t>(src.width);
  int32_t decoded = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t row = kFirst[pass]; row < src.height; row += kStep[pass])
      std::memcpy(dst.data + row * rowBytes, src.data + (decoded++) * rowBytes, rowBytes);
}

void GifReader::loadNext(Qimg& img) {
  MonName name("GIFLoadNext");
  Monitored([&] {
    QGIFFile& gif = gif_;
    if (gif.current < 0 || gif.current >= gif.frames || gif.current >= positions_.size())
      Raise(kErrGifNoFrame);
    // The screen is filled even where no frame pixel lands; a header
    // claiming far more than the file could hold is a lie.
    int64_t screen = static_cast<int64_t>(gif.width) * gif.height;
    if (screen == 0 || screen > kMaxPixelsPerByte * gif.fileSize + kPixelAllowance)
      Raise(kErrImgHeader);
    ByteReader r(bytes_, kErrFileRead, name_);
    r.seek(static_cast<size_t>(positions_[gif.current]));
    GifControl gce;
    GifDescriptor d;
    int64_t position;
    if (!NextFrameHeader(r, gce, d, position, true)) Raise(kErrGifNoFrame);
    bool interlaced = d.packed & 0x40;
    bool placed = NeedsPlacing(gif, d);
    bool transparent = gce.packed & 1;
    uint8_t fill = static_cast<uint8_t>(gif.background >= 0 ? gif.background : 0);

    CheckPictureSize(gif.width, gif.height, 8);
    ImgAlloc(img, gif.width, gif.height, 8);
    ImgSetSize(img, gif.width, gif.height, 8);
    if (d.packed & 0x80)
      ReadColourTable(r, d.packed, img.palette);
    else
      std::memcpy(img.palette, gif.palette, sizeof img.palette);
    std::memset(img.data, fill, static_cast<size_t>(img.size));

    int64_t frameBytes = FrameBytes(d);
    if (frameBytes > 0) {
      std::span<const uint8_t> data = FrameData(bytes_, r.pos());
      if (frameBytes > kMaxPixelsPerByte * static_cast<int64_t>(data.size()) + kPixelAllowance)
        Raise(kErrImgCorrupted);
      Qimg decoded;
      if (interlaced || placed) FrameImage(decoded, d, img, "ih_temp", fill);
      uint8_t* target = interlaced || placed ? decoded.data : img.data;
      int32_t pixels = GIFLZWDecode(data, {target, static_cast<size_t>(frameBytes)});
      // The rest of the frame would show the background: a cut picture.
      if (pixels < frameBytes)
        RaiseWith(kErrImgTruncated, "GIF data ends at row " + std::to_string(pixels / d.width) +
                                        " of " + std::to_string(d.height));
      Qimg sprite;
      Qimg* frame = &decoded;
      if (interlaced) {
        if (placed) {
          FrameImage(sprite, d, img, "ih_sprite", fill);
          frame = &sprite;
        }
        GIFunInterlace_(decoded, placed ? sprite : img);
      }
      if (placed) {
        if (transparent)
          ImgSprite(*frame, img, d.left, d.top, gce.transparent);
        else
          ImgInsert(*frame, img, d.left, d.top);
      }
    }
    gif.current += 1;
  });
}

void GIFInfo(const std::string& path, QFFInfo& info, bool quick) {
  MonName name("GIFInfo");
  Monitored([&] {
    GifReader reader;
    reader.open(path, quick);
    Describe(reader.info(), info);
  });
}

void GIFInfo(const std::string& path, QFFInfo& info) { GIFInfo(path, info, false); }

void GIFLoad(const std::string& path, Qimg& img) {
  MonName name("GIFLoad");
  Monitored([&] {
    GifReader reader;
    reader.open(path, true);
    reader.loadNext(img);
  });
}

}  // namespace kiv
