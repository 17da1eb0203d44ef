// Which writer makes a movie of each format.
#include "formats/avi/avi_writer.h"
#include "formats/flc/flc_writer.h"
#include "formats/format_ids.h"
#include "formats/gif/gif_writer.h"
#include "formats/hav/hav_writer.h"
#include "formats/lavf/lavf_writer.h"
#include "formats/movie.h"
#include "formats/mpeg/mpeg_writer.h"
#include "runtime/buffer.h"

namespace kiv {
namespace {

// A writer still made of a state block and functions over it.
struct LegacyRow {
  int32_t stateSize;
  void (*create)(void* state, const std::string& fileName, double& fps, int32_t frames);
  void (*save)(void* state, Qimg& img);
  void (*close)(void* state);
  QMovieView (*view)(const void* state);
  void (*preset)(const WriterPresets& presets);
  void (*sound)(void* state, const SoundTrack& track);
};

class LegacyWriter final : public MovieWriter {
 public:
  explicit LegacyWriter(const LegacyRow& row) : row_(row) { state_.assignZero(row.stateSize); }
  void create(const std::string& fileName, double& fps, int32_t frames) override {
    row_.create(state_.data(), fileName, fps, frames);
  }
  void save(Qimg& img) override { row_.save(state_.data(), img); }
  void close() override { row_.close(state_.data()); }
  QMovieView view() const override { return row_.view(state_.data()); }
  void sound(const SoundTrack& track) override { row_.sound(state_.data(), track); }

 private:
  const LegacyRow& row_;
  Buffer<uint8_t> state_;
};

// Presets a conversion set up (rather than a caller's defaults) reach the
// legacy writers' shared settings.
bool Given(const WriterPresets& p) { return p.aviCodec != kNotSet || p.havCodec != kNotSet; }

template <const LegacyRow& row>
std::unique_ptr<MovieWriter> MakeLegacy(const WriterPresets& presets) {
  if (row.preset && Given(presets)) row.preset(presets);
  return std::make_unique<LegacyWriter>(row);
}

constexpr LegacyRow kFLC = {
    sizeof(FLCFile),
    [](void* state, const std::string& fileName, double& fps, int32_t) {
      FLCCreate(*static_cast<FLCFile*>(state), fileName, fps);
    },
    [](void* state, Qimg& img) { FLCSave(*static_cast<FLCFile*>(state), img); },
    [](void* state) { FLCClose(*static_cast<FLCFile*>(state)); },
    [](const void* state) { return FLCView(*static_cast<const FLCFile*>(state)); }, nullptr,
    nullptr};
constexpr LegacyRow kAVI = {sizeof(QAVIFile), AVIMovieCreate, AVIMovieSave, AVIMovieClose,
                            AVIMovieView,     AVIMoviePreset, AVIMovieSound};
constexpr LegacyRow kHAV = {sizeof(HAVFile), HAVMovieCreate, HAVMovieSave, HAVMovieClose,
                            HAVMovieView,    HAVMoviePreset, HAVMovieSound};
constexpr LegacyRow kMPG = {sizeof(QMPGFile), MPGMovieCreate, MPGMovieSave, MPGMovieClose,
                            MPGMovieView,     MPGMoviePreset, MPGMovieSound};
constexpr LegacyRow kGIF = {sizeof(GIFFile), GIFMovieCreate, GIFMovieSave, GIFMovieClose,
                            GIFMovieView,    GIFMoviePreset, nullptr};
template <int32_t type>
constexpr LegacyRow kLavf = {sizeof(LavfFile), LavfMovieCreate<type>, LavfMovieSave,
                             LavfMovieClose,   LavfMovieView,         LavfMoviePreset,
                             LavfMovieSound};

const MovieFormat kMovieTable[] = {
    {kFmtFLC, false, MakeLegacy<kFLC>},
    {kFmtAVI, true, MakeLegacy<kAVI>},
    {kFmtHAV, true, MakeLegacy<kHAV>},
    {kFmtMPEG, true, MakeLegacy<kMPG>},
    {kFmtGIF, false, MakeLegacy<kGIF>},
    {kFmtMP4, true, MakeLegacy<kLavf<kFmtMP4>>},
    {kFmtMOV, true, MakeLegacy<kLavf<kFmtMOV>>},
    {kFmtMKV, true, MakeLegacy<kLavf<kFmtMKV>>},
    {kFmtWEBM, true, MakeLegacy<kLavf<kFmtWEBM>>},
    {kFmtWEBP, false, MakeLegacy<kLavf<kFmtWEBP>>},
    {kFmtAPNG, false, MakeLegacy<kLavf<kFmtAPNG>>},
};

}  // namespace

const MovieFormat* MovieFormatFor(int32_t type) {
  for (const MovieFormat& row : kMovieTable)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace kiv
