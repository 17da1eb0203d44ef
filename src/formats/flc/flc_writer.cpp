#include "formats/flc/flc_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/paths.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

enum : uint16_t {
  kChunkColor256 = 4,
  kChunkDeltaFlc = 7,
  kChunkColor64 = 11,
  kChunkDeltaFli = 12,
  kChunkByteRun = 15,
  kFrameMagic = 0xF1FA,
};

constexpr int32_t kFliWidth = 320;
constexpr int32_t kFliHeight = 200;
constexpr int32_t kMaxSide = 4096;  // keeps every packet count clear of the opcode bits
constexpr int32_t kFliDeltaLimit = 60000;

#pragma pack(push, 1)
struct FrameHeader {
  uint32_t size;  // including this header
  uint16_t magic;
  uint16_t chunks;
  uint8_t reserved[8];
};
struct ChunkHeader {
  uint32_t size;  // including this header
  uint16_t type;
};
struct PaletteChunk {
  ChunkHeader head;
  uint16_t packets;
  uint8_t skip;
  uint8_t count;  // 0 means 256 colours
  uint8_t rgb[256][3];
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 16);
static_assert(sizeof(ChunkHeader) == 6);
static_assert(sizeof(PaletteChunk) == 778);

// What an encoder wrote after the chunk header.
struct Chunk {
  uint16_t type;
  int32_t length;
};

// The encoders' shared work variables; one FLIC frame is encoded at a time.
struct FlcWork {
  const uint8_t* src;
  const uint8_t* prev;
  int32_t width;
  int32_t height;
  int32_t frameBytes;
  uint8_t* cmpsdata;
  int32_t capacity;
  int32_t length;
};
FlcWork IMGvars;

void SetWork_(const uint8_t* src, const uint8_t* prev, int32_t width, int32_t height) {
  IMGvars = FlcWork{src, prev, width, height, width * height, nullptr, 0, 0};
}

// The delta size tests run after each row, so an encoding can pass them by
// up to one row's worst case (2 bytes a pixel: a DELTA_FLI row of 2-byte
// runs between single literals). A BYTE_RUN frame takes at most its literal
// form, a byte per row and per 127 pixels more than the pixels, and while a
// row is coded up to 4 bytes per 3 pixels (a one-byte literal packet, then
// a run of two).
void WorkAlloc_(const char* owner) {
  int64_t rowWorst = 2 * int64_t{IMGvars.width} + 8;
  int64_t capacity = int64_t{IMGvars.frameBytes} +
                     int64_t{IMGvars.height} * (1 + (IMGvars.width + 126) / 127) + rowWorst + 8;
  IMGvars.cmpsdata = nullptr;
  IMGvars.length = 0;
  MemAlloc(IMGvars.cmpsdata, capacity);
  MemName(IMGvars.cmpsdata, owner, "IMGvars.cmpsdata");
  IMGvars.capacity = static_cast<int32_t>(capacity);
}

void WorkFree_() { MemFree(IMGvars.cmpsdata); }

void Put8(int value) {
  if (IMGvars.length >= IMGvars.capacity) Raise(kErrMovieCompress);
  IMGvars.cmpsdata[IMGvars.length++] = static_cast<uint8_t>(value);
}

void Put16(int value) {
  Put8(value & 0xFF);
  Put8((value >> 8) & 0xFF);
}

int32_t Reserve(int bytes) {
  int32_t at = IMGvars.length;
  for (int i = 0; i < bytes; ++i) Put8(0);
  return at;
}

void Set8(int32_t at, int value) { IMGvars.cmpsdata[at] = static_cast<uint8_t>(value); }

void Set16(int32_t at, int value) {
  Set8(at, value & 0xFF);
  Set8(at + 1, (value >> 8) & 0xFF);
}

bool Over95() { return IMGvars.length > RoundEven(0.95 * IMGvars.frameBytes); }

const uint8_t* SrcRow(int32_t y) { return IMGvars.src + static_cast<int64_t>(y) * IMGvars.width; }
const uint8_t* PrevRow(int32_t y) { return IMGvars.prev + static_cast<int64_t>(y) * IMGvars.width; }
bool SameRow(int32_t y) { return std::memcmp(SrcRow(y), PrevRow(y), IMGvars.width) == 0; }

// Chunk types every decoder reads alike: GStreamer has no FLI_COPY and
// ffmpeg wants its rows padded to 4 bytes, so a frame that no delta codes
// well is a BYTE_RUN chunk, which costs a byte per row and per 127 pixels
// more than the raw rows.

