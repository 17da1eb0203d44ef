// MP4, MOV, Matroska, WebM, animated WebP and APNG through libavformat's
// muxers and libavcodec's encoders: H.264 (libx264) by default, VP9 for
// WebM, H.265 and AV1 on request; libwebp and apng for the pictures.
//
// Video is 4:2:0 unless 4:4:4 is asked for, with odd sizes padded by
// repeating the last column and row, the rate as an exact fraction, and the
// colours stated (BT.709 above 576 lines, BT.601 up to them, limited
// range). MP4 and MOV put their index first, so players start at once.
//
// The encoder lives in one process-wide slot, so one such movie is written
// at a time (creating another ends the first: its frames then fail with
// 9002); an encoder a failed conversion left there is freed when the next
// movie is created.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/movie.h"
#include "image/qimg.h"

namespace kiv {

constexpr int kLavfPathSize = 4096;

// One movie being written; zero-filled by LavfCreate and LavfClose.
struct LavfFile {
  int32_t type;    // format id: kFmtMP4 .. kFmtAPNG
  int32_t width;   // of the first frame; every frame has this size
  int32_t height;
  int32_t frames;  // frames the movie will have
  int32_t framesWritten;
  double fps;
  bool writable;
  bool started;    // the encoder is open and the header written
  uint32_t encoder;  // serial of its encoder in the slot
  char path[kLavfPathSize];
};
static_assert(std::is_trivially_copyable_v<LavfFile>);

// 9009 for a rate that is not positive; 9006 naming the file and the
// system's reason when it cannot be created.
void LavfCreate(LavfFile& movie, int32_t type, const std::string& path, double fps,
                int32_t frames);
// The first frame opens the encoder: 9005 when no encoder of the codec is
// installed. 9004 for a frame of another size or a failing encoder, 9002
// for a failing write, each naming the file and libav's reason.
void LavfSave(LavfFile& movie, Qimg& image);
void LavfClose(LavfFile& movie);

// "H.264: libx264" for each codec these movies can use whose encoder this
// libavcodec has.
std::vector<std::string> LavfInstalledEncoders();

// The rows of the movie switchboard; the type comes from the row.
template <int32_t Type>
void LavfMovieCreate(void* state, const std::string& path, double& fps, int32_t frames) {
  LavfCreate(*static_cast<LavfFile*>(state), Type, path, fps, frames);
}
void LavfMovieSave(void* state, Qimg& image);
void LavfMovieClose(void* state);
QMovieView LavfMovieView(const void* state);
void LavfMoviePreset(const WriterPresets& presets);
// AAC (Opus for WebM), encoded as the frames come.
void LavfMovieSound(void* state, const SoundTrack& track);

}  // namespace kiv
