/*
 * Decodes non-interlaced PNG pictures of 8 or 16 bits a sample straight from their chunks.
 * PngRowsDecode gathers the compressed data at the front of the chunk buffer, inflates it in one
 * call, undoes the row filters in place and packs the samples into 8-bit grey, index or
 * blue-green-red pixels. Each step reports trouble by returning false or 0 instead of raising, and
 * the output is written only after all the checks have passed.
 */
#include "formats/readers/png_rows.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "image/sample16.h"

namespace kiv {
namespace {

// Packs the name with its first letter highest, the order Be32 reads, so "IDAT" is 0x49444154 and
// types compare as plain numbers.
constexpr uint32_t ChunkType(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}
constexpr uint32_t kIdat = ChunkType("IDAT");
constexpr uint32_t kIend = ChunkType("IEND");
// PNG caps chunk lengths at 2^31 - 1.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks, checking each CRC, and gathers the IDAT data at the
// front of the buffer. Returns the size of the gathered data, 0 when the
// chunks are not plain: a bad CRC, IDAT chunks apart, no IEND.
size_t GatherImageData(std::vector<uint8_t>& chunks) {
  uint8_t* base = chunks.data();
  // The walk starts at a chunk's length field, so the buffer must not include the file signature.
  size_t size = chunks.size(), at = 0, gathered = 0;
  bool idatDone = false;
  while (size - at >= 12) {
    uint32_t length = Be32(base + at), type = Be32(base + at + 4);
    // Twelve bytes are the length, type and CRC around the data. Subtracting from what is left
    // avoids overflow and keeps at within size; the cap also keeps length + 4 below from wrapping.
    if (length > kMaxChunkLength || length > size - at - 12) return 0;
    uint8_t* data = base + at + 8;
    uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, base + at + 4, length + 4));
    if (crc != Be32(data + length)) return 0;
    if (type == kIend) return gathered;
    if (type == kIdat) {
      if (idatDone) return 0;
      // The gathered data always ends before the chunk being read, so moving it forward never
      // touches unread chunks. Source and target may overlap, hence memmove.
      std::memmove(base + gathered, data, length);
      gathered += length;
    } else {
      // Another chunk after image data closes the run, and a later IDAT is then refused. An empty
      // IDAT gathers nothing and so does not count as a start.
      idatDone = gathered > 0;
    }
    at += size_t{length} + 12;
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
  // Because made is passed in, libdeflate reports success even for output that is too short;
  // comparing the sizes catches that and also bytes left after the stream.
  return r == LIBDEFLATE_SUCCESS && used == inSize && made == outSize;
}

// Picks the neighbour nearest to a + b - c, with a the left byte, b the one above and c above
// left; ties go to a, then b. For 10, 20, 12 the estimate is 18, the distances are 8, 2 and 6, and
// b wins.
inline uint8_t Paeth(int a, int b, int c) {
  int pa = b > c ? b - c : c - b;
  int pb = a > c ? a - c : c - a;
  int pc = a + b - 2 * c;
  if (pc < 0) pc = -pc;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// A fixed pixel size lets the compiler keep a pixel's bytes in registers.
template <int Bpp>
void UnfilterFixed(int filter, uint8_t* row, const uint8_t* prior, size_t length) {
  // Sums wrap at 256 as the filters require. Bytes go left to right because row[i - Bpp] must
  // already be restored. Only filter 1 may come with a null prior.
  switch (filter) {
    case 1:
      for (size_t i = Bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Bpp]);
      break;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < Bpp && i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
      for (size_t i = Bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - Bpp] + prior[i]) >> 1));
      break;
    case 4:
      // The first pixel has no left neighbours, and with a and c zero Paeth yields the byte above.
      for (size_t i = 0; i < Bpp && i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      for (size_t i = Bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - Bpp], prior[i], prior[i - Bpp]));
      break;
  }
}

// Un-filters every row of the inflated data in place (each row behind its
// filter byte); false for an unknown filter.
bool UnfilterAll(uint8_t* data, size_t rowBytes, uint32_t height, int bpp) {
  const uint8_t* prior = nullptr;
  // Rows go top down, since each one needs the restored row above it, not the filtered one.
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* line = data + (rowBytes + 1) * y;
    if (!PngUnfilterRow(line[0], line + 1, prior, rowBytes, bpp)) return false;
    prior = line + 1;
  }
  return true;
}

// Samples of N channels of Bytes bytes each to Qimg pixels: colour reversed
// to blue, green, red; grey as it is; alpha left out.
template <int Channels, int Bytes>
void PackRow(const uint8_t* in, uint8_t* out, uint32_t width) {
  constexpr int kOut = Channels >= 3 ? 3 : 1;
  for (uint32_t x = 0; x < width; ++x, in += Channels * Bytes, out += kOut)
    for (int k = 0; k < kOut; ++k) {
      // For colour, k = 0 reads the third channel, blue, and k = 2 the first, red. Wide samples
      // are stored high byte first.
      const uint8_t* s = in + (kOut - 1 - k) * Bytes;
      out[k] = Bytes == 1 ? s[0] : Sample16To8(uint32_t{s[0]} << 8 | s[1]);
    }
}