// One BYTE_RUN row of literal packets only.
void LiteralRow_(int32_t y) {
  const uint8_t* row = SrcRow(y);
  const int32_t width = IMGvars.width;
  Put8((width + 126) / 127);
  for (int32_t x = 0; x < width; x += 127) {
    int32_t n = std::min(width - x, 127);
    Put8(-n);
    for (int32_t i = 0; i < n; ++i) Put8(row[x + i]);
  }
}

// One BYTE_RUN row: runs of up to 127 equal bytes, literal packets of up
// to 127 bytes, a packet count first (modulo 256: decoders go by the
// width). A row that comes out larger than its literal form is rewritten.
void RleRow_(int32_t y) {
  const uint8_t* row = SrcRow(y);
  const int32_t width = IMGvars.width;
  const int32_t rowStart = IMGvars.length;
  int32_t countAt = Reserve(1);
  int packets = 0;
  int32_t literalAt = 0;
  int literal = 0;  // bytes in the open literal packet
  int repeat = 0;   // extra copies of b
  uint8_t b = row[0];
  auto emitRun = [&] {
    Put8(repeat + 1);
    Put8(b);
    ++packets;
    repeat = 0;
  };
  auto appendLiteral = [&] {
    if (literal == 0 || literal == 127) {
      literalAt = Reserve(1);
      literal = 0;
      ++packets;
    }
    Put8(b);
    ++literal;
    Set8(literalAt, -literal);
  };
  for (int32_t x = 1; x < width; ++x) {
    uint8_t next = row[x];
    if (next == b) {
      literal = 0;
      if (repeat < 126) {
        ++repeat;
        continue;
      }
      emitRun();
    } else if (repeat > 0) {
      emitRun();
    } else {
      appendLiteral();
    }
    b = next;
  }
  if (repeat > 0)
    emitRun();
  else
    appendLiteral();
  Set8(countAt, packets & 0xFF);
  if (IMGvars.length - rowStart > 1 + width + (width + 126) / 127) {
    IMGvars.length = rowStart;
    LiteralRow_(y);
  }
}

void FLCCmpsRLE_(Chunk& out) {
  MonName name("FLCCmpsRLE_");
  IMGvars.length = 0;
  for (int32_t y = 0; y < IMGvars.height; ++y) RleRow_(y);
  // Pillow refuses a chunk of less than 4 data bytes (a frame of one row and
  // packet); the other decoders ignore the padding.
  while (IMGvars.length < 4) Put8(0);
  out = Chunk{kChunkByteRun, IMGvars.length};
}

// The packets of one changed delta row: each a column skip, then a run of
// one unit or a count of literal units (bytes in DELTA_FLI, words in
// DELTA_FLC); the caller puts the units.
struct DeltaPackets {
  int packets = 0;
  int32_t literalAt = -1;  // count byte of the open literal packet
  int literal = 0;
  int skip = 0;

  void Skip(int n) {
    literalAt = -1;
    skip = n;
  }
  void Run(int units) {
    Put8(skip);
    Put8(-units);
    ++packets;
    skip = 0;
    literalAt = -1;
  }
  void Literal() {
    if (literalAt < 0 || literal == 127) {
      Put8(skip);
      literalAt = Reserve(1);
      literal = 0;
      ++packets;
      skip = 0;
    }
    Set8(literalAt, ++literal);
  }
};

// One changed row of a DELTA_FLC chunk. Every word stays inside the row:
// in a row of odd width one skip of odd length brings the words in step
// with the row end. A row whose last byte changed and that has no
// unchanged byte to take that skip cannot be coded (false): the format's
// last-byte opcode would do, but ffmpeg puts that byte at its padded row
// end and GStreamer at the next row's start.
bool DeltaFlcRow_(int32_t y) {
  const uint8_t* cur = SrcRow(y);
  const uint8_t* old = PrevRow(y);
  const int32_t width = IMGvars.width;
  bool inStep = width % 2 == 0;
  int32_t countAt = Reserve(2);
  DeltaPackets row;
  int32_t x = 0;
  while (x < width) {
    if (cur[x] == old[x]) {
      int32_t end = x;
      while (end < width && cur[end] == old[end]) ++end;
      if (end == width) break;  // the rest of the row is unchanged
      int32_t n = std::min(end - x, 255);
      if (!inStep) {
        if (n % 2 == 0) n -= 1;
        inStep = true;
      } else {
        n &= ~1;
      }
      if (n > 0) {
        row.Skip(n);
        x += n;
      }
    }
    if (x == width - 1 && !inStep) return false;
    uint8_t lo = cur[x], hi = cur[x + 1];
    int32_t words = 1;
    if (width - x >= 5 && cur[x + 2] == lo && cur[x + 3] == hi) {
      // Out of step, a word that starts on an unchanged byte ends the run,
      // so that the byte can take the odd skip.
      while (words < 127 && x + 2 * words + 1 < width && cur[x + 2 * words] == lo &&
             cur[x + 2 * words + 1] == hi && (inStep || cur[x + 2 * words] != old[x + 2 * words]))
        ++words;
    }
    if (words > 1)
      row.Run(words);
    else
      row.Literal();
    Put8(lo);
    Put8(hi);
    x += 2 * words;
  }
  Set16(countAt, row.packets);
  return true;
}

