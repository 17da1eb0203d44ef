#include "formats/flc/flc_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/byte_writer.h"
#include "runtime/monitor.h"
#include "runtime/paths.h"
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
constexpr size_t kNameSize = 4096;  // path and base name, with room for the extension

// Frame header: size, magic, chunk count, 8 reserved bytes. Chunk header:
// size, type. Both sizes count their header.
constexpr uint32_t kFrameHeaderBytes = 16;
constexpr uint32_t kChunkHeaderBytes = 6;
// One packet of 256 colours.
constexpr uint32_t kPaletteChunkBytes = kChunkHeaderBytes + 4 + 256 * 3;

// What an encoder wrote after the chunk header.
struct Chunk {
  uint16_t type;
  int32_t length;
};

// Encodes one frame against the previous one into a block of its own.
class FrameCoder {
 public:
  // The delta size tests run after each row, so an encoding can pass them
  // by up to one row's worst case (2 bytes a pixel: a DELTA_FLI row of
  // 2-byte runs between single literals). A BYTE_RUN frame takes at most
  // its literal form, a byte per row and per 127 pixels more than the
  // pixels, and while a row is coded up to 4 bytes per 3 pixels (a one-byte
  // literal packet, then a run of two).
  FrameCoder(const uint8_t* src, const uint8_t* prev, int32_t width, int32_t height)
      : src_(src), prev_(prev), width_(width), height_(height), frameBytes_(width * height) {
    int64_t rowWorst = 2 * int64_t{width_} + 8;
    int64_t capacity =
        int64_t{frameBytes_} + int64_t{height_} * (1 + (width_ + 126) / 127) + rowWorst + 8;
    out_.resize(capacity);
    out_.label("FLCSave", "IMGvars.cmpsdata");
  }

  std::span<const uint8_t> bytes() const { return out_.span().first(static_cast<size_t>(length_)); }
  int32_t frameBytes() const { return frameBytes_; }

  Chunk byteRun();
  bool deltaFlc(Chunk& out);
  bool deltaFli(int32_t limit, Chunk& out);

  void put8(int value) {
    if (length_ >= out_.size()) Raise(kErrMovieCompress);
    out_[length_++] = static_cast<uint8_t>(value);
  }
  void put16(int value) {
    put8(value & 0xFF);
    put8((value >> 8) & 0xFF);
  }
  int32_t reserve(int bytes) {
    int32_t at = length_;
    for (int i = 0; i < bytes; ++i) put8(0);
    return at;
  }
  void set8(int32_t at, int value) { out_[at] = static_cast<uint8_t>(value); }
  void set16(int32_t at, int value) {
    set8(at, value & 0xFF);
    set8(at + 1, (value >> 8) & 0xFF);
  }

 private:
  bool over95() const { return length_ > RoundEven(0.95 * frameBytes_); }
  const uint8_t* srcRow(int32_t y) const { return src_ + static_cast<int64_t>(y) * width_; }
  const uint8_t* prevRow(int32_t y) const { return prev_ + static_cast<int64_t>(y) * width_; }
  bool sameRow(int32_t y) const { return std::memcmp(srcRow(y), prevRow(y), width_) == 0; }
  void literalRow(int32_t y);
  void rleRow(int32_t y);
  bool deltaFlcRow(int32_t y);
  bool deltaFliRow(int32_t y);

  const uint8_t* src_;
  const uint8_t* prev_;
  int32_t width_;
  int32_t height_;
  int32_t frameBytes_;
  Buffer<uint8_t> out_;
  int32_t length_ = 0;
};

// Chunk types every decoder reads alike: GStreamer has no FLI_COPY and
// ffmpeg wants its rows padded to 4 bytes, so a frame that no delta codes
// well is a BYTE_RUN chunk, which costs a byte per row and per 127 pixels
// more than the raw rows.

