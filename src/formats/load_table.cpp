// Which reader loads a still picture of each format.
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bay/bay_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/sgi/sgi_reader.h"
#include "formats/sun/sun_reader.h"
#include "formats/gif/gif_reader.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/tga/tga_reader.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/png/png_reader.h"
#include "formats/tiff/tiff_reader.h"

namespace kiv {
namespace {

// Maps a format id to the routine that loads it: ImgLoadRoutine scans a constant table and returns
// the routine without calling it.
struct LoadRow {
  int32_t id;
  LoadRoutine routine;
};

// The scan stops at the first matching row, so a second row with the same id would never be
// reached.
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
  // An id with no row gives null, so test the result before calling through it.
  return nullptr;
}

}  // namespace kiv
