/*
 * Answers at what depth a picture is stored, from the format's record or a movie writer's own
 * query, and readies single frames for a writer. A frame already at the stored depth is lent as it
 * is; another is converted into storage inside the QSaveFrame. FFSaveFrameDone then resets that
 * frame.
 */
#include "formats/save_depth.h"

#include <cstring>

#include "formats/registry.h"
#include "image/convert.h"
#include "image/image_op.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {
int32_t FFSaveBpp(int32_t format, int32_t bitsPerPixel) {
  const FormatRecord* r = FormatFor(format);
  return r ? r->save[size_t(ImgDepthSlot_(bitsPerPixel))] : kNotSet;
}

DepthQuery FFDepthQuery(int32_t format) {
  const FormatRecord* r = FormatFor(format);
  return r ? r->depth : nullptr;
}

int32_t FFMovieBpp(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const WriterPresets& presets) {
  if (DepthQuery query = FFDepthQuery(format)) {
    int32_t depth = query(width, height, bitsPerPixel, presets);
    // The query's answer counts only while the error code is clear.
    return ErrCode() != 0 ? kNotSet : depth;
  }
  return FFSaveBpp(format, bitsPerPixel);
}

void FFSaveFrame(int32_t format, QSaveFrame& frame, Qimg& image, bool takesPlanes) {
  ErrClear();
  frame = QSaveFrame{};
  int32_t depth =
      image.bitsPerPixel == 12 && takesPlanes ? 12 : FFSaveBpp(format, image.bitsPerPixel);
  bool acceptable = ImgValid(image) && image.width >= 4 && image.width <= 4096 &&
                    image.height >= 4 && image.height <= 4096 && depth != kNotSet;
  if (!acceptable) Raise(kErrFFInit);
  if (depth == image.bitsPerPixel) {
    frame.image = &image;
    return;
  }
  ImgConvBpp(image, frame.converted, depth);
  frame.owned = true;
  // This points into frame itself, so a copy of frame would still refer to the first one's pixels.
  frame.image = &frame.converted;
}

void FFSaveFrameDone(QSaveFrame& frame) {
  frame = QSaveFrame{};
}

}  // namespace kiv
