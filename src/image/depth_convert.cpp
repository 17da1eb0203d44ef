/*
 * Converts whole images between 8, 15, 16, 24 and 32 bits per pixel, and to and from the 12-bit
 * planar form. ImgConvBppEx checks the request and passes it to ConvertInto, which picks a route:
 * planar sources and 8-bit targets go by way of 24-bit pixels, while the other pairs run through
 * one templated pixel loop. ImgToPlanar makes the planar form, which ImgConvBppEx refuses as a new
 * depth. A conversion within one record builds its result in a scratch record and then exchanges
 * the two.
 */
#include <cstddef>

#include "image/convert.h"
#include "image/image_op.h"
#include "image/palette.h"
#include "platform/yuv_convert.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

struct Bgr {
  uint8_t b, g, r;
};

using Palette = const uint8_t (*)[3];

template <int Bits>
inline Bgr ReadPixel(const uint8_t* p, Palette pal);

template <>
inline Bgr ReadPixel<8>(const uint8_t* p, Palette pal) {
  return {pal[*p][0], pal[*p][1], pal[*p][2]};
}
template <>
inline Bgr ReadPixel<15>(const uint8_t* p, Palette) {
  // The low byte comes first and blue sits in the low five bits. Values are only shifted up, so
  // white, 0x7FFF, reads as 248, 248, 248 and not as 255.
  unsigned w = p[0] | (p[1] << 8);
  return {uint8_t((w & 31) << 3), uint8_t(((w >> 5) & 31) << 3), uint8_t(((w >> 10) & 31) << 3)};
}
template <>
inline Bgr ReadPixel<16>(const uint8_t* p, Palette) {
  // Green has six bits here, so it reaches 63 << 2 = 252 while red and blue stop at 248.
  unsigned w = p[0] | (p[1] << 8);
  return {uint8_t((w & 31) << 3), uint8_t(((w >> 5) & 63) << 2), uint8_t(((w >> 11) & 31) << 3)};
}
template <>
inline Bgr ReadPixel<24>(const uint8_t* p, Palette) {
  return {p[0], p[1], p[2]};
}
template <>
inline Bgr ReadPixel<32>(const uint8_t* p, Palette) {
  return {p[0], p[1], p[2]};
}

template <int Bits>
inline void WritePixel(uint8_t* p, Bgr c);

