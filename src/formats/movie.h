// The movie record and its switchboard: create a movie of any writable
// format, pass frames to its writer, finish the file.
#pragma once

#include <cstdint>
#include <string>

#include "formats/lavf/web_presets.h"
#include "image/qimg.h"

namespace kiv {

struct SoundTrack;

// What the movie dispatch reads from an open writer's state.
struct QMovieView {
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
  int32_t bitsPerPixel;
  int32_t frames;         // frame count of the movie
  double fps;
  int32_t framesWritten;
  bool writing;           // the writer accepts frames
};

// The codec settings of a conversion that the writers take over before a
// movie is created (each writer reads its own).
struct WriterPresets {
  int32_t aviCodec;
  int32_t aviKeyFrames;  // kNotSet: the compressor's default
  int32_t aviQuality;    // kNotSet: the compressor's default
  int32_t aviDataRate;   // kNotSet: no limit
  int32_t havCodec;
  int32_t mpgDataRate;
  WebPresets web;  // MP4, MOV, MKV, WebM, WebP, APNG, GIF
  int32_t dither;  // 1: palettes a writer makes itself are dithered
};

// One row of the movie switchboard, supplied by each movie writer.
struct MovieWriter {
  int32_t type;
  const char* label;  // memory label of the state block, e.g. "mf.FLC"
  int32_t stateSize;
  void (*create)(void* state, const std::string& fileName, double& fps,
                 int32_t frames);
  void (*save)(void* state, Qimg& img);
  void (*close)(void* state);
  QMovieView (*view)(const void* state);
  // Takes the conversion's codec settings; null for writers without any.
  void (*preset)(const WriterPresets& presets);
  // Takes the soundtrack after create, before the first frame; the track
  // stays valid until close. Null for formats that hold no sound.
  void (*sound)(void* state, const SoundTrack& track);
};

// The row of a movie format, or null.
const MovieWriter* MovieWriterFor(int32_t type);
// Hands the settings to the writer of type, if it takes any.
void MviPreset(int32_t type, const WriterPresets& presets);

// Owned by the caller; cleared by MviCreate and again by MviClose. Only the
// state block of `type` is allocated.
struct QMovie {
  int32_t type;
  void* flc;
  void* avi;
  void* hav;
  void* mpg;
};

// The frame rate is the caller's variable: the MPEG writer stores back the
// standard rate it uses. frames is the number of frames the caller will
// write.
void MviCreate(QMovie& movie, const std::string& fileName, double& fps, int32_t frames);
// Gives the open movie its soundtrack, before the first frame; the track
// must stay valid until the movie is closed or discarded.
void MviSound(QMovie& movie, const SoundTrack& track);
// Whether movies of the type can hold a soundtrack.
bool MviHoldsSound(int32_t type);
void MviImgSave(QMovie& movie, Qimg& img);
void MviClose(QMovie& movie);
// Ends the movie when it is not to be kept (its file is the caller's to
// remove); also after a failure released the writer's state. Never raises.
void MviDiscard(QMovie& movie);
// How many frames a movie of the type can hold; INT32_MAX when the format
// sets no limit.
int32_t MviMaxFrames(int32_t type);
// The output names a movie can have, for messages.
inline constexpr const char* kMovieOutputExtensions =
    ".avi, .mpg, .mpeg, .mpe, .m1v, .m2v, .fli, .flc, .hav, .mp4, .m4v, .mov, .mkv, .webm, .gif, "
    ".webp, .apng";
// The writer's view; all zero for a record that is not open.
QMovieView MviView(const QMovie& movie);

}  // namespace kiv
