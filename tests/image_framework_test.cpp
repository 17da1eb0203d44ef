// The image record's basic operations and the operation framework.
#include <functional>

#include "image/adjust.h"
#include "image/convert.h"
#include "image/image_op.h"
#include "image/palette.h"
#include "image_fixtures.h"
#include "runtime/fault_injection.h"
#include "runtime/memory.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Image;

TEST(Qimg, AllocSizesAndRefusals) {
  struct Case {
    int w, h, bits, bpp, size;
  } cases[] = {{3, 2, 24, 3, 18}, {5, 5, 15, 2, 50}, {4, 1, 32, 4, 16}, {7, 3, 8, 1, 21}};
  for (const Case& c : cases) {
    Image img;
    ASSERT_EQ(Absorbed([&] { ImgAlloc(img.q, c.w, c.h, c.bits); }), 0);
    EXPECT_EQ(img.q.bytesPerPixel, c.bpp);
    EXPECT_EQ(img.q.size, c.size);
  }
  Image bad;
  // Each side must be checked by itself: -3 x -4 has the positive product 12, and 65536 x 65536 is
  // 2^32, which wraps to 0 in 32 bits.
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {-3, -4}, {65536, 65536}})
    EXPECT_EQ(Absorbed([&] { ImgAlloc(bad.q, w, h, 24); }), kErrMemAlloc) << w << "x" << h;
  EXPECT_EQ(MemCount(), 0);
}

TEST(Qimg, CopyAndExchange) {
  Image a(2, 1, 8, {1, 2});
  a.q.palette[1][0] = 77;
  Image b(1, 1, 8, {9});
  b.q.palette[1][0] = 5;
  ASSERT_EQ(Absorbed([&] { ImgCopyData(a.q, b.q); }), 0);
  EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(b.q.palette[1][0], 5);  // the palette is not data
  ASSERT_EQ(Absorbed([&] { ImgCopy(a.q, b.q); }), 0);
  EXPECT_EQ(b.q.palette[1][0], 77);
  // Copying a record onto itself must leave its block alone, since freeing the target first would
  // destroy the source.
  uint8_t* before = a.q.data;
  ASSERT_EQ(Absorbed([&] {
              ImgCopy(a.q, a.q);
              ImgCopyData(a.q, a.q);
            }),
            0);
  EXPECT_EQ(a.q.data, before);

  Image c(3, 3, 24);
  uint8_t* cData = c.q.data;
  ASSERT_EQ(Absorbed([&] { ImgXchg(a.q, c.q); }), 0);
  EXPECT_EQ(a.q.data, cData);
  EXPECT_EQ(a.q.width, 3);
  EXPECT_EQ(c.q.palette[1][0], 77);
  ImgFree(a.q);  // frees the block it now holds
  EXPECT_EQ(MemCount(), 2);
  // An exchange with an empty record moves the pixels over.
  Image empty;
  uint8_t* held = c.q.data;
  EXPECT_EQ(Absorbed([&] { ImgXchg(c.q, empty.q); }), 0);
  EXPECT_EQ(empty.q.data, held);
  EXPECT_EQ(c.q.data, nullptr);
}

// The first argument 1 swaps red and blue while importing and 0 keeps the order; the next two are
// the source entry size and the count. With 4-byte entries the fourth byte is skipped, so 5, 6, 7
// follows 1, 2, 3.
TEST(Qimg, PalImportEntrySizes) {
  uint8_t pal[256][3] = {};
  pal[2][0] = 99;
  const uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
  PalImport(1, 3, 2, pal, rgb);
  EXPECT_EQ((std::vector<int>{pal[0][0], pal[0][1], pal[0][2], pal[1][0], pal[1][1], pal[1][2]}),
            (std::vector<int>{30, 20, 10, 60, 50, 40}));
  EXPECT_EQ(pal[2][0], 99);
  const uint8_t quads[] = {1, 2, 3, 4, 5, 6, 7, 8};
  PalImport(0, 4, 2, pal, quads);
  EXPECT_EQ((std::vector<int>{pal[0][0], pal[0][1], pal[0][2], pal[1][0], pal[1][1], pal[1][2]}),
            (std::vector<int>{1, 2, 3, 5, 6, 7}));
}

