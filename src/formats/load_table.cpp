// Which reader loads a still picture of each format.
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/readers/bmp_reader.h"
#include "formats/readers/bay_reader.h"
#include "formats/readers/pnm_reader.h"
#include "formats/readers/sgi_reader.h"
#include "formats/readers/sun_reader.h"
#include "formats/readers/gif_reader.h"
#include "formats/readers/pcx_reader.h"
#include "formats/readers/tga_reader.h"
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
    {kFmtTGA, TGALoad_},
    {kFmtPCX, PCXLoad_},
    {kFmtBMP, DIBLoad_},
    {kFmtGIF, GIFLoad},
    {kFmtJPEG, JPGLoad},
    {kFmtPNG, PNGLoad},
    {kFmtTIFF, TIFLoad},
    {kFmtSGI, SGILoad},
    {kFmtSUN, SUNLoad},
    {kFmtPNM, PNMLoad},
    {kFmtBAY, BAYLoad},
};

}  // namespace

LoadRoutine ImgLoadRoutine(int32_t id) {
  for (const LoadRow& row : kLoadTable)
    if (row.id == id) return row.routine;
  return nullptr;
}

}  // namespace kiv
