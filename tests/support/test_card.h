// The generator of the library's built-in test card: draws the 8-bit
// 200 x 150 picture and packs it as the blob src/ui/builtin_picture_blob.cpp
// holds. ui_builtin_picture_test checks that the committed blob is what
// this generator makes, and writes the regenerated source when it is not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/qimg.h"

namespace kiv::test {

// Colour bars, grey steps, a grid, a circle, block letters and gratings.
void DrawTestCard(Qimg& img);
// Header, palette and one BEST stream of the card.
std::vector<uint8_t> TestCardBlob();
// The C++ source that defines the blob for the library.
std::string TestCardBlobSource(const std::vector<uint8_t>& blob);

}  // namespace kiv::test