bool FLCCmpsDiff_(Chunk& out) {
  MonName name("FLCCmpsDiff_");
  IMGvars.length = 0;
  int32_t linesAt = Reserve(2);
  int lines = 0;
  int lineSkip = 0;  // pending, negative
  for (int32_t y = 0; y < IMGvars.height; ++y) {
    if (SameRow(y)) {
      --lineSkip;
      continue;
    }
    ++lines;
    if (lineSkip != 0) {
      Put16(lineSkip);
      lineSkip = 0;
    }
    if (!DeltaFlcRow_(y) || Over95()) return false;
  }
  // An unchanged frame codes its first line with no packets: Pillow refuses
  // a chunk of less than 4 data bytes.
  if (lines == 0) {
    Put16(0);
    lines = 1;
  }
  Set16(linesAt, lines);
  out = Chunk{kChunkDeltaFlc, IMGvars.length};
  return true;
}

// One changed row of a DELTA_FLI chunk; false when it needs more packets
// than its count byte holds (only rows wider than FLI's can).
bool DeltaFliRow_(int32_t y) {
  const uint8_t* cur = SrcRow(y);
  const uint8_t* old = PrevRow(y);
  const int32_t width = IMGvars.width;
  int32_t countAt = Reserve(1);
  DeltaPackets row;
  int32_t x = 0;
  while (x < width) {
    if (cur[x] == old[x] && width - x >= 3) {
      int32_t n = 0;
      while (n < 255 && x + n < width - 1 && cur[x + n] == old[x + n]) ++n;
      row.Skip(n);
      x += n;
    }
    int32_t run = 1;
    if (width - x >= 3 && cur[x] == cur[x + 1]) {
      while (run < 127 && x + run < width && cur[x + run] == cur[x]) ++run;
      row.Run(run);
    } else {
      row.Literal();
    }
    Put8(cur[x]);
    x += run;
  }
  Set8(countAt, row.packets);
  return row.packets <= 255;
}

// DELTA_FLI codes FLI frames, and FLC frames that DELTA_FLC cannot: every
// FLIC decoder takes it in both.
bool FLICmpsDiff_(int32_t limit, Chunk& out) {
  MonName name("FLICmpsDiff_");
  IMGvars.length = 0;
  int32_t firstAt = Reserve(2);
  int32_t linesAt = Reserve(2);
  int32_t first = -1, last = -1;
  int32_t endOfLast = IMGvars.length;
  for (int32_t y = 0; y < IMGvars.height; ++y) {
    bool same = SameRow(y);
    if (first < 0) {
      if (same) continue;
      first = y;
    }
    if (same) {
      Put8(0);
    } else {
      if (!DeltaFliRow_(y)) return false;
      last = y;
      endOfLast = IMGvars.length;
    }
    if (IMGvars.length > limit) return false;
  }
  // Unchanged rows after the last changed one are not coded. An unchanged
  // frame starts at line 0: decoders refuse a first line past the frame.
  IMGvars.length = endOfLast;
  Set16(firstAt, first < 0 ? 0 : first);
  Set16(linesAt, first < 0 ? 0 : last - first + 1);
  out = Chunk{kChunkDeltaFli, IMGvars.length};
  return true;
}

// The frame delay in the header's unit (FLI: 1/70 s, FLC: milliseconds),
// from 1 (0 is refused or replaced by decoders) to 2000 (ffmpeg does not
// recognise a FLIC file of a longer delay). A rate the unit cannot carry
// within 2 % is reported.
uint32_t StoreDelay_(double fps, bool fli) {
  const double unitsPerSecond = fli ? 70 : 1000;
  const int64_t most = 2000;
  const char* format = fli ? "FLI" : "FLC";
  const bool noRate = !(fps > 0);
  const double asked = noRate ? 15 : fps;
  int64_t delay = std::clamp<int64_t>(RoundEven(std::min(unitsPerSecond / asked, 1e18)), 1, most);
  double stored = unitsPerSecond / static_cast<double>(delay);
  char text[160] = "";
  if (noRate)
    std::snprintf(text, sizeof text, "%s needs a frame rate above 0: stored %.6g fps.", format, stored);
  else if (std::abs(stored - fps) > 0.02 * fps)
    std::snprintf(text, sizeof text, "%s stores %.6g fps as %.6g fps: its frame delay counts whole %s.",
                  format, fps, stored, fli ? "1/70 s" : "milliseconds");
  if (text[0]) ReportWarning(text);
  return static_cast<uint32_t>(delay);
}