// One BYTE_RUN row of literal packets only.
void FrameCoder::literalRow(int32_t y) {
  const uint8_t* row = srcRow(y);
  put8((width_ + 126) / 127);
  for (int32_t x = 0; x < width_; x += 127) {
    int32_t n = std::min(width_ - x, 127);
    put8(-n);
    for (int32_t i = 0; i < n; ++i) put8(row[x + i]);
  }
}

// One BYTE_RUN row: runs of up to 127 equal bytes, literal packets of up
// to 127 bytes, a packet count first (modulo 256: decoders go by the
// width). A row that comes out larger than its literal form is rewritten.
void FrameCoder::rleRow(int32_t y) {
  const uint8_t* row = srcRow(y);
  const int32_t width = width_;
  const int32_t rowStart = length_;
  int32_t countAt = reserve(1);
  int packets = 0;
  int32_t literalAt = 0;
  int literal = 0;  // bytes in the open literal packet
  int repeat = 0;   // extra copies of b
  uint8_t b = row[0];
  auto emitRun = [&] {
    put8(repeat + 1);
    put8(b);
    ++packets;
    repeat = 0;
  };
  auto appendLiteral = [&] {
    if (literal == 0 || literal == 127) {
      literalAt = reserve(1);
      literal = 0;
      ++packets;
    }
    put8(b);
    ++literal;
    set8(literalAt, -literal);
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
  set8(countAt, packets & 0xFF);
  if (length_ - rowStart > 1 + width + (width + 126) / 127) {
    length_ = rowStart;
    literalRow(y);
  }
}

Chunk FrameCoder::byteRun() {
  MonName name("FLCCmpsRLE_");
  length_ = 0;
  for (int32_t y = 0; y < height_; ++y) rleRow(y);
  // Pillow refuses a chunk of less than 4 data bytes (a frame of one row and
  // packet); the other decoders ignore the padding.
  while (length_ < 4) put8(0);
  return Chunk{kChunkByteRun, length_};
}

// The packets of one changed delta row: each a column skip, then a run of
// one unit or a count of literal units (bytes in DELTA_FLI, words in
// DELTA_FLC); the caller puts the units.
struct DeltaPackets {
  FrameCoder& out;
  int packets = 0;
  int32_t literalAt = -1;  // count byte of the open literal packet
  int literal = 0;
  int skip = 0;

  void Skip(int n) {
    literalAt = -1;
    skip = n;
  }
  void Run(int units) {
    out.put8(skip);
    out.put8(-units);
    ++packets;
    skip = 0;
    literalAt = -1;
  }
  void Literal() {
    if (literalAt < 0 || literal == 127) {
      out.put8(skip);
      literalAt = out.reserve(1);
      literal = 0;
      ++packets;
      skip = 0;
    }
    out.set8(literalAt, ++literal);
  }
};

// One changed row of a DELTA_FLC chunk. Every word stays inside the row:
// in a row of odd width one skip of odd length brings the words in step
// with the row end. A row whose last byte changed and that has no
// unchanged byte to take that skip cannot be coded (false): the format's
// last-byte opcode would do, but ffmpeg puts that byte at its padded row
// end and GStreamer at the next row's start.
bool FrameCoder::deltaFlcRow(int32_t y) {
  const uint8_t* cur = srcRow(y);
  const uint8_t* old = prevRow(y);
  const int32_t width = width_;
  bool inStep = width % 2 == 0;
  int32_t countAt = reserve(2);
  DeltaPackets row{*this};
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
    put8(lo);
    put8(hi);
    x += 2 * words;
  }
  set16(countAt, row.packets);
  return true;
}

