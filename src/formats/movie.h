// The movie record and its switchboard: create a movie of any writable
// format, pass frames to its writer, finish the file.
#pragma once

#include <cstdint>
#include <string>

#include "image/qimg.h"

namespace kiv {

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
};

// The row of a movie format, or null.
const MovieWriter* MovieWriterFor(int32_t type);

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
void MviImgSave(QMovie& movie, Qimg& img);
void MviClose(QMovie& movie);
// The writer's view; all zero for a record that is not open.
QMovieView MviView(const QMovie& movie);

}  // namespace kiv
