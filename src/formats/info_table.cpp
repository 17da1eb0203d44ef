// Which routine describes a file of each format. A format whose routine is
// not part of this build answers "File format not supported." (11002).
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/readers/bmp_reader.h"
#include "formats/writers/flc_writer.h"
#include "formats/readers/bay_reader.h"
#include "formats/readers/pnm_reader.h"
#include "formats/readers/sgi_reader.h"
#include "formats/readers/sun_reader.h"
#include "formats/readers/gif_reader.h"
#include "formats/readers/pcx_reader.h"
#include "formats/readers/tga_reader.h"
#include "formats/readers/jpeg_reader.h"
#include "formats/readers/mpeg_info.h"
#include "formats/readers/png_reader.h"
#include "formats/readers/tiff_reader.h"
#include "formats/writers/hav_writer.h"
#include "formats/sound/wav_info.h"
#include "formats/writers/avi_writer.h"
#include "formats/lavf_info.h"

namespace kiv {
namespace {

struct InfoRow {
  int32_t id;
  InfoRoutine routine;
};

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

InfoRoutine FFInfoRoutine(int32_t id) {
  for (const InfoRow& row : kInfoTable)
    if (row.id == id) return row.routine;
  return nullptr;
}

}  // namespace kiv