void CheckFrame_(const FLCFile& f, const Qimg& img) {
  // Not created for writing, or ended by a failed save.
  if (!f.writing) Raise(kErrMovieWrite);
  bool sizeOk = f.initialised ? img.width == f.header.width && img.height == f.header.height
                              : img.width >= 1 && img.width <= kMaxSide && img.height >= 1 &&
                                    img.height <= kMaxSide;
  if (!sizeOk || img.bytesPerPixel != 1 || !ImgValid(img) || !img.data) Raise(kErrImgInvalid);
  if (f.header.frames == UINT16_MAX) Raise(kErrMovieWrite);  // the header counts in 16 bits
}

void StartFile_(FLCFile& f, const Qimg& img) {
  f.header.width = static_cast<uint16_t>(img.width);
  f.header.height = static_cast<uint16_t>(img.height);
  f.fli = img.width == kFliWidth && img.height == kFliHeight;
  f.header.type = f.fli ? kFliType : kFlcType;
  f.header.speed = StoreDelay_(f.fps, f.fli);
  f.frameBytes = img.width * img.height;
  std::string path = std::string(f.name) + (f.fli ? ".fli" : ".flc");
  FOpen(f.file, path, kModeCreate | kModeWrite);
  FWrite(f.file, &f.header, sizeof f.header);
  f.initialised = 1;
}

// FLC keeps the palette's 8 bits; FLI's colour chunk has 64 levels.
void WritePalette_(const FLCFile& f, const Qimg& img) {
  PaletteChunk chunk{};
  chunk.head = ChunkHeader{sizeof chunk, f.fli ? kChunkColor64 : kChunkColor256};
  chunk.packets = 1;
  int shift = f.fli ? 2 : 0;
  for (int i = 0; i < 256; ++i) {
    chunk.rgb[i][0] = static_cast<uint8_t>(img.palette[i][2] >> shift);
    chunk.rgb[i][1] = static_cast<uint8_t>(img.palette[i][1] >> shift);
    chunk.rgb[i][2] = static_cast<uint8_t>(img.palette[i][0] >> shift);
  }
  FWrite(f.file, &chunk, sizeof chunk);
}

// The first frame is a BYTE_RUN chunk; later ones a delta from the previous
// frame, else BYTE_RUN. A failure while encoding is reported as 9004.
void Encode_(FLCFile& f, const Qimg& img, Chunk& out) {
  SetWork_(img.data, f.previmg, img.width, img.height);
  WorkAlloc_("FLCSave");
  MonAbsorbNext();
  Monitored([&] {
    bool delta = f.framesWritten > 0 &&
                 (f.fli ? FLICmpsDiff_(kFliDeltaLimit, out)
                        : FLCCmpsDiff_(out) || FLICmpsDiff_(RoundEven(0.95 * IMGvars.frameBytes), out));
    if (!delta) FLCCmpsRLE_(out);
  });
  if (ErrCode() != 0) Raise(kErrMovieCompress);
  FWrite(f.file, IMGvars.cmpsdata, IMGvars.length);
  WorkFree_();
}

void WriteFrame_(FLCFile& f, const Qimg& img) {
  f.header.frames += 1;
  bool first = f.header.frames == 1;
  int64_t frameStart = FPos64(f.file);
  FrameHeader frame{};
  frame.magic = kFrameMagic;
  frame.chunks = first ? 2 : 1;
  frame.size = sizeof(FrameHeader) + (first ? sizeof(PaletteChunk) : 0) + sizeof(ChunkHeader);
  FSeek(f.file, frameStart + static_cast<int64_t>(sizeof frame));
  if (first) WritePalette_(f, img);
  int64_t chunkStart = FPos64(f.file);
  FSeek(f.file, chunkStart + static_cast<int64_t>(sizeof(ChunkHeader)));
  Chunk out{};
  Encode_(f, img, out);
  if (f.framesWritten == 0) {
    MemAlloc(f.previmg, f.frameBytes);
    MemName(f.previmg, "FLCSave", "ff.previmg");
  }
  std::memcpy(f.previmg, img.data, static_cast<size_t>(f.frameBytes));
  frame.size += static_cast<uint32_t>(out.length);
  ChunkHeader chunk{static_cast<uint32_t>(sizeof(ChunkHeader) + out.length), out.type};
  int64_t end = FPos64(f.file);
  FSeek(f.file, chunkStart);
  FWrite(f.file, &chunk, sizeof chunk);
  FSeek(f.file, frameStart);
  FWrite(f.file, &frame, sizeof frame);
  FSeek(f.file, end);
  if (first) f.header.oframe2 = static_cast<uint32_t>(end);
  f.framesWritten += 1;
}

