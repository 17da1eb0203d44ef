// Which reader loads a still picture of each format.
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/readers/jpeg_reader.h"
#include "formats/readers/png_reader.h"
#include "formats/readers/tiff_reader.h"

namespace kiv {
namespace {

struct LoadRow {
  int32_t id;
  LoadRoutine routine;
};

const LoadRow kLoadTable[] = {
    {kFmtTGA, nullptr},
    {kFmtPCX, nullptr},
    {kFmtBMP, nullptr},
    {kFmtGIF, nullptr},
    {kFmtJPEG, JPGLoad},
    {kFmtPNG, PNGLoad},
    {kFmtTIFF, TIFLoad},
    {kFmtSGI, nullptr},
    {kFmtSUN, nullptr},
    {kFmtPNM, nullptr},
    {kFmtBAY, nullptr},
};

}  // namespace

LoadRoutine ImgLoadRoutine(int32_t id) {
  for (const LoadRow& row : kLoadTable)
    if (row.id == id) return row.routine;
  return nullptr;
}

}  // namespace kiv
