// Which writer makes a movie of each format.
#include "formats/avi/avi_writer.h"
#include "formats/flc/flc_writer.h"
#include "formats/format_ids.h"
#include "formats/gif/gif_writer.h"
#include "formats/hav/hav_writer.h"
#include "formats/lavf/lavf_writer.h"
#include "formats/movie.h"
#include "formats/mpeg/mpeg_writer.h"

namespace kiv {
namespace {

// Looks up by format id the function that builds a movie's writer. Make adapts a writer class
// whose constructor takes the presets to the table's plain function pointer; the other rows name a
// factory function directly.
template <class Writer>
std::unique_ptr<MovieWriter> Make(const WriterPresets& presets) {
  return std::make_unique<Writer>(presets);
}

// The lookup stops at the first match, so a second row of the same type would never be reached.
const MovieFormat kMovieTable[] = {
    {kFmtFLC, false, Make<FlcWriter>},
    {kFmtAVI, true, MakeAviWriter},
    {kFmtHAV, true, MakeHavWriter},
    {kFmtMPEG, true, Make<MpegWriter>},
    {kFmtGIF, false, MakeGifWriter},
    {kFmtMP4, true, MakeLavfWriter<kFmtMP4>},
    {kFmtMOV, true, MakeLavfWriter<kFmtMOV>},
    {kFmtMKV, true, MakeLavfWriter<kFmtMKV>},
    {kFmtWEBM, true, MakeLavfWriter<kFmtWEBM>},
    {kFmtWEBP, false, MakeLavfWriter<kFmtWEBP>},
    {kFmtAPNG, false, MakeLavfWriter<kFmtAPNG>},
};

}  // namespace

// The row lives in a static table, so the pointer stays valid and is not the caller's to free.
const MovieFormat* MovieFormatFor(int32_t type) {
  for (const MovieFormat& row : kMovieTable)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace kiv
