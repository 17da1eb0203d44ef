// One palette over many frames: a 64 x 64 x 64 colour histogram divided by
// median cut, and remapping with optional error diffusion.
//
// Order for a sequence: PalInit, PalBegin, PalAdd per frame, PalReduce,
// PalRemap per frame, PalDone.
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

void PalInit();
void PalBegin();
void PalAdd(const Qimg& img);  // 8- and 24-bit images; others ignored
void PalReduce(int32_t n);
void Remap24(Qimg& src, Qimg& dst);
void Remap24Dither(Qimg& src, Qimg& dst);  // modifies the source pixels
void Remap8(Qimg& src, Qimg& dst);
void PalRemap(Qimg& src, Qimg& dst, bool dither);
void PalDone();
int32_t PalNearest(int32_t red, int32_t green, int32_t blue, const uint8_t (*palette)[3]);
void PalReduceImage(Qimg& src, Qimg& dst, bool dither);

}  // namespace kiv
