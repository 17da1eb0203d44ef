// Per-channel tone curves and the three 3x3 filters.
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// Whether the three tone curves with these values (red, green, blue) leave
// every 24-bit pixel as it is.
bool TonesKeepPixels(const int32_t brightness[3], const int32_t contrast[3], const double gamma[3]);

void Brightness(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue);
void Contrast(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue);
void Gamma(Qimg& src, Qimg& dst, double red, double green, double blue);
void Soften(Qimg& src, Qimg& dst);
void Sharpen(Qimg& src, Qimg& dst);
void EdgeEnhance(Qimg& src, Qimg& dst);

}  // namespace kiv
