// Depth conversion, placement, flip, channel swap and resampling.
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// dst (or src itself when the same record) holds the image at `bits` bits
// per pixel; reduction selects the 8-bit reduction variant (always 0 here).
void ImgConvBppEx(Qimg& src, Qimg& dst, int32_t bits, int32_t reduction);
void ImgConvBpp(Qimg& src, Qimg& dst, int32_t bits);
// dst (another record) becomes the 12-bit planar form (qimg.h) of src, an
// even-sided picture of any depth, in the range asked for.
void ImgToPlanar(Qimg& src, Qimg& dst, bool limitedRange);
// A 12-bit picture moved to the range asked for, in place.
void ImgPlanarRange(Qimg& img, bool limitedRange);
// Copies src into dst with its top-left corner at (x, y), clipped.
void ImgInsert(Qimg& src, Qimg& dst, int32_t x, int32_t y);
// As ImgInsert, but source pixels equal to key are left out.
void ImgSprite(Qimg& src, Qimg& dst, int32_t x, int32_t y, uint32_t key);
void ImgFlipV(Qimg& src, Qimg& dst);
void ImgXchgRB(Qimg& src, Qimg& dst);
// dst becomes a 24-bit image of width x height.
void ImgResample(Qimg& src, Qimg& dst, int32_t width, int32_t height);

}  // namespace kiv