inline void WriteWord(uint8_t* p, unsigned w) {
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
}
template <>
inline void WritePixel<15>(uint8_t* p, Bgr c) {
  WriteWord(p, (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
}
template <>
inline void WritePixel<16>(uint8_t* p, Bgr c) {
  WriteWord(p, (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}
template <>
inline void WritePixel<24>(uint8_t* p, Bgr c) {
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}
template <>
inline void WritePixel<32>(uint8_t* p, Bgr c) {
  p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
}

// Every pair goes through blue, green, red bytes; for the pairs with a rule
// of their own (15 <-> 16, 8 -> 15/16) that gives the same bits.
template <int From, int To>
void ConvertPixels(const Qimg& src, Qimg& dst) {
  // Rounding up to whole bytes makes a 15-bit pixel (15 + 7) / 8 = 2 bytes. Rows follow one
  // another without padding, so a single count covers the picture.
  constexpr int kIn = (From + 7) / 8, kOut = (To + 7) / 8;
  const uint8_t* s = src.data;
  uint8_t* d = dst.data;
  size_t count = size_t(src.width) * size_t(src.height);
  for (size_t i = 0; i < count; ++i, s += kIn, d += kOut)
    WritePixel<To>(d, ReadPixel<From>(s, src.palette));
}

template <int From>
void ConvertFrom(const Qimg& src, Qimg& dst, int32_t bits) {
  // There is no case for 8 bits because ConvertInto sends those targets to PalReduceImage first.
  switch (bits) {
    case 15: ConvertPixels<From, 15>(src, dst); break;
    case 16: ConvertPixels<From, 16>(src, dst); break;
    case 24: ConvertPixels<From, 24>(src, dst); break;
    case 32: ConvertPixels<From, 32>(src, dst); break;
  }
}

bool KnownDepth(int32_t bits) {
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool EvenSides(const Qimg& img) { return img.width % 2 == 0 && img.height % 2 == 0; }

PlanarPicture PlanesOf(const Qimg& img) {
  return PlanarOf(img.data, img.width, img.height, img.limitedRange == 0);
}

// Converts src into target, a record other than src.
void ConvertInto(Qimg& src, Qimg& target, int32_t bits, int32_t reduction) {
  // For a 24-bit target the planes are unpacked straight into it. Any other depth unpacks into
  // wide and calls this function again, which goes no deeper because wide is no longer planar.
  if (src.bitsPerPixel == 12) {
    if (!EvenSides(src)) Raise(kErrImageOp);
    Qimg wide{};
    Qimg& bgr = bits == 24 ? target : wide;
    ImgAlloc(bgr, src.width, src.height, 24);
    PlanarToBgr(PlanesOf(src), bgr.data);
    if (bits != 24) {
      ConvertInto(wide, target, bits, reduction);
      ImgFree(wide);
    }
    return;
  }
  if (bits == 8) {
    // Only one reduction variant exists: a palette of this image alone,
    // remapped without dithering.
    if (reduction != 0) Raise(kErrImageOp);
    // The reduction is always fed 24-bit pixels, so other depths are widened into a temporary
    // picture first.
    if (src.bitsPerPixel == 24) {
      PalReduceImage(src, target, false);
    } else {
      Qimg wide{};
      ConvertInto(src, wide, 24, 0);
      PalReduceImage(wide, target, false);
      ImgFree(wide);
    }
    return;
  }
  ImgAlloc(target, src.width, src.height, bits);
  switch (src.bitsPerPixel) {
    case 8: ConvertFrom<8>(src, target, bits); break;
    case 15: ConvertFrom<15>(src, target, bits); break;
    case 16: ConvertFrom<16>(src, target, bits); break;
    case 24: ConvertFrom<24>(src, target, bits); break;
    case 32: ConvertFrom<32>(src, target, bits); break;
  }
  ImgSetSize(target, src.width, src.height, bits);
}

}  // namespace

void ImgConvBppEx(Qimg& src, Qimg& dst, int32_t bits, int32_t reduction) {
  MonName name("ImgConvBppEx");
  // This test comes before the pixel check, so a record asked for the depth it already has returns
  // without an error even when it is empty.
  if (&src == &dst && bits == src.bitsPerPixel) return;
  ImgRequirePixels_(src);
  if (bits == src.bitsPerPixel) {
    ImgCopy(src, dst);
    return;
  }
  // 12 bits is accepted for the source only. A planar picture asked for 12 bits has already been
  // copied or left alone above.
  if (!(KnownDepth(src.bitsPerPixel) || src.bitsPerPixel == 12) || !KnownDepth(bits))
    Raise(kErrImageOp);
  if (&src != &dst) {
    // The one reduction variant is refused before the destination changes;
    // a later failure leaves it empty.
    if (bits == 8 && reduction != 0) Raise(kErrImageOp);
    try {
      ConvertInto(src, dst, bits, reduction);
    } catch (...) {
      ImgFree(dst);
      throw;
    }
    return;
  }
  // The old pixels are read while the new ones are written, and the two may differ in size, so the
  // result needs its own record. After the exchange scratch holds the old pixels, and freeing it
  // drops them.
  Qimg scratch{};
  ConvertInto(src, scratch, bits, reduction);
  ImgName(scratch, "ImgConvBit", "ih_temp");
  ImgXchg(src, scratch);
  ImgFree(scratch);
}

void ImgConvBpp(Qimg& src, Qimg& dst, int32_t bits) {
  MonName name("ImgConvBpp");
  ImgConvBppEx(src, dst, bits, 0);
}

// A source that is not 24-bit is first converted into wide, so src keeps its depth. Errors up to
// that point leave dst as it was; errors once its allocation starts empty it.
void ImgToPlanar(Qimg& src, Qimg& dst, bool limitedRange) {
  MonName name("ImgToPlanar");
  Monitored([&] {
    ImgRequirePixels_(src);
    if (&src == &dst || !EvenSides(src)) Raise(kErrImageOp);
    Qimg wide{};
    Qimg* bgr = &src;
    if (src.bitsPerPixel != 24) {
      ImgConvBpp(src, wide, 24);
      bgr = &wide;
    }
    try {
      ImgAlloc(dst, src.width, src.height, 12);
      dst.limitedRange = limitedRange ? 1 : 0;
      // The planar helpers take a full-range flag, the opposite of limitedRange, hence the
      // negation.
      const YuvTarget t = PlanarTargetOf(dst.data, src.width, src.height, !limitedRange);
      BgrToYuv(bgr->data, ptrdiff_t{src.width} * 3, src.width, src.height, t, 0, src.height);
    } catch (...) {
      ImgFree(dst);
      throw;
    }
  });
}

void ImgPlanarRange(Qimg& img, bool limitedRange) {
  MonName name("ImgPlanarRange");
  Monitored([&] {
    ImgRequirePixels_(img);
    if (img.bitsPerPixel != 12 || !EvenSides(img)) Raise(kErrImageOp);
    // Samples already in the wanted range must not be rescaled a second time. The flag is
    // therefore updated only after the samples have been changed.
    if ((img.limitedRange != 0) == limitedRange) return;
    PlanarChangeRange(img.data, img.width, img.height, !limitedRange);
    img.limitedRange = limitedRange ? 1 : 0;
  });
}

}  // namespace kiv