TEST(ImgInfo, TableRows) {
  ImgOpInfo info;
  ASSERT_EQ(Absorbed([&] { ImgInfo(info, kOpGamma); }), 0);
  EXPECT_EQ(info.paramCount, 3);
  EXPECT_TRUE(info.hasParams && info.inPlace && info.paletteOnly);
  EXPECT_DOUBLE_EQ(info.params[2].min, 0.01);
  EXPECT_DOUBLE_EQ(info.params[2].def, 1.0);
  EXPECT_EQ(info.sizeLimits[3][1], 4096);
  ASSERT_EQ(Absorbed([&] { ImgInfo(info, kOpInsert); }), 0);
  // raiseDest and convertDest exclude each other in these two rows: an insert lifts a shallower
  // destination, a sprite brings it to the source's depth.
  EXPECT_TRUE(info.raiseDest && !info.convertDest && !info.inPlace && !info.hasParams);
  EXPECT_EQ(info.targetBits[1], 15);
  EXPECT_EQ(info.targetBits[5], 24);
  ASSERT_EQ(Absorbed([&] { ImgInfo(info, kOpSprite); }), 0);
  EXPECT_TRUE(info.convertDest && !info.raiseDest);
  ASSERT_EQ(Absorbed([&] { ImgInfo(info, kOpResample); }), 0);
  EXPECT_EQ(info.targetBits[0], 24);
  EXPECT_FALSE(info.inPlace);
}

TEST(ImgInitEx, MissingDestination) {
  Image src(2, 2, 24);
  ImgOpInfo info;
  ImgOpCtx ctx;
  Absorbed([&] { ImgInfo(info, kOpResample); });
  // Resample cannot run in place, so a null destination is an error here; FlipV below can, and
  // gets its source as destination.
  EXPECT_EQ(Absorbed([&] { ImgInitEx(info, ctx, &src.q, nullptr, 4, 4); }), kErrImgFunction);
  EXPECT_EQ(ErrText(kErrImgFunction), "Cannot initialize image function.");
  // An in-place operation works on its source.
  Absorbed([&] { ImgInfo(info, kOpFlipV); });
  ASSERT_EQ(Absorbed([&] { ImgInit(info, ctx, &src.q, nullptr); }), 0);
  EXPECT_EQ(ctx.src, &src.q);
  EXPECT_EQ(ctx.dst, &src.q);
  ASSERT_EQ(Absorbed([&] { ImgDone(ctx); }), 0);
  // No source: nothing prepared, nothing raised.
  ASSERT_EQ(Absorbed([&] { ImgInit(info, ctx, nullptr, &src.q); }), 0);
  // The null source is left in ctx, and ImgDone must accept a context in that state.
  EXPECT_EQ(ctx.src, nullptr);
  EXPECT_EQ(Absorbed([&] { ImgDone(ctx); }), 0);
}

