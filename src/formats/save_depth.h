// Depths each output format stores, the movie depth query, and the
// check-and-convert step of the AVI and MPEG writers.
#pragma once

#include <cstdint>

#include "formats/movie.h"

#include "image/qimg.h"

namespace kiv {

// Stored depth for a picture of bitsPerPixel in format; kNotSet for a
// format that stores none of its own.
int32_t FFSaveBpp(int32_t format, int32_t bitsPerPixel);

// A movie writer may prepare its encoder for a frame size and depth and
// answer the depth it will store.
using DepthQuery = int32_t (*)(int32_t width, int32_t height, int32_t bitsPerPixel,
                               const WriterPresets& presets);
DepthQuery FFDepthQuery(int32_t format);

// The depth a movie of format will be written at.
int32_t FFMovieBpp(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const WriterPresets& presets = {});

struct QSaveFrame {
  Qimg* image = nullptr;  // the caller's image, or &converted
  Qimg converted;         // used only when the depth had to change
  bool owned = false;     // converted holds the pixels
};

// Raises 11001 when image cannot be written in format. A 12-bit planar
// frame passes as it is for a writer that takes planes, and is refused
// by any other.
void FFSaveFrame(int32_t format, QSaveFrame& frame, Qimg& image, bool takesPlanes = false);
void FFSaveFrameDone(QSaveFrame& frame);

}  // namespace kiv
