// How a picture of one shape fills a frame of another: stretched to the
// frame, letterboxed (scaled to fit inside, the rest padded) or cropped
// (scaled to fill, the overhang cut off evenly on both sides).
#pragma once

#include <cstdint>

#include "image/qimg.h"

namespace kiv {

// The values of kiv_options.fit.
enum : int32_t { kFitStretch = 0, kFitLetterbox = 1, kFitCrop = 2, kFitAuto = 3 };

// One picture in one frame: the size the whole picture is scaled to, and
// where its top-left corner lands in the frame. Letterbox places it inside
// (x, y >= 0) and leaves margins; crop lets it overhang (x, y <= 0).
struct FitPlan {
  int32_t width, height;
  int32_t x, y;
  bool operator==(const FitPlan&) const = default;
};

// Sizes round to the nearest pixel. Centred as image tools centre: the odd
// pixel of a margin goes to the left or top margin, the odd pixel of an
// overhang is cut at the right or bottom. A picture of the frame's shape
// fills it in every mode.
FitPlan PlanFit(int32_t srcWidth, int32_t srcHeight, int32_t frameWidth, int32_t frameHeight,
                int32_t mode);
// Whether the plan leaves part of the frame to the pad colour.
bool FitPads(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight);
// Whether the scaled picture is the frame, with nothing to cut or pad.
bool FitFills(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight);

// picture becomes itself scaled as planned (24 bits unless it has the
// plan's size already), less what a crop leaves outside the frame; returns
// the plan of what picture then holds. spare is scratch.
FitPlan ImgFitScale(Qimg& picture, Qimg& spare, const FitPlan& plan, int32_t frameWidth,
                    int32_t frameHeight);
// frame becomes a 24-bit frameWidth x frameHeight image: the part of the
// scaled picture that the plan puts inside it, and margins in padColor
// (0xRRGGBB). Every pixel is written once.
void ImgFitPlace(Qimg& picture, Qimg& frame, const FitPlan& plan, int32_t frameWidth,
                 int32_t frameHeight, int32_t padColor);

// The shapes of a job's inputs, as far as fitting needs them.
struct InputShapes {
  // The input of most pixels (the first of equals).
  int32_t largestWidth = 0, largestHeight = 0;
  // The narrowest and the widest aspect ratio met.
  int32_t narrowWidth = 0, narrowHeight = 0;
  int32_t wideWidth = 0, wideHeight = 0;
  void Add(int32_t width, int32_t height);
  // Whether aspect ratios differ by more than 1 %: a stretch of less is not
  // seen, and pictures that tools resized often miss their shape by a pixel.
  bool Differ() const;
};

// The side not given, from the one given, in the largest input's aspect
// ratio; 0 when no input is known.
int32_t OtherSide(int32_t given, int32_t givenLargest, int32_t otherLargest);

}  // namespace kiv
