#include "formats/png/png_rows.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "image/sample16.h"
#include "runtime/byte_reader.h"

namespace kiv {
namespace {

constexpr uint32_t ChunkType(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}
constexpr uint32_t kIdat = ChunkType("IDAT");
constexpr uint32_t kIend = ChunkType("IEND");
// PNG caps chunk lengths at 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

// A chunk that may be passed over: its name is letters and its first one
// is lower case. libpng refuses the others here (a critical chunk after the
// image data, a name that is not a name).
bool Ancillary(std::span<const uint8_t> name) {
  auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return letter(name[0]) && letter(name[1]) && letter(name[2]) && letter(name[3]) &&
         (name[0] & 0x20) != 0;
}

// Walks the chunks, checking each CRC, and gathers the IDAT data at the
// front of the buffer (behind what is still to be read). Returns the size
// of the gathered data, 0 when the chunks are not plain: a bad CRC, IDAT
// chunks apart, a critical chunk other than IDAT and IEND, no IEND.
size_t GatherImageData(uint8_t* base, size_t size) {
  ByteReader r({base, size}, kErrImgCorrupted, "PNG");
  size_t gathered = 0;
  bool idatDone = false;
  while (r.left() >= 12) {
    uint32_t length = r.be<uint32_t>();
    if (length > kMaxChunkLength || length > r.left() - 8) return 0;
    std::span<const uint8_t> named = r.take(size_t{length} + 4);  // type and data
    uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, named.data(), named.size()));
    if (crc != r.be<uint32_t>()) return 0;
    ByteReader chunk(named, kErrImgCorrupted, "PNG");
    uint32_t type = chunk.be<uint32_t>();
    if (type == kIend) return gathered;
    if (type == kIdat) {
      if (idatDone) return 0;
      std::memmove(base + gathered, named.data() + 4, length);
      gathered += length;
    } else {
      if (!Ancillary(named.first(4))) return 0;
      idatDone = gathered > 0;
    }
  }
  return 0;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The zlib stream must fill the rows exactly and end with the data.
bool Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  size_t used = 0, made = 0;
  libdeflate_result r =
      libdeflate_zlib_decompress_ex(d.get(), in, inSize, out, outSize, &used, &made);
  return r == LIBDEFLATE_SUCCESS && used == inSize && made == outSize;
}

inline uint8_t Paeth(int a, int b, int c) {
  int pa = b > c ? b - c : c - b;
  int pb = a > c ? a - c : c - a;
  int pc = a + b - 2 * c;
  if (pc < 0) pc = -pc;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

inline uint32_t Word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void PutWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// 8-bit samples of N channels to Qimg pixels: colour reversed to blue,
// green, red; grey as it is; alpha left out. Colour goes through 32-bit
// words (bytes low first): byte by byte, each pixel would cost partial
// register writes.
template <int Channels>
void PackRow(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t x = 0;
  if constexpr (Channels == 1) {
    return static_cast<void>(std::memcpy(out, in, width));
  } else if constexpr (Channels == 3) {
    for (; x + 4 <= width; x += 4, in += 12, out += 12) {
      uint32_t a = Word(in), b = Word(in + 4), c = Word(in + 8);  // RGBR GBRG BRGB
      PutWord(out, (a >> 16 & 0xFF) | (a & 0xFF00) | (a & 0xFF) << 16 | (b >> 8 & 0xFF) << 24);
      PutWord(out + 4, (b & 0xFF) | (a >> 24) << 8 | (c & 0xFF) << 16 | (b >> 24) << 24);
      PutWord(out + 8, (b >> 16 & 0xFF) | (c >> 24) << 8 | (c & 0xFF0000) | (c >> 8 & 0xFF) << 24);
    }
  } else if constexpr (Channels == 4) {
    // A pixel a word: its store spills one byte into the next pixel, which
    // overwrites it (measured faster here than whole words).
    for (; x + 1 < width; ++x, in += 4, out += 3) PutWord(out, __builtin_bswap32(Word(in)) >> 8);
  }
  constexpr int kOut = Channels >= 3 ? 3 : 1;
  for (; x < width; ++x, in += Channels, out += kOut)
    for (int k = 0; k < kOut; ++k) out[k] = in[kOut - 1 - k];
}

#if defined(__SSE2__)
// Average and Paeth take a pixel's prediction from its left neighbour, so
// pixels go one after another; the bytes of a pixel (3 to 8) go together in
// 16-bit lanes, as libpng's and ffmpeg's SIMD filters do.
// Whole-width loads only: a load wider than the stores that filled its
// bytes would stall on store forwarding.
template <int Bytes>
uint64_t LoadBytes(const uint8_t* p) {
  if constexpr (Bytes == 3) return LoadBytes<2>(p) | LoadBytes<1>(p + 2) << 16;
  if constexpr (Bytes == 6) return LoadBytes<4>(p) | LoadBytes<2>(p + 4) << 32;
  if constexpr (Bytes == 1 || Bytes == 2 || Bytes == 4 || Bytes == 8) {
    using Word = std::conditional_t<
        Bytes == 1, uint8_t,
        std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>>;
    Word w;
    std::memcpy(&w, p, Bytes);
    return w;
  }
}

template <int Bpp>
__m128i LoadPixel(const uint8_t* p) {
  uint64_t v = LoadBytes<Bpp>(p);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <int Bpp>
void StorePixel(uint8_t* p, __m128i lanes) {
  uint64_t v = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(p, &v, Bpp);
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The source pixel as the output orders it: with Swap, a 3-byte pixel's
// first and last bytes trade places (red, green, blue to blue, green, red).
template <int Bpp, bool Swap>
__m128i LoadSource(const uint8_t* p) {
  __m128i x = LoadPixel<Bpp>(p);
  if constexpr (Swap) x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 0, 1, 2));
  return x;
}

template <int Bpp, bool Swap>
void AverageLanes(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i + Bpp <= length; i += Bpp) {
    __m128i b = LoadPixel<Bpp>(prior + i), x = LoadSource<Bpp, Swap>(src + i);
    a = _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
    StorePixel<Bpp>(dst + i, a);
  }
}

