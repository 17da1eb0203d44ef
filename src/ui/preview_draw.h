// Drawing a Qimg onto the dialog's surface, the way device-independent
// bitmaps reach a window: rows go down from the top, a bitmap whose rows
// are not a multiple of 4 bytes long is drawn row by row, and a palette
// display shows 8-bit pixels through the current logical palette.
#pragma once

#include <QImage>
#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// A drawing target standing in for a device context.
struct QDrawSurface {
  QImage bitmap;              // Format_RGB32; pixels outside it are clipped
  bool paletteDevice = false; // shows colours only through a palette
  QRgb palette[256] = {};     // the palette realized on a palette device
  int32_t drawCalls = 0;      // bitmap transfers issued so far
};

// Whether the display is palette-based; a surface made for the preview
// takes this setting (off unless switched on, e.g. by a test).
void SetPaletteDisplay(bool on);
bool PaletteDisplay();

// The current logical palette (the last one PalPut made), red, green, blue.
struct LogicalPalette {
  bool exists;
  QRgb entries[256];
};
const LogicalPalette& CurrentLogicalPalette();

// On a palette device: builds a logical palette from the Qimg palette
// (blue, green, red), makes it the current one and realizes it on dc.
// Elsewhere it does nothing.
void PalPut(const uint8_t (*palette)[3], QDrawSurface& dc);

// Draws img with its top-left corner at (x, y); an invalid image draws
// nothing. reduction selects the 8-bit reduction on palette devices.
void ImgPut(Qimg& img, QDrawSurface& dc, int32_t x, int32_t y);
void ImgPutEx(Qimg& img, QDrawSurface& dc, int32_t x, int32_t y, int32_t reduction);

}  // namespace kiv