// Frees what the movie holds and closes its file; after a failure the
// monitor may already have released some of it.
void FLCRelease_(FLCFile& f) {
  if (MemIsTracked(f.previmg))
    MemFree(f.previmg);
  else
    f.previmg = nullptr;
  FClose(f.file);
  f.file = 0;
  f.writing = 0;
}

}  // namespace

void FLCCreate(FLCFile& f, const std::string& fileName, double fps) {
  MonName name("FLCCreate");
  Monitored([&] {
    std::memset(&f, 0, sizeof f);
    FDelete(fileName);
    std::string base = fileName.substr(0, fileName.size() - FileExtension(fileName).size());
    if (base.size() + 4 >= sizeof f.name) Raise(kErrFileCreate);
    std::memcpy(f.name, base.data(), base.size());
    f.header.depth = 8;
    f.header.flags = 3;
    f.header.oframe1 = sizeof(FlicHeader);
    f.header.aspectX = 1;
    f.header.aspectY = 1;
    f.writing = 1;
    f.fps = fps;
  });
}

void FLCSave(FLCFile& f, const Qimg& img) {
  MonName name("FLCSave");
  bool started = false;
  // Once the file is touched, a failure ends the movie: what is written
  // stays, with the provisional header.
  try {
    Monitored([&] {
      CheckFrame_(f, img);
      started = true;
      if (!f.initialised) StartFile_(f, img);
      WriteFrame_(f, img);
    });
  } catch (...) {
    if (started) FLCRelease_(f);
    throw;
  }
  if (ErrCode() != 0 && started) FLCRelease_(f);
}

// No ring frame (the delta from the last frame back to the first that
// looping players once used) is written: ffmpeg and GStreamer would show it
// as one more frame than the header and Pillow count.
void FLCClose(FLCFile& f) {
  MonName name("FLCClose");
  try {
    Monitored([&] {
      if (!f.writing || f.framesWritten == 0) return;
      f.header.size = static_cast<uint32_t>(FSize64(f.file));
      FSeek(f.file, 0);
      FWrite(f.file, &f.header, sizeof f.header);
    });
  } catch (...) {
    FLCRelease_(f);
    throw;
  }
  FLCRelease_(f);
}

void FLCOpen(FLCFile& f, const std::string& fileName) {
  MonName name("FLCOpen");
  Monitored([&] {
    std::memset(&f, 0, sizeof f);
    FOpen(f.file, fileName, kModeRead);
    f.fileSize = FSize(f.file);
    FRead(f.file, &f.header, sizeof f.header);
    if (f.header.type != kFliType && f.header.type != kFlcType) Raise(kErrImgInvalid);
    f.frameBytes = static_cast<int32_t>(std::min<int64_t>(int64_t{f.header.width} * f.header.height, INT32_MAX));
    // The header's type, not the file's name, says which unit the delay has.
    double unitsPerSecond = f.header.type == kFliType ? 70.0 : 1000.0;
    f.fps = f.header.speed == 0 ? 0.0 : unitsPerSecond / f.header.speed;
    f.bytesPerPixel = 1;
    f.bitsPerPixel = 8;
  });
}

void FLCInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("FLCInfo");
  Monitored([&] {
    FLCFile f;
    FLCOpen(f, fileName);
    info.fileSize = f.fileSize;
    info.video.width = f.header.width;
    info.video.height = f.header.height;
    info.video.bytesPerPixel = f.bytesPerPixel;
    info.video.bitsPerPixel = f.bitsPerPixel;
    info.video.frames = f.header.frames;
    info.video.fps = f.fps;
    info.video.codecName = "RLE + pixel difference from previous frame";
    info.video.present = f.header.width > 0;
    info.video.decodable = f.header.width > 0;
    FLCClose(f);
  });
}

QMovieView FLCView(const FLCFile& f) {
  return QMovieView{f.header.width,  f.header.height, f.bytesPerPixel,  f.bitsPerPixel,
                    f.header.frames, f.fps,           f.framesWritten, f.writing != 0};
}

}  // namespace kiv
