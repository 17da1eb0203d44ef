// AVI movies: the video codec settings of one movie and the preparation of
// a compressor for a frame size and depth (an unknown FourCC falls back to
// "cvid", a compressor that cannot be used to full frames, each with a
// warning in the conversion report), the writer, and the reader that
// describes existing AVI files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/ff_info.h"
#include "formats/movie.h"
#include "formats/sound/sound_source.h"
#include "formats/sound/wave_convert.h"
#include "image/qimg.h"
#include "platform/avifile.h"
#include "platform/icm.h"
#include "runtime/buffer.h"

namespace kiv {

// The video codec settings of one movie, and what preparing a compressor
// made of them.
struct AviVideoSettings {
  uint32_t codec = FourCC("cvid");  // FourCC of the compressor
  int32_t keyFrames = 15;           // a key frame every that many frames
  int32_t dataRate = 0;             // KB/s, 0 = no limit
  int32_t quality = -1;             // 0..100, -1 for the compressor's default
  int32_t bitsPerPixel = 24;        // output depth of the prepared codec; 16 is stored as 15
  bool uncompressed = false;        // the prepared codec stores full frames
  bool hasState = false;            // state holds the prepared compressor's state
  IcmState state{};
  AVICOMPRESSOPTIONS options{};  // rebuilt by AVIMakeVideoDefaults_; lpParms points at state
};

struct AviFileCloser {
  void operator()(AviFile* file) const { AVIFileAbandon(file); }
};
// An open AVI file, freed when the owner ends; a written file is completed
// only by an explicit AVIFileRelease.
using AviFileHandle = std::unique_ptr<AviFile, AviFileCloser>;

// One AVI file being read.
struct QAVIFile {
  AviFileHandle file;
  AviStream* video = nullptr;  // the first video stream
  AviStream* audio = nullptr;  // the first audio stream, null when none or dropped
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  int32_t bitsPerPixel = 0;  // 16 is stored as 15
  int32_t frames = 0;        // video length
  int32_t fileSize = 0;
  double fps = 0;
  AVISTREAMINFO videoInfo{};
  AVISTREAMINFO audioInfo{};
  Buffer<uint8_t> videoFormat;  // the stream's format
  int32_t videoFormatSize = 0;
  // The audio stream's own format record with its extra bytes after it;
  // sl.InFormat points into it.
  Buffer<WAVEFORMATEX> audioFormat;
  QSndLoad sl{};  // the audio stream's format and length in PCM sample frames
};

// Settings. keyFrames kNotSet asks the compressor for its default (15 when
// none answers); quality kNotSet is -1, dataRate kNotSet is 0.
AviVideoSettings AVIVideoSettings(uint32_t codec, int32_t keyFrames, int32_t quality,
                                  int32_t dataRate);
// A conversion's presets; codec kNotSet is Cinepak.
AviVideoSettings AVIVideoSettingsFor(const WriterPresets& presets);
// Prepares a compressor for frames of that size and depth; leaves the
// settings complete. A FourCC no compressor is listed for becomes "cvid"; a
// listed one that is not installed or refuses the frames gives full frames.
// Every such change, and a depth or padded size the compressor stores
// instead of the one asked for, is reported as a warning.
void AVISetVC(AviVideoSettings& settings, int32_t width, int32_t height, int32_t bytesPerPixel);
// One attempt with settings.codec; 8007 when it cannot compress such frames.
void AVISetVC_(AviVideoSettings& settings, int32_t width, int32_t height, int32_t bytesPerPixel);
void AVIMakeVideoDefaults_(AviVideoSettings& settings);
// "(" + FourCC + ") " and the compressor's description, or " Full frames,
// uncompressed".
std::string AVIGetVideoName(uint32_t codec);
// "(#" + tag + ") " and the format's name.
std::string AVIGetAudioName_(int32_t formatTag);
// A bottom-up DIB header.
void FillBitmapInfo_(BITMAPINFOHEADER* header, int32_t width, int32_t height,
                     const uint8_t (*palette)[3], int32_t bytesPerPixel);
// The stored format of such frames: the header, and with bytesPerPixel 1
// and a palette the 256 colours after it. topDown: rows from the top (the
// header's height negative), for a compressor only.
std::vector<uint8_t> BitmapFormat(int32_t width, int32_t height, const uint8_t (*palette)[3],
                                  int32_t bytesPerPixel, bool topDown = false);

// Writes one AVI movie with the settings of its presets.
class AviWriter final : public MovieWriter {
 public:
  explicit AviWriter(const WriterPresets& presets);
  ~AviWriter() override;
  void create(const std::string& fileName, double& fps, int32_t frames) override;
  void save(Qimg& img) override;
  bool takesPlanes() const override { return true; }
  void close() override;
  QMovieView view() const override;
  // A 16-bit PCM stream, in chunks that follow each frame with the samples
  // that play while it shows.
  void sound(const SoundTrack& track) override;

 private:
  void createStreams(const Qimg& f, int32_t frameBytes);
  void createSoundStream();
  void saveSound();
  void releaseStreams();

  AviVideoSettings presets_;   // as the conversion gave them
  AviVideoSettings settings_;  // prepared for this movie's frames
  int32_t threads_ = 1;        // the compressor's threads
  AviFileHandle file_;
  AviStream* video_ = nullptr;     // the compressed stream
  AviStream* rawVideo_ = nullptr;  // the stream in the file
  AviStream* soundStream_ = nullptr;
  Buffer<uint8_t> flipped_;  // one frame, bottom-up
  // The first frame was planar: so must every other be. The compressor
  // takes the planes at limited range when planarLimited_, or 24-bit rows
  // made of them in wide_.
  bool planarFrames_ = false;
  bool planarInput_ = false;
  bool planarLimited_ = false;
  Qimg wide_;
  // A compressor takes the frames' own rows, top first, when they need no
  // padding; the file's uncompressed frames stay bottom-up.
  bool topDown_ = false;
  const SoundTrack* sound_ = nullptr;
  int64_t soundWritten_ = 0;  // sample frames
  double fps_ = 0;
  int32_t width_ = 0, height_ = 0, bytesPerPixel_ = 0;
  int32_t frameIndex_ = 0;
  bool writable_ = false;
};

// Reader.
void AVIOpen(QAVIFile& avi, const std::string& path);
// Releases what the record holds; it is empty afterwards.
void AVIClose(QAVIFile& avi);
void AVIInfo(const std::string& path, QFFInfo& info);
// The stream's format into buffer; false (and buffer empty) when it cannot
// be read.
bool AVIStreamReadFormat_(AviStream* stream, Buffer<uint8_t>& buffer, int32_t& size);
// Drops the stream with warning 8001.
void AVIIgnoreAudio_(AviStream*& stream);

// The depth query of FFMovieBpp: prepares a compressor of its own.
int32_t AVIMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets);

// Whether the compressor the writer settles on for width x height frames
// takes 12-bit planar frames (qimg.h), and the range it wants them in. One
// that falls back to another (or to full frames) does not: the writer would
// only turn the planes back into pixels.
bool AVIPlanarInput(const WriterPresets& presets, int32_t width, int32_t height, bool& fullRange);

// The AVI row of the movie switchboard.
std::unique_ptr<MovieWriter> MakeAviWriter(const WriterPresets& presets);

}  // namespace kiv
