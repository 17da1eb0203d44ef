// HAV, the system's own lossless movie format: the file's records and
// opening a file for its description.
//
// Layout: a 64-byte header, a directory of 256 group-table offsets, then
// group tables (256 frame slots each), frame records and sound blocks in
// the order they were written. Frame n lives in slot n & 255 of group
// n >> 8, so a file holds at most 65536 frames. Every integer is
// little-endian; records are read and written field by field.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "formats/ff_info.h"
#include "platform/wave_format.h"
#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"
#include "runtime/files.h"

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

struct HAVHeader {
  std::array<uint8_t, 4> magic{};  // "HAV" 1A
  int32_t headerSize = 0;
  int32_t version = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;
  int32_t codec = 0;
  int32_t frameCount = 0;
  int32_t keyInterval = 0;  // 1: every frame is a key frame; 0: only the first
  double fps = 0;           // an IEEE double
  int32_t soundFlags = 0;   // bit 0 sound, bits 0-1 = 3: 16-bit, bit 2 stereo
  int32_t sampleRate = 0;
  int32_t firstSound = 0;   // offset of the first sound block, 0 = none
  int32_t smallFrame = 0;   // frame size <= 65520
  int32_t soundLength = 0;  // sample frames in all sound blocks
};

struct HAVGroupEntry {
  uint32_t frameOffset = 0;
  uint32_t indexedSize = 0;  // bytes of the record covered by the index
  uint32_t flags = 0;        // bit 0: the record holds a palette chunk
};
using HAVGroupTable = std::array<HAVGroupEntry, kHAVSlots>;
using HAVDirectory = std::array<uint32_t, kHAVGroups>;

// Header of a frame record, a chunk, or a sound block: 4 u32.
struct HAVChunkHeader {
  uint32_t type = 0;
  uint32_t headerSize = 0;
  uint32_t count = 0;  // frame: chunks; palette: entries; image: strips; sound: next block
  uint32_t extra = 0;  // frame: record size; image: strips counted by the index; sound: frames
};

struct HAVStripInfo {
  uint32_t type = 0;
  uint32_t entrySize = 0;
  uint32_t storedSize = 0;
  uint32_t rows = 0;
  uint32_t compressed = 0;  // 1: a stream of the file's codec; 0: raw rows
};

// Bytes of the records as stored.
constexpr int32_t kHAVGroupEntrySize = 12;
constexpr int32_t kHAVChunkHeaderSize = 16;
constexpr int32_t kHAVStripInfoSize = 20;
constexpr int32_t kHAVDirectorySize = kHAVGroups * 4;
constexpr int32_t kHAVDirectoryOffset = kHAVHeaderSize;
constexpr int32_t kHAVFirstGroupOffset = kHAVDirectoryOffset + kHAVDirectorySize;  // 1088
constexpr int32_t kHAVGroupTableSize = kHAVSlots * kHAVGroupEntrySize;
constexpr int32_t kHAVPaletteChunkSize = kHAVChunkHeaderSize + 256 * 3;
// Where the link to the next sound block sits in a block's header.
constexpr int32_t kHAVSoundLinkOffset = 8;

HAVHeader ReadHAVHeader(ByteReader& in);
void PutHAVHeader(ByteWriter& out, const HAVHeader& h);
HAVDirectory ReadHAVDirectory(ByteReader& in);
void PutHAVDirectory(ByteWriter& out, const HAVDirectory& directory);
HAVGroupTable ReadHAVGroupTable(ByteReader& in);
void PutHAVGroupTable(ByteWriter& out, const HAVGroupTable& table);
HAVChunkHeader ReadHAVChunkHeader(ByteReader& in);
void PutHAVChunkHeader(ByteWriter& out, const HAVChunkHeader& chunk);
HAVStripInfo ReadHAVStripInfo(ByteReader& in);
void PutHAVStripInfo(ByteWriter& out, const HAVStripInfo& strip);

// Frame 0 and every K-th frame are key frames (K = 0: only frame 0); the
// others are differences against the frame before.
inline bool HAVIsKeyFrame(int32_t n, int32_t K) { return n == 0 || (K != 0 && n % K == 0); }

// What opening a file learns of it.
struct HAVDescription {
  HAVHeader header;
  HAVDirectory directory{};
  HAVGroupTable group{};  // the table of group 0
  int32_t bitsPerPixel = 0;
  int32_t frameSize = 0;  // 0 when the header claims no valid geometry
  int64_t fileBytes = 0;
  bool predict = false;        // BEST-P
  WAVEFORMATEX soundFormat{};  // derived from the header
};

// Opens fileName into file for reading and describes it: 9001 for a file
// that is no HAV file or claims impossible geometry, 9005 for another
// version, 5003 when the header, directory or first group table is cut.
HAVDescription HAVOpen(File& file, const std::string& fileName);
void HAVInfo(const std::string& fileName, QFFInfo& info);

}  // namespace kiv