template <int Bpp, bool Swap>
void PaethLanes(uint8_t* dst, const uint8_t* src, const uint8_t* prior, size_t length) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (size_t i = 0; i + Bpp <= length; i += Bpp) {
    __m128i b = LoadPixel<Bpp>(prior + i), x = LoadSource<Bpp, Swap>(src + i);
    __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    __m128i guess = Select(_mm_cmpeq_epi16(pa, least), a,
                           Select(_mm_cmpeq_epi16(pb, least), b, c));
    a = _mm_and_si128(_mm_add_epi16(x, guess), low);
    c = b;
    StorePixel<Bpp>(dst + i, a);
  }
}
#endif

// Un-filters one row from src into dst (the same row, or the picture's
// row: predictions come from dst's bytes and prior, the row above in dst's
// order, zeros above the first). With Swap, 3-byte pixels come out
// reversed: the filters treat each byte of a pixel alike, so reversing
// before or after un-filtering gives the same bytes. A fixed pixel size
// lets the compiler keep a pixel's bytes in registers.
template <int Bpp, bool Swap = false>
void UnfilterFixed(int filter, uint8_t* dst, const uint8_t* src, const uint8_t* prior,
                   size_t length) {
  static_assert(!Swap || Bpp == 3);
#if defined(__SSE2__)
  if constexpr (Bpp >= 3) {
    if (filter == 3) return AverageLanes<Bpp, Swap>(dst, src, prior, length);
    if (filter == 4) return PaethLanes<Bpp, Swap>(dst, src, prior, length);
  }
#endif
  // Byte k of the pixel at i in the source, as dst orders it. The left
  // pixel stays in registers: reading it back from dst would wait on the
  // store just made.
  auto in = [src](size_t i, int k) -> int { return src[i + (Swap ? Bpp - 1 - k : k)]; };
  uint8_t left[Bpp] = {};
  switch (filter) {
    case 0:
      if constexpr (Swap) return PackRow<3>(src, dst, static_cast<uint32_t>(length / 3));
      if (dst != src) std::memcpy(dst, src, length);
      return;
    case 1:
      for (size_t i = 0; i < length; i += Bpp)
#pragma GCC unroll 8
        for (int k = 0; k < Bpp; ++k)
          dst[i + k] = left[k] = static_cast<uint8_t>(in(i, k) + left[k]);
      return;
    case 2:
      if constexpr (!Swap) {
        for (size_t i = 0; i < length; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
        return;
      }
      for (size_t i = 0; i < length; i += Bpp)
#pragma GCC unroll 8
        for (int k = 0; k < Bpp; ++k) dst[i + k] = static_cast<uint8_t>(in(i, k) + prior[i + k]);
      return;
    case 3:
      for (size_t i = 0; i < length; i += Bpp)
#pragma GCC unroll 8
        for (int k = 0; k < Bpp; ++k)
          dst[i + k] = left[k] = static_cast<uint8_t>(in(i, k) + ((left[k] + prior[i + k]) >> 1));
      return;
    case 4: {
      uint8_t upLeft[Bpp] = {};
      for (size_t i = 0; i < length; i += Bpp)
#pragma GCC unroll 8
        for (int k = 0; k < Bpp; ++k) {
          uint8_t up = prior[i + k];
          dst[i + k] = left[k] = static_cast<uint8_t>(in(i, k) + Paeth(left[k], up, upLeft[k]));
          upLeft[k] = up;
        }
      return;
    }
  }
}

// The row un-filter for a pixel size (1, 2, 3 and 4 bytes of 8-bit
// samples, 6 and 8 of 16-bit); null for any other.
using Unfilter = void (*)(int, uint8_t*, const uint8_t*, const uint8_t*, size_t);
Unfilter UnfilterFor(int bpp, bool swap) {
  if (swap) return bpp == 3 ? UnfilterFixed<3, true> : nullptr;
  static constexpr Unfilter kUnfilters[9] = {nullptr,          UnfilterFixed<1>, UnfilterFixed<2>,
                                             UnfilterFixed<3>, UnfilterFixed<4>, nullptr,
                                             UnfilterFixed<6>, nullptr,          UnfilterFixed<8>};
  return bpp >= 1 && bpp <= 8 ? kUnfilters[bpp] : nullptr;
}

int32_t Channels(int32_t colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Un-filters the inflated rows (each behind its filter byte) and lays them
// out as Qimg rows. 8-bit grey, palette and colour rows are un-filtered
// straight into the picture (colour reversed on the way). The others are
// un-filtered in place, then laid out (laying out each row just after its
// un-filtering measured no faster): 16-bit rows narrowed straight into the
// picture for grey, else through one row of scratch. False for an unknown
// filter or no memory.
bool UnfilterAndPack(uint8_t* data, size_t rowBytes, const PngLayout& layout, uint8_t* out) {
  int channels = Channels(layout.colourType), bytes = layout.depth / 8;
  bool direct = bytes == 1 && (channels == 1 || channels == 3);
  Unfilter unfilter = UnfilterFor(channels * bytes, direct && channels == 3);
  size_t outRow = size_t{layout.width} * PngOutputBytes(layout);
  size_t samples = size_t{layout.width} * channels;
  using Packer = void (*)(const uint8_t*, uint8_t*, uint32_t);
  static constexpr Packer kPackers[5] = {nullptr, PackRow<1>, PackRow<2>, PackRow<3>, PackRow<4>};
  std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[rowBytes]()), narrow;
  if (bytes == 2 && channels > 1) narrow.reset(new (std::nothrow) uint8_t[samples]);
  if (!unfilter || !zeros || (bytes == 2 && channels > 1 && !narrow)) return false;
  const uint8_t* prior = zeros.get();
  for (uint32_t y = 0; y < layout.height; ++y, out += outRow) {
    uint8_t* line = data + (rowBytes + 1) * y;
    if (line[0] > 4) return false;
    if (direct) {
      unfilter(line[0], out, line + 1, prior, rowBytes);
      prior = out;
      continue;
    }
    unfilter(line[0], line + 1, line + 1, prior, rowBytes);
    prior = line + 1;
  }
  if (direct) return true;
  out -= outRow * layout.height;
  for (uint32_t y = 0; y < layout.height; ++y, out += outRow) {
    const uint8_t* row = data + (rowBytes + 1) * y + 1;
    if (bytes == 1) {
      kPackers[channels](row, out, layout.width);
    } else if (channels == 1) {
      NarrowSamples(row, out, samples);
    } else {
      NarrowSamples(row, narrow.get(), samples);
      kPackers[channels](narrow.get(), out, layout.width);
    }
  }
  return true;
}

}  // namespace