bool FrameCoder::deltaFlc(Chunk& out) {
  MonName name("FLCCmpsDiff_");
  length_ = 0;
  int32_t linesAt = reserve(2);
  int lines = 0;
  int lineSkip = 0;  // pending, negative
  for (int32_t y = 0; y < height_; ++y) {
    if (sameRow(y)) {
      --lineSkip;
      continue;
    }
    ++lines;
    if (lineSkip != 0) {
      put16(lineSkip);
      lineSkip = 0;
    }
    if (!deltaFlcRow(y) || over95()) return false;
  }
  // An unchanged frame codes its first line with no packets: Pillow refuses
  // a chunk of less than 4 data bytes.
  if (lines == 0) {
    put16(0);
    lines = 1;
  }
  set16(linesAt, lines);
  out = Chunk{kChunkDeltaFlc, length_};
  return true;
}

// One changed row of a DELTA_FLI chunk; false when it needs more packets
// than its count byte holds (only rows wider than FLI's can).
bool FrameCoder::deltaFliRow(int32_t y) {
  const uint8_t* cur = srcRow(y);
  const uint8_t* old = prevRow(y);
  const int32_t width = width_;
  int32_t countAt = reserve(1);
  DeltaPackets row{*this};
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
    put8(cur[x]);
    x += run;
  }
  set8(countAt, row.packets);
  return row.packets <= 255;
}

// DELTA_FLI codes FLI frames, and FLC frames that DELTA_FLC cannot: every
// FLIC decoder takes it in both.
bool FrameCoder::deltaFli(int32_t limit, Chunk& out) {
  MonName name("FLICmpsDiff_");
  length_ = 0;
  int32_t firstAt = reserve(2);
  int32_t linesAt = reserve(2);
  int32_t first = -1, last = -1;
  int32_t endOfLast = length_;
  for (int32_t y = 0; y < height_; ++y) {
    bool same = sameRow(y);
    if (first < 0) {
      if (same) continue;
      first = y;
    }
    if (same) {
      put8(0);
    } else {
      if (!deltaFliRow(y)) return false;
      last = y;
      endOfLast = length_;
    }
    if (length_ > limit) return false;
  }
  // Unchanged rows after the last changed one are not coded. An unchanged
  // frame starts at line 0: decoders refuse a first line past the frame.
  length_ = endOfLast;
  set16(firstAt, first < 0 ? 0 : first);
  set16(linesAt, first < 0 ? 0 : last - first + 1);
  out = Chunk{kChunkDeltaFli, length_};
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

// FLC keeps the palette's 8 bits; FLI's colour chunk has 64 levels.
void PutPalette(ByteWriter& w, const Qimg& img, bool fli) {
  w.le(kPaletteChunkBytes).le<uint16_t>(fli ? kChunkColor64 : kChunkColor256);
  w.le<uint16_t>(1).u8(0).u8(0);  // one packet: no skip, 256 colours
  int shift = fli ? 2 : 0;
  for (int i = 0; i < 256; ++i)
    for (int c = 2; c >= 0; --c) w.u8(static_cast<uint8_t>(img.palette[i][c] >> shift));
}

}  // namespace

void FlcWriter::checkFrame(const Qimg& img) const {
  // Not created for writing, or ended by a failed save.
  if (!writing_) Raise(kErrMovieWrite);
  bool sizeOk = initialised_ ? img.width == header_.width && img.height == header_.height
                             : img.width >= 1 && img.width <= kMaxSide && img.height >= 1 &&
                                   img.height <= kMaxSide;
  if (!sizeOk || img.bytesPerPixel != 1 || !ImgValid(img) || !img.data) Raise(kErrImgInvalid);
  if (header_.frames == UINT16_MAX) Raise(kErrMovieWrite);  // the header counts in 16 bits
}

void FlcWriter::startFile(const Qimg& img) {
  header_.width = static_cast<uint16_t>(img.width);
  header_.height = static_cast<uint16_t>(img.height);
  fli_ = img.width == kFliWidth && img.height == kFliHeight;
  header_.type = fli_ ? kFliType : kFlcType;
  header_.speed = StoreDelay_(fps_, fli_);
  frameBytes_ = img.width * img.height;
  file_.open(base_ + (fli_ ? ".fli" : ".flc"), kModeCreate | kModeWrite);
  ByteWriter w;
  WriteFlicHeader(w, header_);
  file_.write(w.data(), static_cast<int64_t>(w.size()));
  initialised_ = true;
}

