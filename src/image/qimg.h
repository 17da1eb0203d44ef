// The one in-memory image of the system. Rows run top to bottom, packed
// without padding; pixel (x, y) starts at byte (y * width + x) *
// bytesPerPixel. 8 bits: palette index; 15 bits: x-R5-G5-B5 word; 16 bits:
// R5-G6-B5 word (both little-endian); 24 bits: blue, green, red; 32 bits:
// blue, green, red and an ignored byte. Palette entries are blue, green,
// red.
//
// 12 bits (planar): Y'CbCr 4:2:0 planes packed without padding, width *
// height luma bytes, then Cb, then Cr, each (width / 2) * (height / 2);
// only even widths and heights, so that the width * height * 2 bytes the
// block has at bytesPerPixel 2 always hold them. limitedRange tells the
// range: 0 full (0..255, as JPEG stores it), 1 limited (16..235 luma,
// 16..240 chroma, as the video encoders take it). Such frames come only
// from the loads of a job whose writer takes them; ImgConvBpp turns them
// into 24 bits for any other use.
//
// A Qimg owns its pixels (a tracked block) unless they are flagged
// external, and frees them when it ends; it moves but does not copy.
#pragma once

#include <cstdint>
#include <string_view>

namespace kiv {

struct Qimg {
  uint8_t* data = nullptr;
  int32_t size = 0;  // width * height * bytesPerPixel
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;  // (bitsPerPixel + 7) / 8
  int32_t bitsPerPixel = 0;   // 8, 15, 16, 24 or 32
  uint8_t palette[256][3] = {};
  uint8_t externalData = 0;  // the pixels are the caller's, not ours to free
  uint8_t limitedRange = 0;  // 12 bits: the planes' range (see above)

  Qimg() = default;
  Qimg(Qimg&& other) noexcept;
  Qimg& operator=(Qimg&& other) noexcept;
  Qimg(const Qimg&) = delete;
  Qimg& operator=(const Qimg&) = delete;
  ~Qimg();
};

// A record over pixels the caller owns (rows top to bottom, packed).
Qimg ImgView(uint8_t* data, int32_t width, int32_t height, int32_t bitsPerPixel);

// Valid: the record has pixels of its own or flagged external.
bool ImgValid(const Qimg& img);
// Valid, with a positive size, a known byte width and a block large enough
// for its whole geometry: what an operation needs before it reads pixels.
bool ImgHasPixels(const Qimg& img);
// The bytes the pixels take: width * height * bytesPerPixel, or the packed
// planes of a 12-bit picture.
int64_t ImgPixelBytes(const Qimg& img);

void ImgAlloc(Qimg& img, int32_t width, int32_t height, int32_t bitsPerPixel);
void ImgFree(Qimg& img);
void ImgSetSize(Qimg& img, int32_t width, int32_t height, int32_t bitsPerPixel);
void ImgCopyGeometry(const Qimg& src, Qimg& dst);
void ImgCopyPalette(const Qimg& src, Qimg& dst);
void ImgCopyData(const Qimg& src, Qimg& dst);
void ImgCopy(const Qimg& src, Qimg& dst);
void ImgXchg(Qimg& a, Qimg& b);
// Leak-report label "operation: (Qimg) what".
void ImgName(Qimg& img, std::string_view operation, std::string_view what);

// Fills the first count palette entries from a file's colour table whose
// entries are entrySize bytes apart (3, 4, or 2 for 15-bit colour words).
// rgbOrder 1: source entries are red, green, blue and are stored reversed.
void PalImport(int rgbOrder, int entrySize, int count, uint8_t (*palette)[3],
               const uint8_t* source);
void PalGrey(uint8_t (*palette)[3]);
void PalGreyInv(uint8_t (*palette)[3]);

}  // namespace kiv
