// The operation framework every image operation runs through: ImgInfo
// describes the operation, ImgInit/ImgInitEx prepare source and destination
// (converting depths, building scratch images), the operation works from
// ctx.src/srcPtr into ctx.dst/dstPtr, and ImgDone completes the call. The
// same record may always be given as source and destination. A failed
// operation never leaves part of a result: a destination it refused before
// changing stays as it was, one it had begun to change is emptied; an
// operation on a single record leaves that record as it was.
#pragma once

#include <cstdint>
#include <utility>

#include "image/qimg.h"

namespace kiv {

// Operation codes.
enum : int32_t {
  kOpBrightness = 6,
  kOpContrast = 7,
  kOpGamma = 9,
  kOpSoften = 13,
  kOpSharpen = 15,
  kOpEdgeEnhance = 18,
  kOpFlipV = 29,
  kOpXchgRB = 31,
  kOpSprite = 35,
  kOpResample = 37,
  kOpInsert = 40,
};

struct ImgParam {
  double min, max, def;
};

struct ImgOpInfo {
  int32_t op;
  int32_t sizeLimits[4][2];  // (4, 4096) each; not consulted
  int32_t targetBits[6];     // working depth for 8, 15, 16, 24, 32, other
  bool inPlace;
  bool paletteOnly;
  bool hasParams;
  bool convertDest;
  bool raiseDest;
  int32_t paramCount;
  ImgParam params[16];
};

// The caller's destination while an operation runs: emptied should the
// operation fail, let go by ImgDone.
class PendingDestination {
 public:
  PendingDestination() = default;
  PendingDestination(PendingDestination&& other) noexcept : img_(std::exchange(other.img_, nullptr)) {}
  // A record prepared again forgets its earlier destination.
  PendingDestination& operator=(PendingDestination&& other) noexcept {
    img_ = std::exchange(other.img_, nullptr);
    return *this;
  }
  ~PendingDestination() {
    if (img_) ImgFree(*img_);
  }
  void hold(Qimg* img) { img_ = img; }
  void release() { img_ = nullptr; }

 private:
  Qimg* img_ = nullptr;
};

struct ImgOpCtx {
  bool tempOwned;
  bool paletteMode;
  bool srcIs8;
  bool swapBack;
  int32_t srcRowBytes, dstRowBytes;
  int32_t srcBytes, dstBytes;
  int32_t srcCount, dstCount;
  int32_t srcPixels, dstPixels;
  int32_t srcLen, dstLen;
  int32_t dstWidth, dstHeight;
  Qimg* src;
  Qimg* dst;
  Qimg temp;
  uint8_t* srcPtr;
  uint8_t* dstPtr;
  PendingDestination pending;  // a destination other than the source
};

void ImgInitInfo_(ImgOpInfo& info);
void ImgInfo(ImgOpInfo& info, int32_t op);
void ImgInitEx(const ImgOpInfo& info, ImgOpCtx& ctx, Qimg* src, Qimg* dst,
               int32_t width, int32_t height);
void ImgInit(const ImgOpInfo& info, ImgOpCtx& ctx, Qimg* src, Qimg* dst);
void ImgDone(ImgOpCtx& ctx);

// Raises 6006 unless the image holds pixels for its whole geometry.
void ImgRequirePixels_(const Qimg& img);
// Index of a depth in ImgOpInfo::targetBits: 8, 15, 16, 24, 32, other.
int ImgDepthSlot_(int32_t bitsPerPixel);

}  // namespace kiv
