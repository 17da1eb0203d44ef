// How a picture of one shape fills a frame of another: stretched to the
// frame, letterboxed (scaled to fit inside, the rest padded) or cropped
// (scaled to fill, the overhang cut off evenly on both sides).
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// The values of kiv_options.fit.
enum : int32_t { kFitStretch = 0, kFitLetterbox = 1, kFitCrop = 2, kFitAuto = 3 };

// One picture in one frame: the part of the picture used (all of it but
// for crop), the size that part is scaled to, and where its top-left
// corner lands in the frame (inside it; only letterbox leaves a margin).
struct FitPlan {
  int32_t srcX, srcY, srcWidth, srcHeight;
  int32_t width, height;
  int32_t x, y;
  bool operator==(const FitPlan&) const = default;
};

// Sizes round to the nearest pixel, margins put the odd pixel at the
// right and bottom; a picture of the frame's shape fills it in every mode.
FitPlan PlanFit(int32_t srcWidth, int32_t srcHeight, int32_t frameWidth, int32_t frameHeight,
                int32_t mode);
// Whether the plan leaves part of the frame to the pad colour.
bool FitPads(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight);

// picture becomes the plan's part of it scaled to the plan's size (24 bits
// when anything was cut or scaled); spare is scratch.
void ImgFitScale(Qimg& picture, Qimg& spare, const FitPlan& plan);
// frame becomes a 24-bit frameWidth x frameHeight image: picture at the
// plan's place, the margins around it in padColor (0xRRGGBB). Every pixel
// is written once.
void ImgPadInto(Qimg& picture, Qimg& frame, const FitPlan& plan, int32_t frameWidth,
                int32_t frameHeight, int32_t padColor);

// The shapes of a job's inputs, as far as fitting needs them.
struct InputShapes {
  // The input of most pixels (the first of equals).
  int32_t largestWidth = 0, largestHeight = 0;
  // The narrowest and the widest aspect ratio met.
  int32_t narrowWidth = 0, narrowHeight = 0;
  int32_t wideWidth = 0, wideHeight = 0;
  void Add(int32_t width, int32_t height);
  // Whether aspect ratios differ by more than 1 %: less is a fraction of a
  // pixel even for a full frame, and stretching it shows nowhere.
  bool Differ() const;
};

// The side not given, from the one given, in the largest input's aspect
// ratio; 0 when no input is known.
int32_t OtherSide(int32_t given, int32_t givenLargest, int32_t otherLargest);

}  // namespace kiv