int32_t PngOutputBytes(const PngLayout& layout) {
  return Channels(layout.colourType) >= 3 ? 3 : 1;
}

bool PngRowsTakes(const PngLayout& layout, bool interlaced) {
  bool depthOk = layout.depth == 8 || (layout.depth == 16 && layout.colourType != 3);
  bool typeOk = layout.colourType == 0 || layout.colourType == 2 || layout.colourType == 3 ||
                layout.colourType == 4 || layout.colourType == 6;
  return !interlaced && depthOk && typeOk && layout.width > 0 && layout.height > 0;
}

bool PngRowsDecode(uint8_t* chunks, size_t size, const PngLayout& layout, uint8_t* out) {
  if (!PngRowsTakes(layout, false)) return false;
  int bpp = Channels(layout.colourType) * layout.depth / 8;
  size_t rowBytes = size_t{layout.width} * bpp;
  size_t gathered = GatherImageData(chunks, size);
  if (gathered == 0) return false;
  size_t rowsSize = 0;
  if (__builtin_mul_overflow(rowBytes + 1, size_t{layout.height}, &rowsSize)) return false;
  // Not cleared: the inflater fills every byte or the rows are dropped.
  // Without the memory, libpng's row at a time remains.
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[rowsSize]);
  if (!rows || !Inflate(chunks, gathered, rows.get(), rowsSize)) return false;
  return UnfilterAndPack(rows.get(), rowBytes, layout, out);
}

}  // namespace kiv
