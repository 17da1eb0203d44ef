// One palette over many frames: a 64 x 64 x 64 colour histogram divided by
// median cut (the box with the largest squared error is split where the
// error drops most), refined by a few k-means passes, and remapping to the
// nearest entry with optional error diffusion. Palette entries
// keep full 8-bit components: each cell also records which of its 64 exact
// colours were seen, so a frame set of few colours gets each exact colour
// as its own entry.
//
// Order for a sequence: PalInit, PalBegin, PalAdd per frame, PalReduce,
// PalRemap per frame, PalDone.
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// How much each component's difference counts when colours are compared:
// distance = sum over blue, green, red of (kPalScale[k] * difference)^2.
// Green a little above the others, as the eye sees it; PSNR (which counts
// all three alike) loses little to it.
constexpr int32_t kPalScale[3] = {2, 3, 2};

// One median-cut box: a run of the colours clustered (the exact colours,
// or the cells' means when there are many), with its squared error around
// its mean (pixels times distance), 0 when it cannot be split.
struct PalBox {
  int32_t first, count;  // colours
  double weight;         // pixels
  double error;
  // Where the box is cut should it be split: colours whose component axis
  // (0 blue, 1 green, 2 red) lies below level go to the lower half.
  int32_t axis, level;
};

constexpr int32_t kPalCells = 64 * 64 * 64;
// Cell value after PalReduce for a cell whose exact colours have entries of
// their own, or different nearest entries: remapping looks the colour up in
// the palette.
constexpr int32_t kPalShared = -2;

// The process-wide working record, a tracked block "PalInit: quant".
struct PalQuant {
  // Cell of blue, green, red bytes: (R >> 2) + (G >> 2) * 64 + (B >> 2) * 4096.
  // Counting: -1 empty, n - 1 for n pixels; after PalReduce: the palette
  // index of the cell's colour, kPalShared, or -1 for a cell never counted.
  int32_t cells[kPalCells];
  int32_t colourCount;  // occupied cells
  uint8_t palette[256][3];
  int32_t boxCount;
  PalBox boxes[256];
  int32_t maxColours;
  int32_t exactCount;  // distinct exact colours, found by PalReduce
  // Per cell, bit PalShade(...) for every exact colour counted in it.
  uint64_t shades[kPalCells];
};

inline int32_t PalCell(uint8_t blue, uint8_t green, uint8_t red) {
  return (red >> 2) | (green >> 2) << 6 | (blue >> 2) << 12;
}

// The low two bits of each component: which of the cell's colours it is.
inline int32_t PalShade(uint8_t blue, uint8_t green, uint8_t red) {
  return (red & 3) | (green & 3) << 2 | (blue & 3) << 4;
}

// The working record while one is held, otherwise nullptr.
PalQuant* PalWorking();
// The working record; raises 6006 when none is held.
PalQuant& PalWorking_();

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
