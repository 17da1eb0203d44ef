// AVI movies: the process-wide video codec settings and the preparation of
// a compressor for a frame size and depth (an unknown FourCC falls back to
// "cvid", a compressor that cannot be used to full frames, each with a
// warning in the conversion report), the writer, and the description of
// existing AVI files.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/ff_info.h"
#include "formats/movie.h"
#include "formats/sound/sound_source.h"
#include "formats/sound/wave_convert.h"
#include "image/qimg.h"
#include "platform/avifile.h"

namespace kiv {

struct QAVIDefaults {
  int32_t bitsPerPixel;  // output depth of the prepared codec; 16 is stored as 15
  uint32_t codec;        // FourCC of the compressor
  int32_t keyFrames;     // a key frame every that many frames
  int32_t dataRate;      // KB/s, 0 = no limit
  int32_t quality;       // 0..100, -1 for the compressor's default
  uint8_t* lpParms;      // the compressor's state, "AVISetVC: kAVIDefaults.lpParms"
  int32_t cbParms;
  AVICOMPRESSOPTIONS options;  // rebuilt by AVIMakeVideoDefaults_
  bool uncompressed;           // the prepared codec stores full frames
};

// The current AVI video settings.
extern QAVIDefaults kAVIDefaults;

// One AVI file being written or read.
struct QAVIFile {
  AviFile* file;
  AviStream* video;     // writer: the compressed stream; reader: the first video stream
  AviStream* rawVideo;  // writer: the stream in the file
  AviStream* audio;     // reader: the first audio stream, null when none or dropped
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
  int32_t bitsPerPixel;  // reader; 16 is stored as 15
  int32_t frameIndex;    // writer: next frame
  int32_t frames;        // reader: video length
  int32_t fileSize;      // reader
  double fps;
  AVISTREAMINFO videoInfo;
  AVISTREAMINFO audioInfo;
  uint8_t* videoFormat;  // writer: 1064 bytes; reader: the stream's format
  int32_t videoFormatSize;
  bool writable;
  QSndLoad sl;  // reader: the audio stream's format and length in PCM sample frames
  uint32_t codec;  // writer: the settings taken by AVICreate
  int32_t quality;
  int32_t dataRate;
  int32_t keyFrames;
  // Writer: the soundtrack, its 16-bit PCM stream and the sample frames
  // written to it.
  const SoundTrack* sound;
  AviStream* soundStream;
  int64_t soundWritten;
};
static_assert(std::is_trivially_copyable_v<QAVIFile>);

// Settings. keyFrames kNotSet asks the compressor for its default;
// quality kNotSet is -1, dataRate kNotSet is 0.
void AVISetVideoDefaults(uint32_t codec, int32_t keyFrames, int32_t quality, int32_t dataRate);
void AVIGetVideoDefaults(uint32_t& codec, int32_t& keyFrames, int32_t& quality, int32_t& dataRate);
int32_t AVIVideoBpp();
// Prepares a compressor for frames of that size and depth; leaves
// kAVIDefaults complete. A FourCC no compressor is listed for becomes
// "cvid"; a listed one that is not installed or refuses the frames gives
// full frames. Every such change, and a depth or padded size the compressor
// stores instead of the one asked for, is reported as a warning.
void AVISetVC(int32_t width, int32_t height, int32_t bytesPerPixel);
// One attempt with kAVIDefaults.codec; 8007 when it cannot compress such
// frames.
void AVISetVC_(int32_t width, int32_t height, int32_t bytesPerPixel);
void AVIMakeVideoDefaults_();
// "(" + FourCC + ") " and the compressor's description, or " Full frames,
// uncompressed".
std::string AVIGetVideoName(uint32_t codec);
// "(#" + tag + ") " and the format's name.
std::string AVIGetAudioName_(int32_t formatTag);
// A bottom-up DIB header; with bytesPerPixel 1 and a palette, the 256
// colours after it too (header must then have room for 1064 bytes).
void FillBitmapInfo_(BITMAPINFOHEADER* header, int32_t width, int32_t height,
                     const uint8_t (*palette)[3], int32_t bytesPerPixel);

// Writer.
void AVICreate(QAVIFile& avi, const std::string& path, double fps);
void AVIImgSave(QAVIFile& avi, Qimg& image);
void AVIClose(QAVIFile& avi);

// Reader.
void AVIOpen(QAVIFile& avi, const std::string& path);
void AVIInfo(const std::string& path, QFFInfo& info);
// The stream's format into a new tracked block; false (and no block) when
// it cannot be read.
bool AVIStreamReadFormat_(AviStream* stream, uint8_t*& block, int32_t& size);
bool AVIStreamReadFormat_(AviStream* stream, WAVEFORMATEX*& block, int32_t& size);
// Drops the stream with warning 8001.
void AVIIgnoreAudio_(AviStream*& stream);

// The depth query of FFMovieBpp.
int32_t AVIMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets);

// The AVI row of the movie switchboard.
void AVIMovieCreate(void* state, const std::string& fileName, double& fps, int32_t frames);
void AVIMovieSave(void* state, Qimg& img);
void AVIMovieClose(void* state);
QMovieView AVIMovieView(const void* state);
void AVIMoviePreset(const WriterPresets& presets);
// A 16-bit PCM stream, in chunks that follow each frame with the samples
// that play while it shows.
void AVIMovieSound(void* state, const SoundTrack& track);

// Library unload: frees the compressor state and the live encoder.
void AVIUnload();

}  // namespace kiv
