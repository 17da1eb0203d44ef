// HAV, the system's own lossless movie format: file layout, the writer
// (create, append frames, close) and opening a file for its description.
//
// Layout: a 64-byte header, a directory of 256 group-table offsets, then
// group tables (256 frame slots each), frame records and sound blocks in
// the order they were written. Frame n lives in slot n & 255 of group
// n >> 8, so a file holds at most 65536 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/ff_info.h"
#include "formats/movie.h"
#include "formats/sound/sound_source.h"
#include "platform/wave_format.h"
#include "image/qimg.h"

namespace kiv {

constexpr int32_t kHAVVersion = 97;
constexpr int32_t kHAVHeaderSize = 64;
constexpr int32_t kHAVGroups = 256;
constexpr int32_t kHAVSlots = 256;
constexpr int32_t kHAVMaxFrames = kHAVGroups * kHAVSlots;
constexpr int32_t kHAVKeyInterval = 25;
constexpr int32_t kHAVSmallFrame = 65520;  // bytes a small-frame strip may hold
constexpr int32_t kHAVOutputSlack = 8192;  // room past the frame in the output buffer

enum : int32_t { kHAVCodecBest = 0, kHAVCodecFast = 1, kHAVCodecBestP = 2 };

// Record and chunk types.
enum : uint32_t {
  kHAVFrameRecord = 1,
  kHAVPaletteChunk = 2,
  kHAVSoundBlock = 3,
  kHAVImageChunk = 4,
  kHAVStripEntry = 5,
};

#pragma pack(push, 1)
struct HAVHeader {
  char magic[4];  // "HAV" 1A
  int32_t headerSize;
  int32_t version;
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;
  int32_t codec;
  int32_t frameCount;
  int32_t keyInterval;  // 1: every frame is a key frame; 0: only the first
  double fps;
  int32_t soundFlags;  // bit 0 sound, bits 0-1 = 3: 16-bit, bit 2 stereo
  int32_t sampleRate;
  int32_t firstSound;   // offset of the first sound block, 0 = none
  int32_t smallFrame;   // frame size <= 65520
  int32_t soundLength;  // sample frames in all sound blocks
};
#pragma pack(pop)
static_assert(sizeof(HAVHeader) == 64);
static_assert(offsetof(HAVHeader, version) == 8);
static_assert(offsetof(HAVHeader, keyInterval) == 32);
static_assert(offsetof(HAVHeader, fps) == 36);
static_assert(offsetof(HAVHeader, soundFlags) == 44);
static_assert(offsetof(HAVHeader, soundLength) == 60);

struct HAVGroupEntry {
  uint32_t frameOffset;
  uint32_t indexedSize;  // bytes of the record covered by the index
  uint32_t flags;        // bit 0: the record holds a palette chunk
};
static_assert(sizeof(HAVGroupEntry) == 12);

// Header of a frame record, a chunk, or a sound block: 4 u32.
struct HAVChunkHeader {
  uint32_t type;
  uint32_t headerSize;
  uint32_t count;  // frame: chunks; palette: entries; image: strips
  uint32_t extra;  // frame: record size; image: strips counted by the index
};
static_assert(sizeof(HAVChunkHeader) == 16);

struct HAVStripInfo {
  uint32_t type;
  uint32_t entrySize;
  uint32_t storedSize;
  uint32_t rows;
  uint32_t compressed;  // 1: a stream of the file's codec; 0: raw rows
};
static_assert(sizeof(HAVStripInfo) == 20);

constexpr int32_t kHAVDirectoryOffset = kHAVHeaderSize;
constexpr int32_t kHAVFirstGroupOffset = kHAVDirectoryOffset + kHAVGroups * 4;  // 1088
constexpr int32_t kHAVGroupTableSize = kHAVSlots * int32_t{sizeof(HAVGroupEntry)};
constexpr int32_t kHAVPaletteChunkSize = int32_t{sizeof(HAVChunkHeader)} + 256 * 3;

// The state of one open HAV file: a raw zeroed tracked block (the movie
// dispatch's "mf.HAV"); PrevImg and PredictImg are tracked blocks it owns.
struct HAVFile {
  HAVHeader header;
  uint32_t directory[kHAVGroups];
  HAVGroupEntry group[kHAVSlots];  // the table of heldGroup
  int32_t bitsPerPixel;
  int32_t file;
  int32_t heldGroup;
  int32_t frameSize;
  int32_t framesWritten;
  int32_t fileSize;  // measured at open
  uint8_t prevPalette[256][3];
  uint8_t* PrevImg;     // the previous frame's coded pixels
  uint8_t* PredictImg;  // the current frame's predicted pixels
  uint8_t predict;
  uint8_t writing;
  uint8_t initialised;
  WAVEFORMATEX soundFormat;  // derived from the header at open
  // Writer: the soundtrack, the sample frames of it written so far and the
  // last sound block (whose link the next one fills in).
  const SoundTrack* sound;
  int64_t soundWritten;
  int64_t lastSoundBlock;
};
static_assert(std::is_trivially_copyable_v<HAVFile>);

// Frame 0 and every K-th frame are key frames (K = 0: only frame 0); the
// others are differences against the frame before.
inline bool HAVIsKeyFrame(int32_t n, int32_t K) { return n == 0 || (K != 0 && n % K == 0); }

// The process-wide codec option: 0 best compression, 1 fast; other values
// (kNotSet among them) leave it. Returns the option; it is read when the
// first frame of a file is saved.
int32_t HAVSetCodec(int32_t value);

void HAVCreate(HAVFile& hf, const std::string& fileName, double fps);
// Every frame must have the first frame's width, height and bytes per
// pixel (1, 2 or 3); 8-bit frames carry their palette.
void HAVImgSave(HAVFile& hf, const Qimg& img);
// Finishes a file being written (or closes one opened for reading) and
// frees the buffers.
void HAVClose(HAVFile& hf);
void HAVOpen(HAVFile& hf, const std::string& fileName);
void HAVInfo(const std::string& fileName, QFFInfo& info);

// The HAV row of the movie switchboard.
void HAVMovieCreate(void* state, const std::string& fileName, double& fps, int32_t frames);
void HAVMovieSave(void* state, Qimg& img);
void HAVMovieClose(void* state);
QMovieView HAVMovieView(const void* state);
void HAVMoviePreset(const WriterPresets& presets);
// 16-bit PCM sound blocks, one after each frame with the samples that play
// while it shows.
void HAVMovieSound(void* state, const SoundTrack& track);

}  // namespace kiv
