#include "image/fit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// a * b / c to the nearest whole number, 1 .. INT32_MAX.
int32_t Scaled(int64_t a, int64_t b, int64_t c) {
  return static_cast<int32_t>(std::clamp<int64_t>((2 * a * b + c) / (2 * c), 1, INT32_MAX));
}

// One side of a picture scaled from `src` to `scaled` pixels and put at
// `at` in a frame side of `frame`: the source pixels from `from` on, `count`
// of them, that cover what the frame shows, the size they scale to, and
// where they land. Only a crop leaves source pixels out; what is left of
// the overhang is under one source pixel at each end.
struct Span {
  int32_t from, count, scaled, at;
};

Span Visible(int32_t src, int32_t scaled, int32_t at, int32_t frame) {
  const int64_t v0 = std::max(0, -at), v1 = std::min<int64_t>(scaled, int64_t{frame} - at);
  if (v0 == 0 && v1 == scaled) return {0, src, scaled, at};
  const int64_t s0 = v0 * src / scaled, s1 = (v1 * src + scaled - 1) / scaled;
  const int64_t o0 = (2 * s0 * scaled + src) / (2 * src), o1 = (2 * s1 * scaled + src) / (2 * src);
  return {int32_t(s0), int32_t(s1 - s0), int32_t(o1 - o0), int32_t(at + o0)};
}

// Where a side of `size` starts in a frame side of `frame`: half the
// margin rounded up, or half the overhang rounded down.
int32_t Centred(int32_t frame, int32_t size) {
  return size <= frame ? (frame - size + 1) / 2 : -((size - frame) / 2);
}

// Fills the frame's pixels outside the plan's rectangle; 24-bit frame.
void FillMargins(Qimg& frame, const FitPlan& plan, int32_t padColor) {
  const size_t rowBytes = size_t(frame.width) * 3;
  std::vector<uint8_t> row(rowBytes);
  for (size_t i = 0; i < rowBytes; i += 3) {
    row[i] = uint8_t(padColor);
    row[i + 1] = uint8_t(padColor >> 8);
    row[i + 2] = uint8_t(padColor >> 16);
  }
  const int32_t top = std::clamp(plan.y, 0, frame.height);
  const int32_t bottom = std::clamp(plan.y + plan.height, top, frame.height);
  const size_t left = size_t(std::clamp(plan.x, 0, frame.width)) * 3;
  const size_t right = std::max(left, size_t(std::clamp(plan.x + plan.width, 0, frame.width)) * 3);
  for (int32_t y = 0; y < frame.height; ++y) {
    uint8_t* out = frame.data + size_t(y) * rowBytes;
    if (y < top || y >= bottom) {
      std::memcpy(out, row.data(), rowBytes);
      continue;
    }
    std::memcpy(out, row.data(), left);
    std::memcpy(out + right, row.data(), rowBytes - right);
  }
}

}  // namespace

FitPlan PlanFit(int32_t srcWidth, int32_t srcHeight, int32_t frameWidth, int32_t frameHeight,
                int32_t mode) {
  FitPlan plan{frameWidth, frameHeight, 0, 0};
  if ((mode != kFitLetterbox && mode != kFitCrop) || srcWidth <= 0 || srcHeight <= 0 ||
      frameWidth <= 0 || frameHeight <= 0)
    return plan;
  // srcWidth / srcHeight against frameWidth / frameHeight, exactly.
  const int64_t across = int64_t{srcWidth} * frameHeight, down = int64_t{srcHeight} * frameWidth;
  if (across == down) return plan;
  // Letterbox matches the side along which the picture is the wider, crop
  // the other one.
  if ((across > down) == (mode == kFitLetterbox))
    plan.height = Scaled(srcHeight, frameWidth, srcWidth);
  else
    plan.width = Scaled(srcWidth, frameHeight, srcHeight);
  plan.x = Centred(frameWidth, plan.width);
  plan.y = Centred(frameHeight, plan.height);
  return plan;
}

bool FitPads(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight) {
  return plan.width < frameWidth || plan.height < frameHeight;
}

bool FitFills(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight) {
  return plan == FitPlan{frameWidth, frameHeight, 0, 0};
}

FitPlan ImgFitScale(Qimg& picture, Qimg& spare, const FitPlan& plan, int32_t frameWidth,
                    int32_t frameHeight) {
  MonName name("ImgFitScale");
  const Span across = Visible(picture.width, plan.width, plan.x, frameWidth);
  const Span down = Visible(picture.height, plan.height, plan.y, frameHeight);
  Monitored([&] {
    const bool scale = across.scaled != across.count || down.scaled != down.count;
    if (across.count == picture.width && down.count == picture.height) {
      if (!scale) return;
      ImgResample(picture, spare, across.scaled, down.scaled);
      ImgXchg(picture, spare);
      return;
    }
    // Only the part the frame shows is scaled: a panorama cropped to a
    // square would otherwise be scaled to many times the frame.
    ImgAlloc(spare, across.count, down.count, picture.bitsPerPixel);
    ImgCopyPalette(picture, spare);
    ImgInsert(picture, spare, -across.from, -down.from);
    if (scale)
      ImgResample(spare, picture, across.scaled, down.scaled);
    else
      ImgXchg(picture, spare);
  });
  return {across.scaled, down.scaled, across.at, down.at};
}

void ImgFitPlace(Qimg& picture, Qimg& frame, const FitPlan& plan, int32_t frameWidth,
                 int32_t frameHeight, int32_t padColor) {
  MonName name("ImgFitPlace");
  Monitored([&] {
    ImgAlloc(frame, frameWidth, frameHeight, 24);
    if (FitPads(plan, frameWidth, frameHeight)) FillMargins(frame, plan, padColor);
    ImgInsert(picture, frame, plan.x, plan.y);
  });
}

void InputShapes::Add(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (int64_t{width} * height > int64_t{largestWidth} * largestHeight) {
    largestWidth = width;
    largestHeight = height;
  }
  // Aspect ratios compared exactly by cross products: 32-bit sides keep
  // them inside 64 bits.
  auto wider = [](int64_t w1, int64_t h1, int64_t w2, int64_t h2) { return w1 * h2 > w2 * h1; };
  if (narrowWidth == 0 || wider(narrowWidth, narrowHeight, width, height)) {
    narrowWidth = width;
    narrowHeight = height;
  }
  if (wideWidth == 0 || wider(width, height, wideWidth, wideHeight)) {
    wideWidth = width;
    wideHeight = height;
  }
}

bool InputShapes::Differ() const {
  if (narrowWidth == 0) return false;
  return double(wideWidth) * narrowHeight > 1.01 * double(narrowWidth) * wideHeight;
}

int32_t OtherSide(int32_t given, int32_t givenLargest, int32_t otherLargest) {
  if (givenLargest <= 0 || otherLargest <= 0) return 0;
  return Scaled(given, otherLargest, givenLargest);
}

}  // namespace kiv
