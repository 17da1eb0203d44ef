/*
 * Turns a HAV strip stream back into pixel bytes, one variable-length token at a time. Both public
 * decoders go through Decode, which checks the geometry, limits the output to the strip's R * rows
 * bytes and runs the BEST or FAST token loop. The loops take bits from a HAVBitReader and hand
 * literals, runs, copies and skips to Output, whose position also tells them whether the strip is
 * full. A loop returns at an end token, accepted only when it is. HAVUnpredict is a separate pass
 * that neither decoder calls.
 */
#include "formats/hav/hav_decode.h"

#include <cstring>

#include "formats/hav/hav_bits.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// The destination of a stream; every write is checked against its end.
class Output {
 public:
  explicit Output(std::span<uint8_t> bytes)
      : data_(bytes.data()), end_(static_cast<int64_t>(bytes.size())) {}

  bool Done() const { return pos_ == end_; }
  int64_t Pos() const { return pos_; }

  void Literal(uint32_t byte) {
    Need(1);
    data_[pos_++] = static_cast<uint8_t>(byte);
  }

  void Run(const uint8_t* pixel, int32_t bpp, int32_t count) {
    Need(int64_t{count} * bpp);
    for (int32_t i = 0; i < count; ++i, pos_ += bpp) std::memcpy(data_ + pos_, pixel, bpp);
  }

  void Skip(int64_t count) {
    Need(count);
    pos_ += count;
  }

  // Copies byte by byte in increasing order: an overlapping copy repeats
  // the bytes it has just written, as the compressors expect.
  void Copy(int64_t back, int64_t count) {
    // A distance beyond pos_ would read from before the strip, so a row copy within the first row
    // raises. Zero and negative distances can come from BEST in narrow strips: with R = 10,
    // back[12] - 20 is -10.
    if (back <= 0 || back > pos_) Raise(kErrMovieDecompress);
    Need(count);
    uint8_t* to = data_ + pos_;
    const uint8_t* from = to - back;
    // memcpy needs separate ranges. With back 1 and count 5 they overlap, and the loop repeats the
    // last byte five times.
    if (back >= count) {
      std::memcpy(to, from, static_cast<size_t>(count));
    } else {
      for (int64_t i = 0; i < count; ++i) to[i] = from[i];
    }
    pos_ += count;
  }

 private:
  void Need(int64_t count) const {
    if (count > end_ - pos_) Raise(kErrMovieDecompress);
  }

  uint8_t* data_;
  int64_t end_;
  int64_t pos_ = 0;
};

struct Pixel {
  uint8_t bytes[3];
};

Pixel ReadPixel(HAVBitReader& in, int32_t bpp) {
  Pixel p{};
  if (bpp == 2) {
    uint32_t w = in.Read(16);
    p.bytes[0] = static_cast<uint8_t>(w), p.bytes[1] = static_cast<uint8_t>(w >> 8);
  } else {
    p.bytes[0] = static_cast<uint8_t>(in.Read(8));
    if (bpp == 3) {
      uint32_t w = in.Read(16);
      p.bytes[1] = static_cast<uint8_t>(w), p.bytes[2] = static_cast<uint8_t>(w >> 8);
    }
  }
  return p;
}

void CheckGeometry(int32_t width, int32_t bpp, int32_t rows) {
  if (width < 1 || rows < 1 || bpp < 1 || bpp > 3) Raise(kErrMovieDecompress);
}

void LongFrameCopy(HAVBitReader& in, Output& out, uint32_t low) {
  uint32_t count = in.ReadCount();
  // Continues where the short frame copies stop at 65 bytes: count 2 with low 0 skips 66.
  out.Skip(64 * (int64_t{count} - 2) + low + 66);
}

