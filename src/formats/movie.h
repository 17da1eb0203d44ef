// The movie record and its switchboard: create a movie of any writable
// format, pass frames to its writer, finish the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/lavf/web_presets.h"
#include "image/qimg.h"
#include "runtime/not_set.h"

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

// The codec settings of a conversion, handed to its writer when the movie
// is made (each writer reads its own). NOT_SET: the writer's default.
struct WriterPresets {
  int32_t aviCodec = kNotSet;      // FourCC
  int32_t aviKeyFrames = kNotSet;  // the compressor's default
  int32_t aviQuality = kNotSet;    // the compressor's default
  int32_t aviDataRate = kNotSet;   // no limit
  int32_t havCodec = kNotSet;
  int32_t mpgDataRate = kNotSet;   // KB/s
  WebPresets web;  // MP4, MOV, MKV, WebM, WebP, APNG, GIF
  int32_t dither = 0;  // 1: palettes a writer makes itself are dithered
  int32_t threads = 1;  // threads the writer's encoder may use, at least 1
};

// One open movie of one format. A writer is made for one file and holds all
// of its state; the object ending without close() abandons the file (its
// removal is the caller's).
class MovieWriter {
 public:
  virtual ~MovieWriter() = default;
  // Creates the file. fps is the caller's: a writer that must use another
  // rate stores back the rate it writes. frames is how many will come.
  virtual void create(const std::string& fileName, double& fps, int32_t frames) = 0;
  // Writes a frame. The writer may change the picture or take its pixels,
  // leaving the record with other pixels or none.
  virtual void save(Qimg& img) = 0;
  // Finishes the file.
  virtual void close() = 0;
  virtual QMovieView view() const = 0;
  // Takes the soundtrack after create, before the first frame; the track
  // stays valid until close. Only for formats whose row holds sound.
  virtual void sound(const SoundTrack& track);
  // Whether save takes 12-bit planar frames (image/qimg.h); any other
  // writer is handed them as 24-bit pictures.
  virtual bool takesPlanes() const { return false; }
};

// The movie writer of a format, part of its record (formats/registry.h).
struct MovieFormat {
  int32_t type;
  bool holdsSound;
  std::unique_ptr<MovieWriter> (*make)(const WriterPresets& presets);
};

// The row of a movie format, or null.
const MovieFormat* MovieFormatFor(int32_t type);

// Owned by the caller; emptied by MviCreate and again by MviClose.
struct QMovie {
  int32_t type = 0;
  std::unique_ptr<MovieWriter> writer;
};

// The frame rate is the caller's variable: the MPEG writer stores back the
// standard rate it uses. frames is the number of frames the caller will
// write.
void MviCreate(QMovie& movie, const std::string& fileName, double& fps, int32_t frames,
               const WriterPresets& presets = {});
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