// The first frame is a BYTE_RUN chunk after the palette; later ones a
// delta from the previous frame, else BYTE_RUN. A failure while encoding is
// reported as 9004.
void FlcWriter::writeFrame(const Qimg& img) {
  header_.frames += 1;
  const bool first = header_.frames == 1;
  FrameCoder coder(img.data, previous_.data(), img.width, img.height);
  Chunk out{};
  int32_t code = CodeOf([&] {
    bool delta = framesWritten_ > 0 &&
                 (fli_ ? coder.deltaFli(kFliDeltaLimit, out)
                       : coder.deltaFlc(out) || coder.deltaFli(RoundEven(0.95 * coder.frameBytes()), out));
    if (!delta) out = coder.byteRun();
  });
  if (code != 0) Raise(kErrMovieCompress);
  const uint32_t chunkBytes = kChunkHeaderBytes + static_cast<uint32_t>(out.length);
  ByteWriter w;
  w.le(kFrameHeaderBytes + (first ? kPaletteChunkBytes : 0) + chunkBytes);
  w.le<uint16_t>(kFrameMagic).le<uint16_t>(first ? 2 : 1).zeros(8);
  if (first) PutPalette(w, img, fli_);
  w.le(chunkBytes).le(out.type);
  file_.write(w.data(), static_cast<int64_t>(w.size()));
  file_.write(coder.bytes().data(), out.length);
  if (framesWritten_ == 0) {
    previous_.resize(frameBytes_);
    previous_.label("FLCSave", "ff.previmg");
  }
  std::memcpy(previous_.data(), img.data, static_cast<size_t>(frameBytes_));
  if (first) header_.oframe2 = static_cast<uint32_t>(file_.pos());
  framesWritten_ += 1;
}

void FlcWriter::release() {
  previous_.reset();
  file_.close();
  writing_ = false;
}

void FlcWriter::create(const std::string& fileName, double& fps, int32_t) {
  MonName name("FLCCreate");
  Monitored([&] {
    FDelete(fileName);
    std::string base = fileName.substr(0, fileName.size() - FileExtension(fileName).size());
    if (base.size() + 4 >= kNameSize) Raise(kErrFileCreate);
    base_ = base;
    header_.depth = 8;
    header_.flags = 3;
    header_.oframe1 = kFlicHeaderBytes;
    header_.aspectX = 1;
    header_.aspectY = 1;
    writing_ = true;
    fps_ = fps;
  });
}

void FlcWriter::save(Qimg& img) {
  MonName name("FLCSave");
  bool started = false;
  try {
    Monitored([&] {
      checkFrame(img);
      started = true;
      if (!initialised_) startFile(img);
      writeFrame(img);
    });
  } catch (...) {
    if (started) release();
    throw;
  }
  if (ErrCode() != 0 && started) release();
}

// No ring frame (the delta from the last frame back to the first that
// looping players once used) is written: ffmpeg and GStreamer would show it
// as one more frame than the header and Pillow count.
void FlcWriter::close() {
  MonName name("FLCClose");
  try {
    Monitored([&] {
      if (!writing_ || framesWritten_ == 0) return;
      header_.size = static_cast<uint32_t>(file_.size());
      ByteWriter w;
      WriteFlicHeader(w, header_);
      file_.seek(0);
      file_.write(w.data(), static_cast<int64_t>(w.size()));
    });
  } catch (...) {
    release();
    throw;
  }
  release();
}

QMovieView FlcWriter::view() const {
  // The depth fields stay 0 while writing.
  return QMovieView{header_.width,  header_.height, 0,           0,
                    header_.frames, fps_,           framesWritten_, writing_};
}

}  // namespace kiv
