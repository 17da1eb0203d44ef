#include "formats/save_depth.h"

#include <cstring>

#include "formats/format_ids.h"
#include "formats/avi/avi_writer.h"
#include "formats/gif/gif_writer.h"
#include "image/convert.h"
#include "image/image_op.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {
namespace {

struct SaveBppRow {
  int32_t format;
  int32_t bits[6];  // for 8, 15, 16, 24, 32, other
};

// One row per writer-table row, in the same order; the first row whose id
// matches is used.
const SaveBppRow kSaveBpp[] = {
    {kFmtAVI, {8, 15, 24, 24, 24, 24}},  {kFmtBMP, {8, 15, 24, 24, 24, 24}},
    {kFmtBMP, {8, 15, 24, 24, 24, 24}},  {kFmtFLC, {8, 8, 8, 8, 8, 8}},
    {kFmtHAV, {8, 16, 16, 24, 24, 24}},  {kFmtJPEG, {24, 24, 24, 24, 24, 24}},
    {kFmtPCX, {8, 24, 24, 24, 24, 24}},  {kFmtPNG, {8, 24, 24, 24, 24, 24}},
    {kFmtTGA, {8, 15, 24, 24, 24, 24}},  {kFmtMPEG, {24, 24, 24, 24, 24, 24}},
    {kFmtMPEG, {24, 24, 24, 24, 24, 24}}, {kFmtWAV, {0, 0, 0, 0, 0, 0}},
    {kFmtSGI, {24, 24, 24, 24, 24, 24}}, {kFmtSUN, {8, 24, 24, 24, 24, 24}},
    {kFmtPNM, {24, 24, 24, 24, 24, 24}}, {kFmtTIFF, {8, 24, 24, 24, 24, 24}},
    {kFmtMP4, {24, 24, 24, 24, 24, 24}}, {kFmtMOV, {24, 24, 24, 24, 24, 24}},
    {kFmtMKV, {24, 24, 24, 24, 24, 24}}, {kFmtWEBM, {24, 24, 24, 24, 24, 24}},
    // GIF: the depth query below, as it depends on the palette setting.
    {kFmtWEBP, {24, 24, 24, 24, 24, 24}}, {kFmtAPNG, {24, 24, 24, 24, 24, 24}},
};

struct DepthQueryRow {
  int32_t format;
  DepthQuery query;
};

const DepthQueryRow kDepthQueries[] = {
    {kFmtAVI, AVIMovieBpp},
    {kFmtGIF, GIFMovieBpp},
};

}  // namespace

int32_t FFSaveBpp(int32_t format, int32_t bitsPerPixel) {
  for (const SaveBppRow& row : kSaveBpp)
    if (row.format == format) return row.bits[ImgDepthSlot_(bitsPerPixel)];
  return kNotSet;
}

DepthQuery FFDepthQuery(int32_t format) {
  for (const DepthQueryRow& row : kDepthQueries)
    if (row.format == format) return row.query;
  return nullptr;
}

int32_t FFMovieBpp(int32_t format, int32_t width, int32_t height, int32_t bitsPerPixel,
                   const WriterPresets& presets) {
  if (DepthQuery query = FFDepthQuery(format)) {
    int32_t depth = query(width, height, bitsPerPixel, presets);
    return ErrCode() != 0 ? kNotSet : depth;
  }
  return FFSaveBpp(format, bitsPerPixel);
}

void FFSaveFrame(int32_t format, QSaveFrame& frame, Qimg& image) {
  ErrClear();
  frame = QSaveFrame{};
  int32_t depth = FFSaveBpp(format, image.bitsPerPixel);
  bool acceptable = ImgValid(image) && image.width >= 4 && image.width <= 4096 &&
                    image.height >= 4 && image.height <= 4096 && depth != kNotSet;
  if (!acceptable) Raise(kErrFFInit);
  if (depth == image.bitsPerPixel) {
    frame.image = &image;
    return;
  }
  ImgConvBpp(image, frame.converted, depth);
  frame.owned = true;
  frame.image = &frame.converted;
}

void FFSaveFrameDone(QSaveFrame& frame) {
  frame = QSaveFrame{};
}

}  // namespace kiv