// Soften reads neighbouring pixels and so needs its source unchanged until the end. Given one
// record for both sides, ImgInit points ctx.dst at ctx.temp; the caller writes there, and ImgDone
// exchanges the temp with the record and frees the old pixels. Without ImgDone the result would
// never reach img.
TEST(ImgInitEx, NotInPlaceOnOneRecordSwapsBack) {
  Image img(2, 1, 24, {1, 2, 3, 4, 5, 6});
  ImgOpInfo info;
  ImgOpCtx ctx;
  ASSERT_EQ(Absorbed([&] {
              ImgInfo(info, kOpSoften);
              ImgInit(info, ctx, &img.q, &img.q);
            }),
            0);
  EXPECT_TRUE(ctx.swapBack && ctx.tempOwned);
  EXPECT_EQ(ctx.dst, &ctx.temp);
  EXPECT_EQ(ctx.dstBytes, 6);
  EXPECT_EQ(MemCount(), 2);
  for (int i = 0; i < 6; ++i) ctx.dstPtr[i] = uint8_t(10 + ctx.srcPtr[i]);
  ASSERT_EQ(Absorbed([&] { ImgDone(ctx); }), 0);
  EXPECT_EQ(img.Bytes(), (std::vector<uint8_t>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(MemCount(), 1);  // the scratch image is gone
}

// XchgRB works at 24 bits, so here it is the source that moves to ctx.temp, converted, while img
// becomes the 24-bit destination. The result is written straight to img, and ImgDone has the temp
// to free.
TEST(ImgInitEx, ConvertsSourceToWorkingDepth) {
  Image img(2, 1, 16, {0xFF, 0xFF, 0x1F, 0x00});
  ImgOpInfo info;
  ImgOpCtx ctx;
  ASSERT_EQ(Absorbed([&] {
              ImgInfo(info, kOpXchgRB);
              ImgInit(info, ctx, &img.q, &img.q);
            }),
            0);
  EXPECT_EQ(ctx.src, &ctx.temp);
  EXPECT_EQ(ctx.dst, &img.q);
  EXPECT_EQ(ctx.src->bitsPerPixel, 24);
  EXPECT_EQ(ctx.dst->bitsPerPixel, 24);
  ASSERT_EQ(Absorbed([&] { ImgDone(ctx); }), 0);
  EXPECT_EQ(MemCount(), 1);
}

TEST(ImgInitEx, RefusesImagesWithoutPixels) {
  ImgOpInfo info;
  ImgOpCtx ctx;
  Absorbed([&] { ImgInfo(info, kOpFlipV); });
  Image empty;
  EXPECT_EQ(Absorbed([&] { ImgInit(info, ctx, &empty.q, &empty.q); }), kErrImgFunction);
  Image img(4, 4, 24);
  Qimg lying = ImgView(img.q.data, 4, 4, 24);  // claims more pixels than it holds
  // 4 x 100 at 24 bits needs 1200 bytes, while the block has 4 * 4 * 3 = 48.
  lying.height = 100;
  EXPECT_EQ(Absorbed([&] { ImgInit(info, ctx, &lying, &lying); }), kErrImgFunction);
  // A destination whose content is used must hold pixels too.
  Absorbed([&] { ImgInfo(info, kOpInsert); });
  Image dst;
  // Sizes and depth match the call, so the refusal comes from the missing pixel block.
  dst.q.width = dst.q.height = 8;
  dst.q.bitsPerPixel = 24;
  EXPECT_EQ(Absorbed([&] { ImgInitEx(info, ctx, &img.q, &dst.q, 8, 8); }), kErrImgFunction);
  EXPECT_EQ(MemCount(), 1);
}

#ifdef KIV_FAULT_INJECTION
// A failed operation never leaves part of a result: the (fresh) destination
// ends empty, an operation that leaves its source alone leaves it as it
// was, and nothing is left once the records end.
TEST(ImageOperations, EveryAllocationFailureLeavesNoPartialResult) {
  using Op = std::function<void(Qimg&, Qimg&)>;
  // keepsSource is false where a failure may come after the source was changed, as in "16 bits to
  // 8": the first conversion can succeed in place and the second fail.
  const struct {
    const char* name;
    bool keepsSource;
    Op op;
  } ops[] = {
      {"resample down", true, [](Qimg& s, Qimg& d) { ImgResample(s, d, 3, 2); }},
      {"resample up in place", true, [](Qimg& s, Qimg&) { ImgResample(s, s, 9, 7); }},
      {"to 8 bits in place", true, [](Qimg& s, Qimg&) { ImgConvBpp(s, s, 8); }},
      {"16 bits to 8", false, [](Qimg& s, Qimg& d) { ImgConvBpp(s, s, 16); ImgConvBpp(s, d, 8); }},
      {"insert raising", true, [](Qimg& s, Qimg& d) { ImgConvBpp(s, d, 8); ImgInsert(s, d, 1, 1); }},
      {"soften in place", true, [](Qimg& s, Qimg&) { Soften(s, s); }},
      {"gamma of 16 bits", false, [](Qimg& s, Qimg&) { ImgConvBpp(s, s, 16); Gamma(s, s, 2, 2, 2); }},
      {"dither", false,
       [](Qimg& s, Qimg& d) { PaletteBuilder pal; pal.add(s); pal.reduce(4); pal.remap24Dither(s, d); }},
  };
  for (const auto& c : ops) {
    // Lets the n-th allocation fail, for n = 1, 2 and so on, until the operation makes fewer than
    // n and ends with 0. By then each of its allocations has failed once.
    for (int n = 1;; ++n) {
      int32_t code = 0;
      {
        Image src(5, 4, 24), dst;
        for (int i = 0; i < src.q.size; ++i) src.q.data[i] = uint8_t(i * 7);
        const std::vector<uint8_t> before = src.Bytes();
        // Armed after the records are built, so the count starts with the operation's own
        // allocations.
        FaultArm(n, 0);
        code = Absorbed([&] { c.op(src.q, dst.q); });
        // Disarmed at once: on the last round the armed failure was never reached and would hit a
        // later allocation.
        FaultArm(0, 0);
        if (code != 0) {
          EXPECT_EQ(code, kErrMemAlloc) << c.name << " at allocation " << n;
          // Holds for "insert raising" too, where the first step may already have filled d before
          // the insert failed.
          EXPECT_EQ(dst.q.data, nullptr) << c.name << " at allocation " << n;
          EXPECT_EQ(MemCount(), 1) << c.name << " at allocation " << n;  // the source's block
          if (c.keepsSource) EXPECT_EQ(src.Bytes(), before) << c.name << " at allocation " << n;
        }
      }
      // Checked outside the inner block, once both records have freed what they held, on failing
      // and successful rounds alike.
      EXPECT_EQ(MemCount(), 0) << c.name << " at allocation " << n;
      if (code == 0) break;
      // Bounds the loop should an operation go on failing for every n.
      ASSERT_LT(n, 50) << c.name;
    }
  }
}
#endif

}  // namespace
}  // namespace kiv
