#include <algorithm>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "image/image_op.h"
#include "runtime/buffer.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// Positions in fixed point: one source row or pixel is kUnit.
constexpr int64_t kUnit = 100000;

inline void AvgBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t((a[i] + b[i]) / 2);
}

// Division of sums of bytes by one count. Multiplying by the rounded-up
// reciprocal is exact while sum * (m * count - 2^32) < 2^32, which holds
// for sums of up to `count` bytes when count <= 4096.
struct Divider {
  uint32_t count;
  uint64_t m;
  explicit Divider(uint32_t c) : count(c), m((uint64_t{1} << 32) / c + 1) {}
  uint32_t operator()(uint32_t sum) const {
    return count <= 4096 ? uint32_t((sum * m) >> 32) : sum / count;
  }
};

// Views into the working block "ImgResample: tmpbuf1": two row buffers
// and per-byte sums. Sums and counts are 32-bit, so reductions by factors
// up to 2^32 / 255 (about 16.8 million) average correctly; 16-bit sums with
// an 8-bit count would fail from 256.
struct WorkRows {
  uint8_t* rowA;
  uint8_t* rowB;
  uint32_t* sums;
};

// Bytes of one area, rounded so the sums are aligned.
inline size_t AreaBytes(size_t rowBytes) { return (rowBytes + 3) & ~size_t{3}; }

// Pass 1: rows of src averaged into H1 rows of out (W0 x H1).
void ReduceRows(const Qimg& src, Qimg& out, int32_t h1, WorkRows& work) {
  const int32_t h0 = src.height;
  const size_t rowBytes = size_t(src.width) * 3;
  const int64_t step = int64_t(h0) * kUnit / h1;
  int64_t acc = 0, pos = 0;
  int32_t written = 0;
  for (int32_t s = 0; s < h0 && written < h1; ++s) {
    const uint8_t* row = src.data + size_t(s) * rowBytes;
    uint8_t* target = out.data + size_t(written++) * rowBytes;
    acc += step;
    pos += kUnit;
    if (acc <= pos) {
      std::memcpy(target, row, rowBytes);
      continue;
    }
    for (size_t i = 0; i < rowBytes; ++i) work.sums[i] = row[i];
    uint32_t count = 1;
    do {
      if (++s < h0) {
        const uint8_t* next = src.data + size_t(s) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) work.sums[i] += next[i];
        ++count;
      }
      pos += kUnit;
    } while (pos < acc);
    const Divider divide(count);
    for (size_t i = 0; i < rowBytes; ++i) target[i] = uint8_t(divide(work.sums[i]));
  }
}

// Pass 2, reduction: W0 pixels averaged into W1.
void ReduceRow(const uint8_t* in, int32_t w0, uint8_t* out, int32_t w1) {
  const int64_t step = int64_t(w0) * kUnit / w1;
  int64_t acc = 0, pos = 0;
  int32_t next = 0;
  Divider divide(1);
  for (int32_t o = 0; o < w1; ++o) {
    const uint8_t* p = in + size_t(std::min(next, w0 - 1)) * 3;
    ++next;
    uint32_t b = p[0], g = p[1], r = p[2], count = 1;
    acc += step;
    pos += kUnit;
    if (acc >= pos) {
      do {
        if (next >= w0) break;
        p = in + size_t(next++) * 3;
        b += p[0], g += p[1], r += p[2], ++count;
        pos += kUnit;
      } while (pos < acc);
    }
    if (divide.count != count) divide = Divider(count);
    out[3 * o] = uint8_t(divide(b));
    out[3 * o + 1] = uint8_t(divide(g));
    out[3 * o + 2] = uint8_t(divide(r));
  }
}

// p0 ... pn-1 becomes p0, avg(p0, p1), p1, ..., pn-1, pn-1.
void DoubleRow(const uint8_t* in, int32_t n, uint8_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = in + size_t(i) * 3;
    const uint8_t* q = i + 1 < n ? p + 3 : p;
    std::memcpy(out + size_t(i) * 6, p, 3);
    AvgBytes(out + size_t(i) * 6 + 3, p, q, 3);
  }
}

