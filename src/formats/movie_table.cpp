// Which writer makes a movie of each format.
#include "formats/format_ids.h"
#include "formats/movie.h"
#include "formats/writers/avi_writer.h"

namespace kiv {
namespace {

const MovieWriter kMovieTable[] = {
    {kFmtFLC, "mf.FLC", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kFmtAVI, "mf.AVI", sizeof(QAVIFile), AVIMovieCreate, AVIMovieSave, AVIMovieClose,
     AVIMovieView, AVIMoviePreset},
    {kFmtHAV, "mf.HAV", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kFmtMPEG, "mf.MPG", 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const MovieWriter* MovieWriterFor(int32_t type) {
  for (const MovieWriter& row : kMovieTable)
    if (row.type == type && row.create) return &row;
  return nullptr;
}

}  // namespace kiv
