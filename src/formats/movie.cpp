#include "formats/movie.h"

#include <climits>

#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/hav/hav_writer.h"
#include "image/convert.h"
#include "runtime/monitor.h"

namespace kiv {

void MovieWriter::sound(const SoundTrack&) { Raise(kErrMovieWrite); }

void MviCreate(QMovie& movie, const std::string& fileName, double& fps, int32_t frames,
               const WriterPresets& presets) {
  MonName name("MviCreate", fileName);
  movie = QMovie{};
  Monitored([&] {
    const MovieFormat* format = MovieFormatFor(FFType(fileName));
    if (!format) Raise(kErrMovieInvalid);
    std::unique_ptr<MovieWriter> writer = format->make(presets);
    writer->create(fileName, fps, frames);
    movie.type = format->type;
    movie.writer = std::move(writer);
  });
}

void MviSound(QMovie& movie, const SoundTrack& track) {
  MonName name("MviSound");
  if (!movie.writer || !MviHoldsSound(movie.type)) Raise(kErrMovieWrite);
  movie.writer->sound(track);
}

bool MviHoldsSound(int32_t type) {
  const MovieFormat* format = MovieFormatFor(type);
  return format && format->holdsSound;
}

void MviImgSave(QMovie& movie, Qimg& img) {
  MonName name("MviImgSave");
  if (!movie.writer || !movie.writer->view().writing) Raise(kErrMovieWrite);
  // Planes are never read as another depth's pixels.
  if (img.bitsPerPixel == 12 && !movie.writer->takesPlanes()) ImgConvBpp(img, img, 24);
  movie.writer->save(img);
}

void MviClose(QMovie& movie) {
  MonName name("MviClose");
  // A failed close still ends the movie.
  std::unique_ptr<MovieWriter> writer = std::move(movie.writer);
  movie = QMovie{};
  if (writer) writer->close();
}

void MviDiscard(QMovie& movie) {
  std::unique_ptr<MovieWriter> writer = std::move(movie.writer);
  movie = QMovie{};
  // After a failure no frame is entered for the close, so the failure's
  // message stays as it is.
  if (writer && ErrCode() == 0) MonitoredAbsorb([&] { writer->close(); });
}

int32_t MviMaxFrames(int32_t type) {
  switch (type) {
    case kFmtFLC: return 0xFFFF;  // the header counts frames in 16 bits
    case kFmtHAV: return kHAVMaxFrames;
    default: return INT32_MAX;
  }
}

QMovieView MviView(const QMovie& movie) { return movie.writer ? movie.writer->view() : QMovieView{}; }

}  // namespace kiv
