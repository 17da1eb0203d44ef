/*
 * Prepares and finishes image operations so that their loops need not care about depth, shared
 * records or temporaries. ImgInfo looks up an operation's rules in kOps, ImgInit or ImgInitEx
 * turns them into a context with working source and destination, the operation runs its loop, and
 * ImgDone completes the result. The calls must come in that order, because the temporary and the
 * hold on the destination live in the context between them.
 */
#include "image/image_op.h"

#include <array>

#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

struct OpRow {
  int32_t op;
  std::array<int32_t, 6> targetBits;
  bool inPlace;
  bool paletteOnly;
  bool convertDest;
  bool raiseDest;
  int32_t paramCount;  // descriptors 0 .. paramCount - 1 all get `param`
  ImgParam param;
};

// Working depths for a source of 8, 15, 16, 24, 32 and other bits.
constexpr std::array<int32_t, 6> kToneDepths{8, 24, 24, 24, 24, 24};
// The last slot serves depths without one of their own, so a 12-bit planar source is worked on at
// 24 bits.
constexpr std::array<int32_t, 6> kOwnDepths{8, 15, 16, 24, 32, 24};
constexpr std::array<int32_t, 6> k24{24, 24, 24, 24, 24, 24};

constexpr OpRow kOps[] = {
    {kOpBrightness, kToneDepths, true, true, false, false, 3, {-100, 100, 0}},
    {kOpContrast, kToneDepths, true, true, false, false, 3, {-100, 100, 0}},
    {kOpGamma, kToneDepths, true, true, false, false, 3, {0.01, 5.0, 1.0}},
    {kOpSoften, k24, false, false, false, false, 0, {}},
    {kOpSharpen, k24, false, false, false, false, 0, {}},
    {kOpEdgeEnhance, k24, false, false, false, false, 0, {}},
    {kOpFlipV, kOwnDepths, true, false, false, false, 0, {}},
    {kOpXchgRB, kToneDepths, true, true, false, false, 0, {}},
    {kOpSprite, kOwnDepths, false, false, true, false, 0, {}},
    {kOpResample, k24, false, false, false, false, 0, {}},
    {kOpInsert, kOwnDepths, false, false, false, true, 0, {}},
};

void SetParam(ImgOpInfo& info, int index, const ImgParam& param) {
  info.params[index] = param;
  // The count only grows, so setting a lower index later does not hide higher ones.
  if (info.paramCount < index + 1) info.paramCount = index + 1;
  info.hasParams = true;
}

}  // namespace

int ImgDepthSlot_(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return 0;
    case 15: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 5;
  }
}

void ImgRequirePixels_(const Qimg& img) {
  if (!ImgHasPixels(img)) Raise(kErrImgFunction);
}

void ImgInitInfo_(ImgOpInfo& info) {
  MonName name("ImgInitInfo_");
  info = ImgOpInfo{};
  for (auto& limit : info.sizeLimits) {
    limit[0] = 4;
    limit[1] = 4096;
  }
  for (int32_t& bits : info.targetBits) bits = 24;
  info.inPlace = true;
  info.paletteOnly = false;
}

// An operation without a row in kOps gets no error: it keeps the defaults of 24 bits and in-place
// work.
void ImgInfo(ImgOpInfo& info, int32_t op) {
  MonName name("ImgInfo");
  Monitored([&] {
    ImgInitInfo_(info);
    info.op = op;
    for (const OpRow& row : kOps) {
      if (row.op != op) continue;
      for (int i = 0; i < 6; ++i) info.targetBits[i] = row.targetBits[i];
      info.inPlace = row.inPlace;
      info.paletteOnly = row.paletteOnly;
      info.convertDest = row.convertDest;
      info.raiseDest = row.raiseDest;
      for (int i = 0; i < row.paramCount; ++i) SetParam(info, i, row.param);
    }
  });
}