// Fractional enlargement: the source pixels in order, with the average of
// two neighbours put in whenever the output falls behind.
void StretchRow(const uint8_t* in, int32_t n, uint8_t* out, int32_t w1, int64_t step) {
  int64_t acc = 0, pos = 0;
  int32_t i = 0, o = 0;
  for (;;) {
    const uint8_t* current = in + size_t(i) * 3;
    std::memcpy(out + size_t(o++) * 3, current, 3);
    if (o == w1) return;
    const uint8_t* previous = current;
    if (i + 1 < n) ++i;
    current = in + size_t(i) * 3;
    pos += kUnit;
    acc += step;
    if (acc < pos) {
      acc += step;
      AvgBytes(out + size_t(o++) * 3, previous, current, 3);
      if (o == w1) return;
    }
  }
}

// Pass 2, enlargement: doubling while the factor allows, then stretching.
void EnlargeRow(const uint8_t* in, int32_t w0, uint8_t* out, int32_t w1, WorkRows& work) {
  int32_t factor = w1 / w0;
  int64_t step = int64_t(w0) * kUnit / w1;
  const uint8_t* row = in;
  int32_t n = w0;
  uint8_t* buffers[2] = {work.rowA, work.rowB};
  for (int k = 0; factor > 1; factor /= 2, k ^= 1) {
    DoubleRow(row, n, buffers[k]);
    row = buffers[k];
    n *= 2;
    step = int64_t(n) * 3 * kUnit / (int64_t(w1) * 3);
  }
  if (step == kUnit) {
    std::memcpy(out, row, size_t(w1) * 3);
    return;
  }
  StretchRow(row, n, out, w1, step);
}

// Rows of the destination buffer, read and written in one direction:
// upward passes run from the buffer's last row to its first.
struct RowCursor {
  uint8_t* base;
  size_t rowBytes;
  int32_t rows;
  uint8_t* At(int32_t r) const { return base + size_t(r) * rowBytes; }
};

// Pass 3 doubling: reads the h-row image starting at `first` in direction
// d (+1 down, -1 up), writes 2h rows from the buffer's end in that
// direction. Returns the first row of the doubled image.
int32_t DoubleRows(const RowCursor& buf, int32_t first, int32_t h, int d) {
  const size_t n = buf.rowBytes;
  if (d < 0) {
    // Image in rows first .. first + h - 1, read bottom-up, written from
    // the last buffer row upwards.
    int32_t out = buf.rows - 1;
    for (int32_t i = first + h - 1; i >= first; --i) {
      const uint8_t* c = buf.At(i);
      const uint8_t* next = i > first ? buf.At(i - 1) : c;
      std::memmove(buf.At(out), c, n);
      AvgBytes(buf.At(out - 1), c, next, n);
      out -= 2;
    }
    return out + 1;
  }
  int32_t out = 0;
  for (int32_t i = first; i < first + h; ++i) {
    const uint8_t* c = buf.At(i);
    const uint8_t* next = i + 1 < first + h ? buf.At(i + 1) : c;
    std::memmove(buf.At(out), c, n);
    AvgBytes(buf.At(out + 1), c, next, n);
    out += 2;
  }
  return 0;
}

// Pass 3 final stretch of the h-row image at `first` to all buffer rows,
// as put(out, current, next, isAverage) calls in writing order.
template <class Put>
void ForEachStretchRow(int32_t first, int32_t h, int32_t rows, int d, int64_t step, Put&& put) {
  const int32_t last = first + h - 1;
  int32_t read = d < 0 ? last : first;
  int32_t out = d < 0 ? rows - 1 : 0;
  auto inside = [rows](int32_t r) { return r >= 0 && r < rows; };
  int64_t acc = 0, pos = 0;
  while (inside(out)) {
    const int32_t next = d < 0 ? std::max(read - 1, first) : std::min(read + 1, last);
    put(out, read, next, false);
    out += d;
    pos += kUnit;
    acc += step;
    if (acc < pos) {
      if (inside(out)) put(out, read, next, true);
      out += d;
      acc += step;
    }
    read = next;
  }
}