template <int Channels, int Bytes>
void PackAll(const uint8_t* data, size_t rowBytes, const PngLayout& layout, uint8_t* out) {
  // Output rows follow each other without padding: 5 colour pixels take 15 bytes.
  size_t outRow = size_t{layout.width} * (Channels >= 3 ? 3 : 1);
  for (uint32_t y = 0; y < layout.height; ++y)
    PackRow<Channels, Bytes>(data + (rowBytes + 1) * y + 1, out + outRow * y, layout.width);
}

// Grey (0) and palette indices (3) both fall to the default of one channel.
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

void Pack(const uint8_t* data, size_t rowBytes, const PngLayout& layout, uint8_t* out) {
  bool wide = layout.depth == 16;
  switch (Channels(layout.colourType)) {
    case 1:
      return wide ? PackAll<1, 2>(data, rowBytes, layout, out)
                  : PackAll<1, 1>(data, rowBytes, layout, out);
    case 2:
      return wide ? PackAll<2, 2>(data, rowBytes, layout, out)
                  : PackAll<2, 1>(data, rowBytes, layout, out);
    case 3:
      return wide ? PackAll<3, 2>(data, rowBytes, layout, out)
                  : PackAll<3, 1>(data, rowBytes, layout, out);
    default:
      return wide ? PackAll<4, 2>(data, rowBytes, layout, out)
                  : PackAll<4, 1>(data, rowBytes, layout, out);
  }
}

}  // namespace

// The buffer given to PngRowsDecode needs this many bytes for each pixel of width times height.
int32_t PngOutputBytes(const PngLayout& layout) {
  return Channels(layout.colourType) >= 3 ? 3 : 1;
}

bool PngRowsTakes(const PngLayout& layout, bool interlaced) {
  // Below 8 bits several pixels share a byte, and the byte count per pixel in PngRowsDecode would
  // come to 0 for one channel. PNG has no 16-bit palette indices.
  bool depthOk = layout.depth == 8 || (layout.depth == 16 && layout.colourType != 3);
  bool typeOk = layout.colourType == 0 || layout.colourType == 2 || layout.colourType == 3 ||
                layout.colourType == 4 || layout.colourType == 6;
  return !interlaced && depthOk && typeOk && layout.width > 0 && layout.height > 0;
}

bool PngUnfilterRow(int filter, uint8_t* row, const uint8_t* prior, size_t length, int bpp) {
  if (filter < 0 || filter > 4) return false;
  if (filter == 0) return true;
  // Above the first row every byte is zero: Up adds nothing and Paeth
  // always picks the left byte.
  if (!prior) {
    if (filter == 2) return true;
    if (filter == 4) filter = 1;
    if (filter == 3) {
      // With nothing above, the average is half the left byte, and the first pixel stays as
      // stored.
      for (size_t i = bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (row[i - bpp] >> 1));
      return true;
    }
  }
  // These are the sizes that one to four channels of one or two bytes can give; 5 and 7 cannot
  // occur.
  switch (bpp) {
    case 1:
      UnfilterFixed<1>(filter, row, prior, length);
      break;
    case 2:
      UnfilterFixed<2>(filter, row, prior, length);
      break;
    case 3:
      UnfilterFixed<3>(filter, row, prior, length);
      break;
    case 4:
      UnfilterFixed<4>(filter, row, prior, length);
      break;
    case 6:
      UnfilterFixed<6>(filter, row, prior, length);
      break;
    case 8:
      UnfilterFixed<8>(filter, row, prior, length);
      break;
    default:
      return false;
  }
  return true;
}

// Gathering overwrites chunks, so the caller cannot count on its contents afterwards, even when
// the result is false.
bool PngRowsDecode(std::vector<uint8_t>& chunks, const PngLayout& layout, uint8_t* out) {
  if (!PngRowsTakes(layout, false)) return false;
  int bpp = Channels(layout.colourType) * layout.depth / 8;
  size_t rowBytes = size_t{layout.width} * bpp;
  size_t gathered = GatherImageData(chunks);
  if (gathered == 0) return false;
  // One filter byte goes before each row: 100 x 50 pixels of 8-bit colour inflate to 301 * 50 =
  // 15050 bytes, and Inflate accepts no other size.
  std::vector<uint8_t> rows((rowBytes + 1) * layout.height);
  if (!Inflate(chunks.data(), gathered, rows.data(), rows.size())) return false;
  if (!UnfilterAll(rows.data(), rowBytes, layout.height, bpp)) return false;
  Pack(rows.data(), rowBytes, layout, out);
  return true;
}

}  // namespace kiv
