// JPEG reader over the image codec library's two JPEG functions.
#pragma once

#include <string>

#include "formats/ff_info.h"
#include "formats/image_load.h"
#include "image/qimg.h"

namespace kiv {

void JPGInfo(const std::string& path, QFFInfo& info);
// Grey pictures load as 8 bits under the grey ramp, colour ones as 24 bits,
// turned upright by their Exif orientation (the info routine gives the
// upright size). Data that ends early raises 6011, damaged data 6009, a
// picture over the limit (or one whose decoder would pass it) 6010. When
// the load wants a size of at most half the stored one, the
// picture decodes at 1/2, 1/4 or 1/8 of its size, no smaller than wanted.
// A load that wants planar frames of the stored size gets a 4:2:0 file
// stored upright as its 12-bit planes at full range, without colour
// conversion; the info routine tells which files those are.
void JPGLoad(const std::string& path, Qimg& img, LoadWanted wanted = {});

}  // namespace kiv
