// One palette over many frames: a 64 x 64 x 64 colour histogram divided by
// median cut (the box with the largest squared error is split where the
// error drops most), refined by a few k-means passes, and remapping to the
// nearest entry with optional error diffusion (damped, serpentine Floyd and
// Steinberg). Palette entries keep full 8-bit components: each cell also
// records which of its 64 exact colours were seen, so a frame set of few
// colours gets each exact colour as its own entry.
//
// A PaletteBuilder is owned by its user (one per conversion or writer):
// add per frame, reduce, then remap per frame; begin starts a new count.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "image/qimg.h"
#include "runtime/buffer.h"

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
// Cell value after reduce for a cell whose exact colours have entries of
// their own, or different nearest entries: remapping looks the colour up in
// the palette.
constexpr int32_t kPalShared = -2;
// Values below kPalShared: such a cell with block kPalShared - 1 - value of
// the builder's shade cache, where each of its 64 colours keeps its entry
// once looked up.
inline bool PalIsShared(int32_t cellValue) { return cellValue <= kPalShared; }
// Shared cells that get a block (64 entries of 2 bytes each); others look
// their colours up each time.
constexpr int32_t kPalShadeBlocks = 1 << 15;

// The working record of a PaletteBuilder, a tracked block "PaletteBuilder: quant".
struct PalQuant {
  // Cell of blue, green, red bytes: (R >> 2) + (G >> 2) * 64 + (B >> 2) * 4096.
  // Counting: -1 empty, n - 1 for n pixels; after reduce: the palette
  // index of the cell's colour, kPalShared, or -1 for a cell never counted.
  int32_t cells[kPalCells];
  int32_t colourCount;  // occupied cells
  uint8_t palette[256][3];
  int32_t boxCount;
  PalBox boxes[256];
  int32_t maxColours;
  int32_t exactCount;  // distinct exact colours, found by reduce
  // Per cell, bit PalShade(...) for every exact colour counted in it.
  uint64_t shades[kPalCells];
  // The entries sorted along their widest scaled component, so that a
  // nearest search visits few of them; reduce makes it.
  int32_t searchAxis;
  uint8_t searchOrder[256];
  int32_t searchKey[256];
  int64_t searchAlone[256];  // squared scaled distance to the closest other entry
};

inline int32_t PalCell(uint8_t blue, uint8_t green, uint8_t red) {
  return (red >> 2) | (green >> 2) << 6 | (blue >> 2) << 12;
}

// The low two bits of each component: which of the cell's colours it is.
inline int32_t PalShade(uint8_t blue, uint8_t green, uint8_t red) {
  return (red & 3) | (green & 3) << 2 | (blue & 3) << 4;
}

class PaletteBuilder {
 public:
  // Takes the working record (raises 2001 when it cannot be had) and begins.
  PaletteBuilder();
  PaletteBuilder(PaletteBuilder&&) noexcept = default;
  PaletteBuilder& operator=(PaletteBuilder&&) noexcept = default;

  // Empties the count for a new palette.
  void begin();
  void add(const Qimg& img);  // 8- and 24-bit images; others ignored
  // Adds another builder's count (made by add alone) to this one's: the
  // same count as had its frames been added here.
  void absorb(const PaletteBuilder& other);
  void reduce(int32_t n);
  // Several threads may remap frames through one builder at once: colours
  // never counted are cached alike whichever frame meets them first.
  void remap24(Qimg& src, Qimg& dst);
  void remap24Dither(Qimg& src, Qimg& dst);  // the source stays as it was
  void remap8(Qimg& src, Qimg& dst);
  void remap(Qimg& src, Qimg& dst, bool dither);

  // The entry of colour bgr (blue, green, red), whose cell holds cellValue
  // after reduce.
  uint8_t entryOf(int32_t cellValue, const uint8_t* bgr);

  // The palette reduce made.
  const uint8_t (*palette() const)[3] { return quant_[0].palette; }
  // The working record, for inspection.
  PalQuant& quant() { return quant_[0]; }
  const PalQuant& quant() const { return quant_[0]; }

 private:
  void makeShadeCache();
  Buffer<PalQuant> quant_;
  Buffer<uint16_t> shadeCache_;  // 64 per block; 0xFFFF not yet looked up
};

// A palette count made on several threads at once: each frame goes into
// one of a few builders not in use, gather adds them all to the conversion's
// builder. Counts add up alike in any order, so the palette is the one the
// frames counted on one thread make.
class PaletteTally {
 public:
  explicit PaletteTally(int32_t parts);  // raises 2001 without their memory
  void add(const Qimg& img);             // from any thread
  void gather(PaletteBuilder& into);     // after the last add; empties the tally

 private:
  struct Part {
    std::mutex lock;
    PaletteBuilder builder;
  };
  std::vector<std::unique_ptr<Part>> parts_;
};

int32_t PalNearest(int32_t red, int32_t green, int32_t blue, const uint8_t (*palette)[3]);
// PalNearest over the palette q's search order was made for, visiting the
// entries near the colour (blue, green, red) only; guess, a likely answer.
int32_t PalFind(const PalQuant& q, const uint8_t* bgr, int32_t guess);
void PalReduceImage(Qimg& src, Qimg& dst, bool dither);

}  // namespace kiv
