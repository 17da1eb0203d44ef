// Which routine describes a file of each format. A format whose routine is
// not part of this build answers "File format not supported." (11002).
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/flc/flc_reader.h"
#include "formats/bay/bay_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/sgi/sgi_reader.h"
#include "formats/sun/sun_reader.h"
#include "formats/gif/gif_reader.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/tga/tga_reader.h"
#include "formats/jpeg/jpeg_reader.h"
#include "formats/mpeg/mpeg_info.h"
#include "formats/png/png_reader.h"
#include "formats/tiff/tiff_reader.h"
#include "formats/hav/hav_writer.h"
#include "formats/sound/wav_info.h"
#include "formats/avi/avi_writer.h"
#include "formats/lavf/lavf_info.h"

namespace kiv {
namespace {

// Pairs a format id with the routine that fills a QFFInfo for files of that format.
struct InfoRow {
  int32_t id;
  InfoRoutine routine;
};

// The order of rows matters only if an id is entered twice: the lookup stops at the first match,
// so a second row would never be reached. Several ids may share a routine, as the six from kFmtMP4
// to kFmtAPNG do.
const InfoRow kInfoTable[] = {
    {kFmtTGA, TGAInfo},
    {kFmtPCX, PCXInfo},
    {kFmtBMP, BMPInfo},
    {kFmtGIF, GIFInfo},
    {kFmtFLC, FLCInfo},
    {kFmtAVI, AVIInfo},
    {kFmtHAV, HAVInfo},
    {kFmtJPEG, JPGInfo},
    {kFmtPNG, PNGInfo},
    {kFmtTIFF, TIFInfo},
    {kFmtMPEG, MPGInfo},
    {kFmtWAV, WAVInfo},
    {kFmtSGI, SGIInfo},
    {kFmtSUN, SUNInfo},
    {kFmtPNM, PNMInfo},
    {kFmtBAY, BAYInfo},
    {kFmtMP4, LavfInfo},
    {kFmtMOV, LavfInfo},
    {kFmtMKV, LavfInfo},
    {kFmtWEBM, LavfInfo},
    {kFmtWEBP, LavfInfo},
    {kFmtAPNG, LavfInfo},
};

}  // namespace

// Scans the table from the top. An id without a row gives null, so a caller must test the result
// before calling it.
InfoRoutine FFInfoRoutine(int32_t id) {
  for (const InfoRow& row : kInfoTable)
    if (row.id == id) return row.routine;
  return nullptr;
}

}  // namespace kiv
