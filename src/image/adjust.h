// Per-channel tone curves and the three 3x3 filters.
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

void Brightness(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue);
void Contrast(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue);
void Gamma(Qimg& src, Qimg& dst, double red, double green, double blue);
void Soften(Qimg& src, Qimg& dst);
void Sharpen(Qimg& src, Qimg& dst);
void EdgeEnhance(Qimg& src, Qimg& dst);

}  // namespace kiv
