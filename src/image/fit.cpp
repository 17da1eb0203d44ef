#include "image/fit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// a * b / c to the nearest whole number, at least 1.
int32_t Scaled(int64_t a, int64_t b, int64_t c) {
  return static_cast<int32_t>(std::max<int64_t>(1, (2 * a * b + c) / (2 * c)));
}

// Rows y0 .. y0 + rows - 1 of picture as an image of their own, in place:
// packed rows make any run of whole rows a picture.
Qimg RowsOf(const Qimg& picture, int32_t y0, int32_t rows) {
  Qimg view = picture;
  const size_t rowBytes = size_t(picture.width) * picture.bytesPerPixel;
  view.data = picture.data + size_t(y0) * rowBytes;
  view.height = rows;
  view.size = static_cast<int32_t>(rowBytes * size_t(rows));
  view.externalData = 1;
  return view;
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
  const size_t left = size_t(plan.x) * 3;
  const size_t right = size_t(plan.x + plan.width) * 3;
  for (int32_t y = 0; y < frame.height; ++y) {
    uint8_t* out = frame.data + size_t(y) * rowBytes;
    if (y < plan.y || y >= plan.y + plan.height) {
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
  FitPlan plan{0, 0, srcWidth, srcHeight, frameWidth, frameHeight, 0, 0};
  if ((mode != kFitLetterbox && mode != kFitCrop) || srcWidth <= 0 || srcHeight <= 0 ||
      frameWidth <= 0 || frameHeight <= 0)
    return plan;
  // srcWidth / srcHeight against frameWidth / frameHeight, exactly.
  const int64_t across = int64_t{srcWidth} * frameHeight, down = int64_t{srcHeight} * frameWidth;
  if (across == down) return plan;
  const bool wider = across > down;
  if (mode == kFitLetterbox) {
    if (wider) {
      plan.height = Scaled(srcHeight, frameWidth, srcWidth);
      plan.y = (frameHeight - plan.height) / 2;
    } else {
      plan.width = Scaled(srcWidth, frameHeight, srcHeight);
      plan.x = (frameWidth - plan.width) / 2;
    }
  } else if (wider) {
    plan.srcWidth = Scaled(srcHeight, frameWidth, frameHeight);
    plan.srcX = (srcWidth - plan.srcWidth) / 2;
  } else {
    plan.srcHeight = Scaled(srcWidth, frameHeight, frameWidth);
    plan.srcY = (srcHeight - plan.srcHeight) / 2;
  }
  return plan;
}

bool FitPads(const FitPlan& plan, int32_t frameWidth, int32_t frameHeight) {
  return plan.width < frameWidth || plan.height < frameHeight;
}

void ImgFitScale(Qimg& picture, Qimg& spare, const FitPlan& plan) {
  MonName name("ImgFitScale");
  Monitored([&] {
    const bool whole = plan.srcWidth == picture.width && plan.srcHeight == picture.height;
    if (whole && plan.width == picture.width && plan.height == picture.height) return;
    if (whole) {
      ImgResample(picture, spare, plan.width, plan.height);
      ImgXchg(picture, spare);
    } else if (plan.srcWidth == picture.width) {
      // Cut at the top and bottom only: scaled from where the rows lie.
      Qimg rows = RowsOf(picture, plan.srcY, plan.srcHeight);
      ImgResample(rows, spare, plan.width, plan.height);
      ImgXchg(picture, spare);
    } else {
      ImgAlloc(spare, plan.srcWidth, plan.srcHeight, picture.bitsPerPixel);
      ImgCopyPalette(picture, spare);
      ImgInsert(picture, spare, -plan.srcX, -plan.srcY);
      ImgResample(spare, picture, plan.width, plan.height);
    }
  });
}

void ImgPadInto(Qimg& picture, Qimg& frame, const FitPlan& plan, int32_t frameWidth,
                int32_t frameHeight, int32_t padColor) {
  MonName name("ImgPadInto");
  Monitored([&] {
    ImgAlloc(frame, frameWidth, frameHeight, 24);
    FillMargins(frame, plan, padColor);
    ImgInsert(picture, frame, plan.x, plan.y);
  });
}

void InputShapes::Add(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (int64_t{width} * height > int64_t{largestWidth} * largestHeight) {
    largestWidth = width;
    largestHeight = height;
  }
  // Aspect ratios compared by cross products, which can pass 64 bits.
  auto wider = [](double w1, double h1, double w2, double h2) { return w1 * h2 > w2 * h1; };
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