void DecodeBest_(HAVBitReader& in, Output& out, int64_t R, int32_t bpp) {
  int64_t back[24];
  // Entries 0 to 11 reach 1 to 64 bytes left of the current column, 0 to 11 rows up; entries 12 to
  // 23 reach 0 to 63 bytes right of it, 1 to 12 rows up.
  for (int32_t k = 0; k < 24; ++k) back[k] = k < 12 ? 64 + k * R : (k - 11) * R;
  struct Copy {
    int64_t pos;
    uint32_t length;
  } ring[1024];
  int32_t next = 0, recorded = 0;
  for (;;) {
    // Twelve bits are enough to tell all tokens apart, but literals and runs own just the top 2 or
    // 4 of them, so these two skip fewer bits.
    const uint32_t code = in.Peek(12);
    if (code >= 3072) {
      in.Skip(2);
      out.Literal(in.Read(8));
      continue;
    }
    if (code < 256) {
      in.Skip(4);
      Pixel p = ReadPixel(in, bpp);
      out.Run(p.bytes, bpp, static_cast<int32_t>(in.ReadCount()));
      continue;
    }
    in.Skip(12);
    if (code < 384) {
      out.Copy(R, code - 254);
    } else if (code < 448) {
      out.Skip(code - 382);
    } else if (code < 512) {
      // The end token shares its codes with the long frame copy and has no count after it, so this
      // test must come before the count is read.
      if (out.Done()) return;
      LongFrameCopy(in, out, code - 448);
    } else if (code < 1536) {
      const int32_t slot = static_cast<int32_t>(code - 512);
      // The ring starts uninitialised; this keeps slots not yet filled from being used.
      if (slot >= recorded) Raise(kErrMovieDecompress);
      out.Copy(out.Pos() - ring[slot].pos, ring[slot].length);
    } else {
      const uint32_t d = code - 1536;
      const uint32_t length = in.ReadCount();
      // Positions are absolute, so a later repeat works out its distance from wherever the output
      // then stands. Repeats themselves are not recorded.
      ring[next] = {out.Pos(), length};
      next = (next + 1) % 1024;
      if (recorded < 1024) ++recorded;
      // With R = 960 and d = 130, the distance is back[2] - 2 = 1984 - 2 = 1982 bytes.
      out.Copy(back[d / 64] - d % 64, length);
    }
  }
}

void DecodeFast_(HAVBitReader& in, Output& out, int64_t R, int32_t bpp) {
  for (;;) {
    const uint32_t prefix = in.Peek(4);
    if (prefix >= 8) {  // 1: literal
      in.Skip(1);
      out.Literal(in.Read(8));
    } else if (prefix < 4) {  // 00: run
      in.Skip(2);
      Pixel p = ReadPixel(in, bpp);
      out.Run(p.bytes, bpp, static_cast<int32_t>(in.ReadCount()));
    } else if (prefix < 6) {  // 010: row copy
      in.Skip(3);
      out.Copy(R, in.Read(6) + 2);
    } else if (prefix == 6) {  // 0110: short frame copy
      in.Skip(4);
      out.Skip(in.Read(6) + 2);
    } else {  // 0111: long frame copy, or the end when the output is complete
      in.Skip(4);
      const uint32_t low = in.Read(6);
      if (low == 0 && out.Done()) return;
      LongFrameCopy(in, out, low);
    }
  }
}

template <class Decoder>
void Decode(const char* context, Decoder decoder, std::span<const uint8_t> stream,
            std::span<uint8_t> destination, int32_t width, int32_t bpp, int32_t rows) {
  MonName name(context);
  Monitored([&] {
    CheckGeometry(width, bpp, rows);
    const int64_t R = int64_t{width} * bpp;
    if (static_cast<uint64_t>(R * rows) > destination.size()) Raise(kErrMovieDecompress);
    HAVBitReader in(stream);
    Output out(destination.first(static_cast<size_t>(R * rows)));
    decoder(in, out, R, bpp);
  });
}

}  // namespace

void HAVDecode(std::span<const uint8_t> stream, std::span<uint8_t> destination, int32_t width,
               int32_t bytesPerPixel, int32_t rows) {
  Decode("HAVDecode", DecodeBest_, stream, destination, width, bytesPerPixel, rows);
}

void HAVDecodeFast(std::span<const uint8_t> stream, std::span<uint8_t> destination, int32_t width,
                   int32_t bytesPerPixel, int32_t rows) {
  Decode("HAVDecodeFast", DecodeFast_, stream, destination, width, bytesPerPixel, rows);
}

void HAVUnpredict(int32_t pixels, uint8_t* destination, const uint8_t* source) {
  uint8_t b = 0, g = 0, r = 0;
  for (int32_t i = 0; i < pixels; ++i, source += 3, destination += 3) {
    // The sums start at zero in each call and wrap at 256: 250 followed by 10 gives 250, then 4.
    // Reading all three source bytes before writing is what permits work in place.
    b = static_cast<uint8_t>(b + source[0]);
    g = static_cast<uint8_t>(g + source[1]);
    r = static_cast<uint8_t>(r + source[2]);
    destination[0] = b, destination[1] = g, destination[2] = r;
  }
}

}  // namespace kiv