void ImgInitEx(const ImgOpInfo& info, ImgOpCtx& ctx, Qimg* src, Qimg* dst,
               int32_t width, int32_t height) {
  MonName name("ImgInitEx");
  Monitored([&] {
    ctx = ImgOpCtx{};
    if (!info.inPlace && !dst) Raise(kErrImgFunction);
    if (!src) return;
    // An in-place operation without a destination works on its source.
    if (!dst) dst = src;
    ImgRequirePixels_(*src);

    int32_t bits = info.targetBits[ImgDepthSlot_(src->bitsPerPixel)];
    if (info.raiseDest || info.convertDest) ImgRequirePixels_(*dst);
    // From here on the caller's destination changes: a failure empties it.
    if (dst != src) ctx.pending.hold(dst);
    // The shallower picture is brought up to the deeper one. A 24-bit source and a 16-bit
    // destination make the destination 24-bit; an 8-bit source and a 24-bit destination set bits
    // to 24, and the source is converted below.
    if (info.raiseDest && dst->bitsPerPixel != bits) {
      if (dst->bitsPerPixel < bits)
        ImgConvBpp(*dst, *dst, bits);
      else
        bits = dst->bitsPerPixel;
    } else if (info.convertDest && dst->bitsPerPixel != bits) {
      ImgConvBpp(*dst, *dst, bits);
    }

    // The converted source lives in temp, so the result can go straight to dst even when dst is
    // the source record.
    if (src->bitsPerPixel != bits) {
      ImgConvBpp(*src, ctx.temp, bits);
      ImgName(ctx.temp, "ImgInitEx", "temp");
      ctx.tempOwned = true;
      ctx.src = &ctx.temp;
      ctx.dst = dst;
    } else if (info.inPlace || src != dst) {
      ctx.src = src;
      ctx.dst = dst;
    } else {
      // The operation cannot overwrite what it reads, but the caller passed one record for both.
      // The result goes to temp and ImgDone exchanges it back.
      ctx.tempOwned = ctx.swapBack = true;
      ctx.src = src;
      ctx.dst = &ctx.temp;
    }
    // When both pointers name one record its pixels are the input, so it must not be allocated
    // anew.
    if (ctx.src != ctx.dst) {
      ImgAlloc(*ctx.dst, width, height, bits);
      if (ctx.dst == &ctx.temp) ImgName(ctx.temp, "ImgInitEx", "temp");
      ImgSetSize(*ctx.dst, width, height, bits);
    }

    const Qimg& s = *ctx.src;
    Qimg& d = *ctx.dst;
    ctx.srcRowBytes = s.width * s.bytesPerPixel;
    ctx.srcBytes = ctx.srcRowBytes * s.height;
    ctx.dstRowBytes = width * d.bytesPerPixel;
    ctx.dstBytes = height * ctx.dstRowBytes;
    ctx.srcPixels = s.width * s.height;
    ctx.dstPixels = width * height;
    ctx.dstWidth = width;
    ctx.dstHeight = height;
    // Tone and channel changes on an 8-bit image touch only the 256 palette entries of 3 bytes,
    // 768 in all. Loops that use srcPtr, dstPtr and the counts work unchanged on palette or
    // pixels.
    if (info.paletteOnly && s.bitsPerPixel == 8) {
      ctx.srcCount = ctx.dstCount = 256;
      ctx.srcPtr = const_cast<uint8_t*>(&s.palette[0][0]);
      ctx.dstPtr = &d.palette[0][0];
      ctx.srcLen = ctx.dstLen = 768;
      ctx.paletteMode = true;
    } else {
      ctx.srcCount = ctx.srcPixels;
      ctx.dstCount = ctx.dstPixels;
      ctx.srcPtr = s.data;
      ctx.dstPtr = d.data;
      ctx.srcLen = ctx.srcBytes;
      ctx.dstLen = ctx.dstBytes;
    }
    ctx.srcIs8 = s.bitsPerPixel == 8;
  });
}

void ImgInit(const ImgOpInfo& info, ImgOpCtx& ctx, Qimg* src, Qimg* dst) {
  // The size cannot be read from a null source, so zeros are passed; ImgInitEx returns before
  // using them.
  if (!src) {
    ImgInitEx(info, ctx, src, dst, 0, 0);
    return;
  }
  ImgInitEx(info, ctx, src, dst, src->width, src->height);
}

// In palette mode the loop never touched the pixels, so they are copied here; for other 8-bit work
// the palette is what is still lacking. Both copies come before the exchange, while ctx.src and
// ctx.dst still have their working roles.
void ImgDone(ImgOpCtx& ctx) {
  MonName name("ImgDone");
  Monitored([&] {
    if (!ctx.src) return;
    if (ctx.paletteMode)
      ImgCopyData(*ctx.src, *ctx.dst);
    else if (ctx.srcIs8)
      ImgCopyPalette(*ctx.src, *ctx.dst);
    // After the exchange the caller's source record holds the result.
    Qimg* result = ctx.dst;
    if (ctx.swapBack) {
      ImgXchg(*ctx.src, ctx.temp);
      result = ctx.src;
    }
    // After an exchange temp holds the caller's old pixels, otherwise the converted source;
    // neither is needed any more.
    if (ctx.tempOwned) ImgFree(ctx.temp);
    result->width = ctx.dstWidth;
    result->height = ctx.dstHeight;
    // Released last, so that a failure in any step above still empties a separate destination.
    ctx.pending.release();
  });
}

}  // namespace kiv
