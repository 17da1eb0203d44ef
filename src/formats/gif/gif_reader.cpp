#include "formats/gif/gif_reader.h"

#include <bit>
#include <cstring>

#include "formats/gif/gif_lzw.h"
#include "image/convert.h"
#include "platform/file_age.h"
#include "runtime/paths.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/picture_limit.h"

namespace kiv {

static_assert(std::endian::native == std::endian::little, "GIF records are read as stored");

namespace {

// Frame positions grow in blocks of 256. They are kept in one tracked
// block that is resized as it grows: the memory table has no room for 256
// blocks of their own.
constexpr int kPosBlockFrames = 256;
constexpr int32_t kScanBufSize = 65536;
// Refill the scan window before a length byte once fewer bytes than one
// sub-block and its length byte are left in it.
constexpr int32_t kScanMargin = 260;
// An LZW string is at most 4096 pixels long, and once strings are that long
// codes are 12 bits wide: no data byte yields more pixels than this. Pictures
// up to the allowance are taken whatever the data size (a small frame on a
// large screen).
constexpr int64_t kMaxPixelsPerByte = 2731;
constexpr int64_t kPixelAllowance = 1 << 24;

struct QGIFCache {
  bool valid = false;
  std::string path;  // lower-cased
  int32_t size = 0;
  int64_t age = 0;
  QGIFFile gif{};
};

struct QGIFReader {
  int32_t file = kNotSet;
  int32_t* ImgFPosBlk = nullptr;
  int32_t posCapacity = 0;  // frames the block has room for
  QGIFCache cache;
};

QGIFReader& R() {
  static QGIFReader reader;
  return reader;
}

// A window of the file for skipping image data by its length bytes.
struct QGIFWindow {
  uint8_t* data;
  int32_t filled;
  int32_t pos;
  int64_t base;  // file offset of data[0]
  bool eof;
};

int32_t ColourTableBytes(uint8_t packed) { return 3 << ((packed & 7) + 1); }

// The position block can be released under us by a failing frame further
// out, so it counts only while the memory table still has it as ours.
bool PositionsHeld(int32_t frames) { return MemHolds(R().ImgFPosBlk) && frames <= R().posCapacity; }

void GIFChk4ImgFPos_(int32_t frame) {
  MonName name("GIFChk4ImgFPos_");
  QGIFReader& r = R();
  if (!MemHolds(r.ImgFPosBlk)) {
    r.ImgFPosBlk = nullptr;
    r.posCapacity = 0;
    r.cache.valid = false;
  }
  if (frame < r.posCapacity) return;
  int32_t capacity = (frame / kPosBlockFrames + 1) * kPosBlockFrames;
  MemAlloc(r.ImgFPosBlk, static_cast<int64_t>(capacity) * sizeof(int32_t));
  MemName(r.ImgFPosBlk, "GIFChk4ImgFPos_", "ImgFPosBlk");
  std::memset(r.ImgFPosBlk + r.posCapacity, 0,
              static_cast<size_t>(capacity - r.posCapacity) * sizeof(int32_t));
  r.posCapacity = capacity;
}

void RecordPosition(int32_t frame, int32_t position) {
  GIFChk4ImgFPos_(frame);
  int32_t& slot = R().ImgFPosBlk[frame];
  // The cached scan relies on the recorded positions.
  if (slot != position) R().cache.valid = false;
  slot = position;
}

int32_t RecordedPosition(int32_t frame) { return R().ImgFPosBlk[frame]; }

// Frames that do not lie exactly on the screen are placed into it.
bool NeedsPlacing(const QGIFFile& gif, const QGIFDescriptor& d) {
  return d.left != 0 || d.top != 0 || d.width != gif.width || d.height != gif.height;
}

int64_t FrameBytes(const QGIFDescriptor& d) { return static_cast<int64_t>(d.width) * d.height; }

// Reads up to count bytes at offset; returns how many.
int64_t ReadAt(int64_t offset, void* buffer, int64_t count) {
  int64_t got = 0;
  FSeek(R().file, offset);
  FReadSome(R().file, buffer, count, got);
  return got;
}

// Offset after the terminator of the sub-blocks starting at offset, or -1
// when the file ends first.
int64_t SkipSubBlocks(int64_t offset) {
  for (;;) {
    uint8_t length;
    if (ReadAt(offset, &length, 1) < 1) return -1;
    offset += 1 + length;
    if (length == 0) return offset;
  }
}

void GIFGetNewCmpsData_(QGIFWindow& w) {
  MonName name("GIFGetNewCmpsData_");
  int32_t keep = w.filled > w.pos ? w.filled - w.pos : 0;
  std::memmove(w.data, w.data + w.pos, static_cast<size_t>(keep));
  w.base += w.pos;
  w.pos = 0;
  w.filled = keep;
  int64_t got = 0;
  FSeek(R().file, w.base + w.filled);
  FReadSome(R().file, w.data + keep, kScanBufSize - keep, got);
  w.filled += static_cast<int32_t>(got);
  w.eof = got < kScanBufSize - keep;
}

// Walks a frame's image data (minimum code size, sub-blocks) from offset
// without decoding it; returns the offset after its terminator. The window
// carries over from frame to frame, so small frames cost no reads.
int64_t SkipImageData(QGIFWindow& w, int64_t offset) {
  if (offset >= w.base && offset < w.base + w.filled) {
    w.pos = static_cast<int32_t>(offset - w.base);
  } else {
    w.base = offset;
    w.filled = w.pos = 0;
    GIFGetNewCmpsData_(w);
  }
  w.pos += 1;
  for (;;) {
    if (w.filled - w.pos < kScanMargin && !w.eof) GIFGetNewCmpsData_(w);
    if (w.pos >= w.filled) Raise(kErrImgCorrupted);
    int32_t length = w.data[w.pos];
    w.pos += 1 + length;
    if (length == 0) return w.base + w.pos;
  }
}

// Reads a frame's image data from offset up to its terminator into data
// (tracked by the caller's variable); returns its size.
int32_t ReadImageData(uint8_t*& data, int64_t offset, int64_t frameBytes) {
  int64_t available = FSize64(R().file) - offset;
  if (available < 2) Raise(kErrImgCorrupted);
  // Most frames fit in this first guess; larger ones grow the block.
  int64_t size = frameBytes + frameBytes / 2 + 4096;
  if (size > available) size = available;
  MemAlloc(data, size);
  MemName(data, "GIFLoad", "GIFCmpsBuf");
  FSeek(R().file, offset);
  FRead(R().file, data, size);
  int64_t i = 1;
  for (;;) {
    while (i >= size) {
      if (size == available)
        RaiseWith(kErrImgTruncated, "GIF data ends before the frame's terminator");
      int64_t grown = size * 2 < available ? size * 2 : available;
      MemAlloc(data, grown);
      FRead(R().file, data + size, grown - size);
      size = grown;
    }
    int32_t length = data[i];
    i += 1 + length;
    if (length == 0) return static_cast<int32_t>(i);
  }
}

void OpenFirstFrame(QGIFFile& gif) {
  QGIFControl gce;
  QGIFDescriptor descriptor;
  int32_t position;
  if (!GIFGetImgHdr_(gce, descriptor, position, 0)) return;
  RecordPosition(0, position);
  gif.frames = 1;
  gif.fps = gce.delay != 0 ? static_cast<double>(100 / gce.delay) : 0.0;
}

void ScanFrames(QGIFFile& gif, const std::string& path) {
  QGIFReader& r = R();
  std::string key = LowerCase(path);
  QGIFCache& cache = r.cache;
  if (cache.valid && cache.path == key && cache.size == gif.fileSize &&
      cache.age == FileAge(path) && PositionsHeld(cache.gif.frames)) {
    gif = cache.gif;
    return;
  }
  // The positions are overwritten, not freed: freeing a block older than this
  // frame would upset the release of what the frame allocates if it fails.
  cache.valid = false;
  QGIFWindow w{};
  MemAlloc(w.data, kScanBufSize);
  MemName(w.data, "GIFOpen", "GIFCmpsBuf");
  int64_t totalDelay = 0;
  QGIFControl gce;
  QGIFDescriptor descriptor;
  int32_t position;
  // Frames past the last position block are not counted.
  while (gif.frames < kGIFMaxFrames && GIFGetImgHdr_(gce, descriptor, position, gif.frames)) {
    RecordPosition(gif.frames, position);
    int64_t data = FPos64(r.file);
    if (descriptor.packed & 0x80) data += ColourTableBytes(descriptor.packed);
    totalDelay += gce.delay;
    if (gif.frames > 0 && NeedsPlacing(gif, descriptor)) gif.composite = true;
    int64_t next = SkipImageData(w, data);
    gif.frames += 1;
    FSeek(r.file, next);
  }
  MemFree(w.data);
  gif.fps = totalDelay > 0 ? gif.frames * 100.0 / static_cast<double>(totalDelay) : 0.0;
  cache.path = key;
  cache.size = FSize(r.file);
  cache.age = FileAge(path);
  cache.gif = gif;
  cache.valid = true;
}

void FrameImage(Qimg& frame, const QGIFDescriptor& d, const Qimg& img, const char* label,
                uint8_t fill) {
  ImgAlloc(frame, d.width, d.height, 8);
  ImgName(frame, "GIFLoad", label);
  // Placing copies the frame's palette over the picture's.
  std::memcpy(frame.palette, img.palette, sizeof frame.palette);
  std::memset(frame.data, fill, static_cast<size_t>(frame.size));
}

}  // namespace

bool GIFGetImgHdr_(QGIFControl& gce, QGIFDescriptor& descriptor, int32_t& position,
                   int32_t frameNumber) {
  MonName name("GIFGetImgHdr_");
  bool found = false;
  Monitored([&] {
    std::memset(&gce, 0, sizeof gce);
    // Nothing usable here: the first frame must exist, later ones end the
    // list.
    auto invalid = [&] {
      if (frameNumber == 0) Raise(kErrImgHeader);
    };
    int64_t gcePos = -1;
    int64_t p = FPos64(R().file);
    for (;;) {
      if (p > INT32_MAX - 16) return invalid();
      uint8_t head[3];
      int64_t got = ReadAt(p, head, 3);
      if (got == 0) return;
      switch (head[0]) {
        case 0x2C:
          if (ReadAt(p, &descriptor, sizeof descriptor) < static_cast<int64_t>(sizeof descriptor))
            return invalid();
          position = static_cast<int32_t>(gcePos >= 0 ? gcePos : p);
          found = true;
          return;
        case 0x21:
          if (got < 2) return invalid();
          if (got == 3 && head[1] == 0xF9 && head[2] == 4) {
            if (ReadAt(p, &gce, sizeof gce) < static_cast<int64_t>(sizeof gce)) return invalid();
            gcePos = p;
          }
          p = SkipSubBlocks(p + 2);
          if (p < 0) return invalid();
          break;
        case 0x3B:  // trailer
          return;
        case 0x00:  // padding some writers leave after image data
          p += 1;
          break;
        default:
          return invalid();
      }
    }
  });
  return found;
}

void GIFOpen(QGIFFile& gif, const std::string& path, bool firstOnly) {
  MonName name("GIFOpen");
  Monitored([&] {
    gif = QGIFFile{};
    QGIFReader& r = R();
    FClose(r.file);  // one left open by an open without its close
    r.file = kNotSet;
    FOpen(r.file, path, kModeRead);
    QGIFHeader header;
    FRead(r.file, &header, sizeof header);
    if (std::memcmp(header.signature, "GIF", 3) != 0 ||
        (std::memcmp(header.version, "87a", 3) != 0 && std::memcmp(header.version, "89a", 3) != 0))
      Raise(kErrImgInvalid);
    gif.fileSize = FSize(r.file);
    gif.width = header.width;
    gif.height = header.height;
    gif.bytesPerPixel = 1;
    gif.bitsPerPixel = 8;
    gif.background = -1;
    if (header.packed & 0x80) {
      uint8_t table[768] = {};
      FRead(r.file, table, ColourTableBytes(header.packed));
      PalImport(1, 3, 256, gif.palette, table);
      gif.background = header.background;
    }
    if (firstOnly)
      OpenFirstFrame(gif);
    else
      ScanFrames(gif, path);
  });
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

void GIFLoadNext(QGIFFile& gif, Qimg& img) {
  MonName name("GIFLoadNext");
  Monitored([&] {
    QGIFReader& r = R();
    if (gif.current < 0 || gif.current >= gif.frames || !PositionsHeld(gif.current + 1))
      Raise(kErrGifNoFrame);
    // The screen is filled even where no frame pixel lands; a header
    // claiming far more than the file could hold is a lie.
    int64_t screen = static_cast<int64_t>(gif.width) * gif.height;
    if (screen == 0 || screen > kMaxPixelsPerByte * gif.fileSize + kPixelAllowance)
      Raise(kErrImgHeader);
    FSeek(r.file, RecordedPosition(gif.current));
    QGIFControl gce;
    QGIFDescriptor d;
    int32_t position;
    if (!GIFGetImgHdr_(gce, d, position, 0)) Raise(kErrGifNoFrame);
    bool interlaced = d.packed & 0x40;
    bool placed = NeedsPlacing(gif, d);
    bool transparent = gce.packed & 1;
    uint8_t fill = static_cast<uint8_t>(gif.background >= 0 ? gif.background : 0);

    CheckPictureSize(gif.width, gif.height, 8);
    ImgAlloc(img, gif.width, gif.height, 8);
    ImgSetSize(img, gif.width, gif.height, 8);
    if (d.packed & 0x80) {
      uint8_t table[768] = {};
      FRead(r.file, table, ColourTableBytes(d.packed));
      PalImport(1, 3, 256, img.palette, table);
    } else {
      std::memcpy(img.palette, gif.palette, sizeof img.palette);
    }
    std::memset(img.data, fill, static_cast<size_t>(img.size));

    int64_t frameBytes = FrameBytes(d);
    if (frameBytes > 0) {
      uint8_t* data = nullptr;
      int32_t size = ReadImageData(data, FPos64(r.file), frameBytes);
      if (frameBytes > kMaxPixelsPerByte * size + kPixelAllowance) Raise(kErrImgCorrupted);
      Qimg decoded{};
      if (interlaced || placed) FrameImage(decoded, d, img, "ih_temp", fill);
      uint8_t* target = interlaced || placed ? decoded.data : img.data;
      int32_t pixels = GIFLZWDecode(data, size, target, static_cast<int32_t>(frameBytes));
      MemFree(data);
      // The rest of the frame would show the background: a cut picture.
      if (pixels < frameBytes)
        RaiseWith(kErrImgTruncated, "GIF data ends at row " + std::to_string(pixels / d.width) +
                                        " of " + std::to_string(d.height));
      Qimg sprite{};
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
      ImgFree(sprite);
      ImgFree(decoded);
    }
    gif.current += 1;
  });
}

void GIFClose(QGIFFile& gif) {
  FClose(R().file);
  R().file = kNotSet;
}

void GIFInfo(const std::string& path, QFFInfo& info, bool quick) {
  MonName name("GIFInfo");
  Monitored([&] {
    QGIFFile gif;
    GIFOpen(gif, path, quick);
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
    GIFClose(gif);
  });
}

void GIFInfo(const std::string& path, QFFInfo& info) { GIFInfo(path, info, false); }

void GIFLoad(const std::string& path, Qimg& img) {
  MonName name("GIFLoad");
  QGIFFile gif;
  MonAbsorbNext();
  GIFOpen(gif, path, true);
  if (ErrCode() == 0) {
    MonAbsorbNext();
    GIFLoadNext(gif, img);
  }
  int32_t code = ErrCode();
  std::string detail = ErrDetail();
  GIFClose(gif);
  if (code != 0) RaiseWith(code, detail);
}

void GIFUnload() {
  QGIFReader& r = R();
  if (MemHolds(r.ImgFPosBlk)) MemFree(r.ImgFPosBlk);
  r.ImgFPosBlk = nullptr;
  r.posCapacity = 0;
  r.cache = QGIFCache{};
  FClose(r.file);
  r.file = kNotSet;
}

}  // namespace kiv
