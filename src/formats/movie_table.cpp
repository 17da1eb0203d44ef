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

// A writer still made of a state record and functions over it.
struct LegacyRow {
  void (*create)(void* state, const std::string& fileName, double& fps, int32_t frames);
  void (*save)(void* state, Qimg& img);
  void (*close)(void* state);
  QMovieView (*view)(const void* state);
  void (*preset)(const WriterPresets& presets);
  void (*sound)(void* state, const SoundTrack& track);
};

template <class State>
class LegacyWriter final : public MovieWriter {
 public:
  explicit LegacyWriter(const LegacyRow& row) : row_(row) {}
  void create(const std::string& fileName, double& fps, int32_t frames) override {
    row_.create(&state_, fileName, fps, frames);
  }
  void save(Qimg& img) override { row_.save(&state_, img); }
  void close() override { row_.close(&state_); }
  QMovieView view() const override { return row_.view(&state_); }
  void sound(const SoundTrack& track) override { row_.sound(&state_, track); }

 private:
  const LegacyRow& row_;
  State state_{};
};

// Presets a conversion set up (rather than a caller's defaults) reach the
// legacy writers' shared settings.
bool Given(const WriterPresets& p) { return p.aviCodec != kNotSet || p.havCodec != kNotSet; }

template <class State, const LegacyRow& row>
std::unique_ptr<MovieWriter> MakeLegacy(const WriterPresets& presets) {
  if (row.preset && Given(presets)) row.preset(presets);
  return std::make_unique<LegacyWriter<State>>(row);
}

constexpr LegacyRow kFLC = {
    [](void* state, const std::string& fileName, double& fps, int32_t) {
      FLCCreate(*static_cast<FLCFile*>(state), fileName, fps);
    },
    [](void* state, Qimg& img) { FLCSave(*static_cast<FLCFile*>(state), img); },
    [](void* state) { FLCClose(*static_cast<FLCFile*>(state)); },
    [](const void* state) { return FLCView(*static_cast<const FLCFile*>(state)); }, nullptr,
    nullptr};
constexpr LegacyRow kAVI = {AVIMovieCreate, AVIMovieSave, AVIMovieClose,
                            AVIMovieView,     AVIMoviePreset, AVIMovieSound};
constexpr LegacyRow kHAV = {HAVMovieCreate, HAVMovieSave, HAVMovieClose,
                            HAVMovieView,    HAVMoviePreset, HAVMovieSound};
constexpr LegacyRow kMPG = {MPGMovieCreate, MPGMovieSave, MPGMovieClose,
                            MPGMovieView,     MPGMoviePreset, MPGMovieSound};
template <int32_t type>
constexpr LegacyRow kLavf = {LavfMovieCreate<type>, LavfMovieSave,
                             LavfMovieClose,   LavfMovieView,         LavfMoviePreset,
                             LavfMovieSound};

const MovieFormat kMovieTable[] = {
    {kFmtFLC, false, MakeLegacy<FLCFile, kFLC>},
    {kFmtAVI, true, MakeLegacy<QAVIFile, kAVI>},
    {kFmtHAV, true, MakeLegacy<HAVFile, kHAV>},
    {kFmtMPEG, true, MakeLegacy<QMPGFile, kMPG>},
    {kFmtGIF, false, MakeGifWriter},
    {kFmtMP4, true, MakeLegacy<LavfFile, kLavf<kFmtMP4>>},
    {kFmtMOV, true, MakeLegacy<LavfFile, kLavf<kFmtMOV>>},
    {kFmtMKV, true, MakeLegacy<LavfFile, kLavf<kFmtMKV>>},
    {kFmtWEBM, true, MakeLegacy<LavfFile, kLavf<kFmtWEBM>>},
    {kFmtWEBP, false, MakeLegacy<LavfFile, kLavf<kFmtWEBP>>},
    {kFmtAPNG, false, MakeLegacy<LavfFile, kLavf<kFmtAPNG>>},
};

}  // namespace

const MovieFormat* MovieFormatFor(int32_t type) {
  for (const MovieFormat& row : kMovieTable)
    if (row.type == type) return &row;
  return nullptr;
}

}  // namespace kiv
