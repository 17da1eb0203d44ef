/*
 * Changes brightness, contrast and gamma per channel by building a 256-entry table for each of
 * red, green and blue and passing every byte through its table. The three public operations differ
 * only in the operation code and curve function they hand to AutoTune_, which clamps the values,
 * builds the tables and applies them. TonesKeepPixels builds the same tables without an image, to
 * tell whether a set of values would change anything.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "image/adjust.h"
#include "image/image_op.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {
namespace {

using ToneCurve = void (*)(double value, uint8_t (&table)[256]);

void BrightnessCurve(double value, uint8_t (&t)[256]) {
  const int x = static_cast<int>(value);
  // The value is a percentage of the full range, cut towards zero: 50 adds 127, so 0 becomes 127
  // and 200 stops at 255; -50 subtracts 127.
  const int b = x * 255 / 100;
  for (int i = 0; i < 256; ++i) {
    int v = i + b;
    t[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Values move away from the middle (or towards 128 for negative contrast);
// the step m makes +100 a threshold at 128.
void ContrastCurve(double value, uint8_t (&t)[256]) {
  const int c = static_cast<int>(value);
  const int a = c < 0 ? -c : c;
  // Needs a magnitude of at most 100, since 101 would make k 128 and the divisor below 0. At 50, k
  // is 63 and m is 1, so 200 becomes 200 + 1 + 36 = 237 and 100 becomes 100 - 1 - 13 = 86. At 100,
  // m is 128, which drives 128 to 255 and 127 to 0. At -100 every level ends at 128.
  const int k = 127 * a / 100;
  const int m = 128 / (128 - k);
  for (int i = 0; i < 256; ++i) {
    int v;
    if (c >= 0)
      v = i >= 128 ? std::min(i + m + (i - 128) * a / 100, 255) : std::max(i - m - (127 - i) * a / 100, 0);
    else
      v = i >= 128 ? std::max(i - m - (i - 128) * a / 100, 128) : std::min(i + m + (127 - i) * a / 100, 128);
    t[i] = static_cast<uint8_t>(v);
  }
}

// ln(i / 255) for i = 1 .. 254, computed once.
const std::array<double, 256>& GammaLogs() {
  // Initialised on the first call, and by one thread only even if several arrive together. Entries
  // 0 and 255 stay 0 and are not used, because GammaCurve sets both ends itself.
  static const std::array<double, 256> logs = [] {
    std::array<double, 256> l{};
    for (int i = 1; i < 255; ++i) l[i] = std::log(i / 255.0);
    return l;
  }();
  return logs;
}

void GammaCurve(double value, uint8_t (&t)[256]) {
  const std::array<double, 256>& logs = GammaLogs();
  const double inverse = 1.0 / value;
  t[0] = 0;
  t[255] = 255;
  // This is 255 * (i / 255) ^ (1 / value), with the power taken through the stored logarithm.
  // Gamma 2 turns 64 into 127.75, stored as 128, so values above 1 brighten.
  for (int i = 1; i < 255; ++i) t[i] = static_cast<uint8_t>(RoundEven(255.0 * std::exp(logs[i] * inverse)));
}

bool IsIdentity(const uint8_t (&t)[256]) {
  for (int i = 0; i < 256; ++i)
    if (t[i] != i) return false;
  return true;
}

// Values that skip the curves and copy the picture.
bool Skipped(int32_t op, double red, double green, double blue) {
  // All three channels must agree: 0, 0, 5 still goes through the curves.
  auto all = [&](double v) { return SameReal(red, v) && SameReal(green, v) && SameReal(blue, v); };
  return all(0) || (op == kOpGamma && all(100));
}

// The curves of the three channels, each value clamped as the operation's
// parameters are.
void CurvesOf(const ImgOpInfo& info, double red, double green, double blue, ToneCurve curve,
              uint8_t (&tr)[256], uint8_t (&tg)[256], uint8_t (&tb)[256]) {
  // Parameters 0, 1 and 2 hold the limits for red, green and blue, in that order.
  const ImgParam* p = info.params;
  curve(ClampReal(red, p[0].min, p[0].max), tr);
  curve(ClampReal(green, p[1].min, p[1].max), tg);
  curve(ClampReal(blue, p[2].min, p[2].max), tb);
}

bool KeepsPixels(int32_t op, double red, double green, double blue, ToneCurve curve) {
  // Follows the same tests as AutoTune_, so a change to its shortcuts belongs here too.
  if (Skipped(op, red, green, blue)) return true;
  ImgOpInfo info;
  ImgInfo(info, op);
  uint8_t tr[256], tg[256], tb[256];
  CurvesOf(info, red, green, blue, curve, tr, tg, tb);
  return IsIdentity(tr) && IsIdentity(tg) && IsIdentity(tb);
}

void AutoTune_(int32_t op, Qimg& src, Qimg& dst, double red, double green, double blue, ToneCurve curve) {
  // Declared before name, so the string outlives the pointer given to it.
  const std::string context = "AutoTune_<-#" + std::to_string(op);
  MonName name(context.c_str());
  Monitored([&] {
    if (Skipped(op, red, green, blue)) {
      // This path keeps the source's depth, whereas the table path below does not.
      ImgCopy(src, dst);
      return;
    }
    ImgOpInfo info;
    ImgInfo(info, op);
    uint8_t tr[256], tg[256], tb[256];
    CurvesOf(info, red, green, blue, curve, tr, tg, tb);
    // Curves that change no byte (gamma 1, the default) leave a 24-bit
    // frame as it is; other depths still come out at 24 bits.
    if (src.bitsPerPixel == 24 && IsIdentity(tr) && IsIdentity(tg) && IsIdentity(tb)) {
      ImgCopy(src, dst);
      return;
    }
    ImgOpCtx ctx;
    ImgInit(info, ctx, &src, &dst);
    // Pixels at 24 bits, or the palette entries of an 8-bit image.
    const uint8_t* s = ctx.srcPtr;
    uint8_t* d = ctx.dstPtr;
    for (size_t i = 0, n = size_t(ctx.srcCount) * 3; i < n; i += 3) {
      // Bytes lie blue, green, red, hence tb first. Each output byte depends only on the input
      // byte at the same index, so s and d may be the same buffer.
      d[i] = tb[s[i]];
      d[i + 1] = tg[s[i + 1]];
      d[i + 2] = tr[s[i + 2]];
    }
    ImgDone(ctx);
  });
}

}  // namespace

bool TonesKeepPixels(const int32_t brightness[3], const int32_t contrast[3],
                     const double gamma[3]) {
  // Each operation has to be neutral by itself; brightness 10 is not excused by another step that
  // might undo it. The picture's depth is not considered.
  return KeepsPixels(kOpBrightness, brightness[0], brightness[1], brightness[2], BrightnessCurve) &&
         KeepsPixels(kOpContrast, contrast[0], contrast[1], contrast[2], ContrastCurve) &&
         KeepsPixels(kOpGamma, gamma[0], gamma[1], gamma[2], GammaCurve);
}

void Brightness(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue) {
  AutoTune_(kOpBrightness, src, dst, red, green, blue, BrightnessCurve);
}

void Contrast(Qimg& src, Qimg& dst, int32_t red, int32_t green, int32_t blue) {
  AutoTune_(kOpContrast, src, dst, red, green, blue, ContrastCurve);
}

void Gamma(Qimg& src, Qimg& dst, double red, double green, double blue) {
  AutoTune_(kOpGamma, src, dst, red, green, blue, GammaCurve);
}

}  // namespace kiv