// Near the end of some stretches (464 -> 465 rows, for one) an average is
// written over a row that is still to be read. Returns whether any row is
// read after being overwritten.
bool StretchOverwritesUnread(int32_t first, int32_t h, int32_t rows, int d, int64_t step) {
  std::vector<uint8_t> changed(size_t(rows), 0);
  bool overwrites = false;
  ForEachStretchRow(first, h, rows, d, step, [&](int32_t out, int32_t c, int32_t n, bool avg) {
    if (changed[size_t(c)] || (avg && changed[size_t(n)])) overwrites = true;
    if (avg || out != c) changed[size_t(out)] = 1;
  });
  return overwrites;
}

void StretchRows(const RowCursor& buf, int32_t first, int32_t h, int d, int64_t step) {
  const size_t n = buf.rowBytes;
  // Where rows would be overwritten before they are read, they are read
  // from a copy of the image instead.
  Buffer<uint8_t> saved;
  if (StretchOverwritesUnread(first, h, buf.rows, d, step)) {
    saved.resize(int64_t(h) * int64_t(n));
    saved.label("ImgResample", "tmpbuf2");
    std::memcpy(saved.data(), buf.At(first), size_t(h) * n);
  }
  const uint8_t* copy = saved.data();
  auto row = [&](int32_t r) -> const uint8_t* { return copy ? copy + size_t(r - first) * n : buf.At(r); };
  ForEachStretchRow(first, h, buf.rows, d, step, [&](int32_t out, int32_t c, int32_t next, bool avg) {
    if (avg)
      AvgBytes(buf.At(out), row(c), row(next), n);
    else
      std::memmove(buf.At(out), row(c), n);
  });
}

void EnlargeRows(Qimg& dst, int32_t h0, int32_t h1) {
  RowCursor buf{dst.data, size_t(dst.width) * 3, h1};
  int32_t factor = h1 / h0;
  int32_t h = h0, first = 0;
  int d = -1;
  for (; factor > 1; factor /= 2, h *= 2, d = -d) first = DoubleRows(buf, first, h, d);
  const int64_t step = int64_t(h) * kUnit / h1;
  if (step < kUnit) StretchRows(buf, first, h, d, step);
}

void Resample_(const ImgOpCtx& ctx, int32_t w1, int32_t h1) {
  const Qimg& src = *ctx.src;
  Qimg& dst = *ctx.dst;
  const int32_t w0 = src.width, h0 = src.height;
  const size_t r0 = size_t(w0) * 3, r1 = size_t(w1) * 3;
  const size_t area = AreaBytes(std::max(r0, r1));
  Buffer<uint8_t> workBlock(int64_t(area) * 6);
  workBlock.label("ImgResample", "tmpbuf1");
  uint8_t* block = workBlock.data();
  WorkRows work{block, block + area, reinterpret_cast<uint32_t*>(block + 2 * area)};

  const Qimg* rows = &src;
  Qimg reduced{};
  if (h1 < h0) {
    ImgAlloc(reduced, w0, h1, 24);
    ImgName(reduced, "ImgResample", "ih3");
    ReduceRows(src, reduced, h1, work);
    rows = &reduced;
  }
  for (int32_t y = 0; y < rows->height; ++y) {
    const uint8_t* in = rows->data + size_t(y) * r0;
    uint8_t* out = dst.data + size_t(y) * r1;
    if (w1 == w0)
      std::memcpy(out, in, r0);
    else if (w1 < w0)
      ReduceRow(in, w0, out, w1);
    else
      EnlargeRow(in, w0, out, w1, work);
  }
  if (h1 > h0) EnlargeRows(dst, h0, h1);
}

}  // namespace

void ImgResample(Qimg& src, Qimg& dst, int32_t width, int32_t height) {
  MonName name("ImgResample");
  Monitored([&] {
    if (width < 1 || height < 1) Raise(kErrImageOp);
    ImgOpInfo info;
    ImgInfo(info, kOpResample);
    ImgOpCtx ctx;
    ImgInitEx(info, ctx, &src, &dst, width, height);
    Resample_(ctx, width, height);
    ImgSetSize(*ctx.dst, width, height, 24);
    ImgDone(ctx);
  });
}

}  // namespace kiv
