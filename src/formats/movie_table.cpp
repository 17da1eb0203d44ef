// Which writer makes a movie of each format.
#include "formats/format_ids.h"
#include "formats/movie.h"
#include "formats/avi/avi_writer.h"
#include "formats/flc/flc_writer.h"
#include "formats/gif/gif_writer.h"
#include "formats/hav/hav_writer.h"
#include "formats/lavf/lavf_writer.h"
#include "formats/mpeg/mpeg_writer.h"

namespace kiv {
namespace {

const MovieWriter kMovieTable[] = {
    {kFmtFLC, "mf.FLC", sizeof(FLCFile),
     [](void* state, const std::string& fileName, double& fps, int32_t) {
       FLCCreate(*static_cast<FLCFile*>(state), fileName, fps);
     },
     [](void* state, Qimg& img) { FLCSave(*static_cast<FLCFile*>(state), img); },
     [](void* state) { FLCClose(*static_cast<FLCFile*>(state)); },
     [](const void* state) { return FLCView(*static_cast<const FLCFile*>(state)); }, nullptr,
     nullptr},
    {kFmtAVI, "mf.AVI", sizeof(QAVIFile), AVIMovieCreate, AVIMovieSave, AVIMovieClose,
     AVIMovieView, AVIMoviePreset, AVIMovieSound},
    {kFmtHAV, "mf.HAV", sizeof(HAVFile), HAVMovieCreate, HAVMovieSave, HAVMovieClose, HAVMovieView,
     HAVMoviePreset, HAVMovieSound},
    {kFmtMPEG, "mf.MPG", sizeof(QMPGFile), MPGMovieCreate, MPGMovieSave, MPGMovieClose,
     MPGMovieView, MPGMoviePreset, MPGMovieSound},
    {kFmtGIF, "mf.GIF", sizeof(GIFFile), GIFMovieCreate, GIFMovieSave, GIFMovieClose, GIFMovieView,
     GIFMoviePreset, nullptr},
#define KIV_LAVF_ROW(type, label, sound)                                                  \
  {type, label, sizeof(LavfFile), LavfMovieCreate<type>, LavfMovieSave, LavfMovieClose, \
   LavfMovieView, LavfMoviePreset, sound}
    KIV_LAVF_ROW(kFmtMP4, "mf.MP4", LavfMovieSound),
    KIV_LAVF_ROW(kFmtMOV, "mf.MOV", LavfMovieSound),
    KIV_LAVF_ROW(kFmtMKV, "mf.MKV", LavfMovieSound),
    KIV_LAVF_ROW(kFmtWEBM, "mf.WEBM", LavfMovieSound),
    KIV_LAVF_ROW(kFmtWEBP, "mf.WEBP", nullptr),
    KIV_LAVF_ROW(kFmtAPNG, "mf.APNG", nullptr),
#undef KIV_LAVF_ROW
};

}  // namespace

const MovieWriter* MovieWriterFor(int32_t type) {
  for (const MovieWriter& row : kMovieTable)
    if (row.type == type && row.create) return &row;
  return nullptr;
}

}  // namespace kiv
