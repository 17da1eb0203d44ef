#include "formats/writers/flc_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/paths.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

enum : uint16_t {
  kChunkColor256 = 4,
  kChunkDeltaFlc = 7,
  kChunkColor64 = 11,
  kChunkDeltaFli = 12,
  kChunkByteRun = 15,
  kChunkCopy = 16,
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

// The size tests run after each row, so an encoding can pass them by up to
// one row's worst case (2 bytes a pixel: a DELTA_FLI row of 2-byte runs
// between single literals). A BYTE_RUN frame stored without the test takes
// at most 4 bytes per 3 pixels (a one-byte literal packet, then a run of
// two) and two bytes a row.
void WorkAlloc_(const char* owner) {
  int64_t rowWorst = 2 * int64_t{IMGvars.width} + 8;
  int64_t capacity = int64_t{IMGvars.frameBytes} + IMGvars.frameBytes / 3 +
                     2 * int64_t{IMGvars.height} + rowWorst + 8;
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

void WriteWork_(int32_t file, uint16_t type, Chunk& out) {
  FWrite(file, IMGvars.cmpsdata, IMGvars.length);
  out = Chunk{type, IMGvars.length};
}

// The FLIC decoder most players use skips an FLI_COPY chunk unless its rows
// are a multiple of 4 bytes, so other frames are stored raw as BYTE_RUN.
bool CopyPlayable() { return IMGvars.width % 4 == 0; }

// One BYTE_RUN row: runs of up to 127 equal bytes, literal packets of up
// to 127 bytes, a packet count first.
void RleRow_(int32_t y) {
  const uint8_t* row = SrcRow(y);
  const int32_t width = IMGvars.width;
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
}

void FLC2Dsk_(int32_t file, Chunk& out) {
  MonName name("FLC2Dsk_");
  Monitored([&] {
    FWrite(file, IMGvars.src, IMGvars.frameBytes);
    out = Chunk{kChunkCopy, IMGvars.frameBytes};
  });
}

void FLCCmpsRLE_(int32_t file, Chunk& out) {
  MonName name("FLCCmpsRLE_");
  Monitored([&] {
    WorkAlloc_("FLCCmpsRLE_");
    // Without a playable FLI_COPY, BYTE_RUN is itself the raw form.
    bool sizeTest = CopyPlayable();
    for (int32_t y = 0; y < IMGvars.height; ++y) {
      RleRow_(y);
      if (sizeTest && Over95()) {
        WorkFree_();
        FLC2Dsk_(file, out);
        return;
      }
    }
    WriteWork_(file, kChunkByteRun, out);
    WorkFree_();
  });
}

// A frame whose delta is too large is stored whole.
void StoreRaw_(int32_t file, Chunk& out) {
  WorkFree_();
  if (CopyPlayable())
    FLC2Dsk_(file, out);
  else
    FLCCmpsRLE_(file, out);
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

// One changed row of a DELTA_FLC chunk. Words cover two bytes, so in a row
// of odd width one skip of odd length brings the words in step with the
// row end; until then the last word reaches one byte past the row. That
// byte is the next row's first one, written with its own value, but past
// the frame's last row there is nothing to write: that row must find an
// unchanged byte at an even column to skip, else the row returns false.
bool DeltaFlcRow_(int32_t y) {
  const uint8_t* cur = SrcRow(y);
  const uint8_t* old = PrevRow(y);
  const int32_t width = IMGvars.width;
  const bool lastRow = y == IMGvars.height - 1;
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
    if (x == width - 1 && !inStep && lastRow) return false;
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

void FLCCmpsDiff_(int32_t file, Chunk& out) {
  MonName name("FLCCmpsDiff_");
  Monitored([&] {
    WorkAlloc_("FLCCmpsDiff_");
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
      if (!DeltaFlcRow_(y) || Over95()) {
        StoreRaw_(file, out);
        return;
      }
    }
    Set16(linesAt, lines);
    WriteWork_(file, kChunkDeltaFlc, out);
    WorkFree_();
  });
}

// One changed row of a DELTA_FLI chunk.
void DeltaFliRow_(int32_t y) {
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
}

void FLICmpsDiff_(int32_t file, Chunk& out) {
  MonName name("FLICmpsDiff_");
  Monitored([&] {
    WorkAlloc_("FLICmpsDiff_");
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
        DeltaFliRow_(y);
        last = y;
        endOfLast = IMGvars.length;
      }
      if (IMGvars.length > kFliDeltaLimit) {
        StoreRaw_(file, out);
        return;
      }
    }
    // Unchanged rows after the last changed one are not coded. An unchanged
    // frame starts at line 0: decoders refuse a first line past the frame.
    IMGvars.length = endOfLast;
    Set16(firstAt, first < 0 ? 0 : first);
    Set16(linesAt, first < 0 ? 0 : last - first + 1);
    WriteWork_(file, kChunkDeltaFli, out);
    WorkFree_();
  });
}

uint32_t Delay(double fps, double unitsPerSecond) {
  if (!(fps > 0)) return 0;
  return static_cast<uint32_t>(std::clamp<int64_t>(RoundEven(unitsPerSecond / fps), 0, UINT32_MAX));
}

void CheckFrame_(const FLCFile& f, const Qimg& img) {
  // Not created for writing, or ended by a failed save.
  if (!f.writing) Raise(kErrMovieWrite);
  bool sizeOk = f.initialised ? img.width == f.header.width && img.height == f.header.height
                              : img.width >= 1 && img.width <= kMaxSide && img.height >= 1 &&
                                    img.height <= kMaxSide;
  if (!sizeOk || img.bytesPerPixel != 1 || !ImgValid(img) || !img.data) Raise(kErrImgInvalid);
  // The ring frame still needs a place in the 16-bit frame count.
  if (f.header.frames >= 0xFFFF) Raise(kErrMovieWrite);
}

void StartFile_(FLCFile& f, const Qimg& img) {
  f.header.width = static_cast<uint16_t>(img.width);
  f.header.height = static_cast<uint16_t>(img.height);
  f.fli = img.width == kFliWidth && img.height == kFliHeight;
  f.header.type = f.fli ? kFliType : kFlcType;
  f.header.speed = f.fli ? Delay(f.fps, 70) : Delay(f.fps, 1000);
  f.frameBytes = img.width * img.height;
  std::string path = std::string(f.name) + (f.fli ? ".fli" : ".flc");
  FOpen(f.file, path, kModeCreate | kModeWrite);
  FWrite(f.file, &f.header, sizeof f.header);
  f.initialised = 1;
}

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

void Encode_(FLCFile& f, const Qimg& img, Chunk& out) {
  SetWork_(img.data, f.previmg, img.width, img.height);
  MonAbsorbNext();
  if (f.framesWritten == 0)
    FLCCmpsRLE_(f.file, out);
  else if (f.fli)
    FLICmpsDiff_(f.file, out);
  else
    FLCCmpsDiff_(f.file, out);
  if (ErrCode() != 0) Raise(kErrMovieCompress);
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
    ImgCopy(img, f.FirstFrame);
    ImgName(f.FirstFrame, "FLCSave", "ff.FirstFrame");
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
  if (MemIsTracked(f.FirstFrame.data))
    ImgFree(f.FirstFrame);
  else
    f.FirstFrame = Qimg{};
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

void FLCClose(FLCFile& f) {
  MonName name("FLCClose");
  try {
    Monitored([&] {
      if (!f.writing || f.framesWritten == 0) return;
      // The ring frame leads from the last frame back to the first.
      FLCSave(f, f.FirstFrame);
      f.header.frames -= 1;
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
    double unitsPerSecond = LowerCase(FileExtension(fileName)) == ".fli" ? 70.0 : 1000.0;
    f.fps = f.header.speed == 0
                ? 0.0
                : static_cast<double>(RoundEven(unitsPerSecond / f.header.speed * 10)) * 0.1;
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
