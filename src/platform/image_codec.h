// The image codec library: JPEG decoding over libjpeg-turbo, and the routing
// of libtiff's (and libjpeg's) messages to callbacks of this system. PNG and
// TIFF are read through libpng and libtiff under their public names.
//
// Nothing here throws: libjpeg errors leave through longjmp inside this
// component and come back as a non-zero result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// Receives one zero-terminated message; must not throw.
using ExternMessageProc = void (*)(const char* message);

// Describes a JPEG file without decoding it. components is 1 (grey) or 3
// (colour, CMYK and YCCK included). 0 = success.
int32_t info_JPEG_file(const char* path, int32_t* width, int32_t* height,
                       int32_t* components);

// Decodes a JPEG file into pixels: rows top to bottom, no row padding,
// components bytes per pixel (1 grey; 3 blue, green, red). Fails without
// writing past the buffer when the picture needs more than capacity bytes.
// 0 = success.
int32_t read_JPEG_file(const char* path, uint8_t* pixels, int64_t capacity,
                       int32_t* width, int32_t* height, int32_t* components);

// CMYK to blue, green, red: the ink-free fraction of each channel times
// that of black. Adobe applications write CMYK inverted (0 = full ink), and
// libjpeg's YCCK conversion yields the same form.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t count, bool inverted);

// libtiff errors (and warnings) are delivered to the callback from now on;
// libjpeg's warnings go to the warning callback too. Null stops delivery.
void ExternErrorSet(ExternMessageProc proc);
void ExternWarningSet(ExternMessageProc proc);

}  // namespace kiv
