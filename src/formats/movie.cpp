#include "formats/movie.h"

#include <climits>
#include <cstring>

#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/hav/hav_writer.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

void*& StateField(QMovie& movie, int32_t type) {
  switch (type) {
    case kFmtFLC: return movie.flc;
    case kFmtAVI: return movie.avi;
    case kFmtHAV: return movie.hav;
    default: return movie.mpg;
  }
}

}  // namespace

void MviCreate(QMovie& movie, const std::string& fileName, double& fps, int32_t frames) {
  MonName name("MviCreate", fileName);
  try {
    Monitored([&] {
      movie = QMovie{};
      movie.type = FFType(fileName);
      const MovieWriter* writer = MovieWriterFor(movie.type);
      if (!writer) Raise(kErrMovieInvalid);
      void*& state = StateField(movie, movie.type);
      MemAlloc(state, writer->stateSize);
      MemName(state, "MviCreate", writer->label);
      std::memset(state, 0, static_cast<size_t>(writer->stateSize));
      writer->create(state, fileName, fps, frames);
    });
  } catch (...) {
    // The monitor has released the state block: leave an empty record, so
    // that closing it does nothing.
    movie = QMovie{};
    throw;
  }
  // A frame the caller made absorbing ends a failed create without a throw.
  if (ErrCode() != 0) movie = QMovie{};
}

void MviSound(QMovie& movie, const SoundTrack& track) {
  MonName name("MviSound");
  const MovieWriter* writer = MovieWriterFor(movie.type);
  if (!writer || !writer->sound) Raise(kErrMovieWrite);
  writer->sound(StateField(movie, movie.type), track);
}

bool MviHoldsSound(int32_t type) {
  const MovieWriter* writer = MovieWriterFor(type);
  return writer && writer->sound;
}

void MviImgSave(QMovie& movie, Qimg& img) {
  MonName name("MviImgSave");
  const MovieWriter* writer = MovieWriterFor(movie.type);
  if (!writer || !writer->view(StateField(movie, movie.type)).writing)
    Raise(kErrMovieWrite);
  writer->save(StateField(movie, movie.type), img);
}

void MviClose(QMovie& movie) {
  MonName name("MviClose");
  if (const MovieWriter* writer = MovieWriterFor(movie.type)) {
    void*& state = StateField(movie, movie.type);
    try {
      if (MemIsTracked(state)) writer->close(state);
    } catch (...) {
      // A failed close still ends the movie: the state block was acquired
      // outside the failing frame, so the monitor does not release it.
      MemFree(state);
      movie = QMovie{};
      throw;
    }
    MemFree(state);
  }
  movie = QMovie{};
}

void MviDiscard(QMovie& movie) {
  if (const MovieWriter* writer = MovieWriterFor(movie.type)) {
    void*& state = StateField(movie, movie.type);
    // After a failure the monitor has released the state: no frame is
    // entered then, so the failure's message stays as it is.
    if (MemIsTracked(state)) {
      MonitoredAbsorb([&] { writer->close(state); });
      MemFree(state);
    }
  }
  movie = QMovie{};
}

int32_t MviMaxFrames(int32_t type) {
  switch (type) {
    case kFmtFLC: return 0xFFFF;  // the header counts frames in 16 bits
    case kFmtHAV: return kHAVMaxFrames;
    default: return INT32_MAX;
  }
}

void MviPreset(int32_t type, const WriterPresets& presets) {
  if (const MovieWriter* writer = MovieWriterFor(type))
    if (writer->preset) writer->preset(presets);
}

QMovieView MviView(const QMovie& movie) {
  const MovieWriter* writer = MovieWriterFor(movie.type);
  void* state = StateField(const_cast<QMovie&>(movie), movie.type);
  return writer && state ? writer->view(state) : QMovieView{};
}

}  // namespace kiv
