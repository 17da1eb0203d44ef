/*
 * Reads and writes the fixed little-endian records of a HAV file and describes a movie from them.
 * HAVOpen follows the file in order: magic and header size, the rest of the header, the directory,
 * then the group table that the first directory entry points to. It checks the version, frame
 * count and geometry on the way and derives the frame size and sound format. HAVInfo turns that
 * description into the general QFFInfo. Each Put function must write its fields in the order in
 * which its Read partner takes them.
 */
#include "formats/hav/hav_format.h"

#include <algorithm>
#include <bit>

#include "formats/sound/wave_convert.h"
#include "runtime/monitor.h"

namespace kiv {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'H', 'A', 'V', 0x1A};

bool GeometryValid(const HAVHeader& h) {
  return h.width >= 1 && h.height >= 1 && h.bytesPerPixel >= 1 && h.bytesPerPixel <= 3 &&
         int64_t{h.width} * h.height * h.bytesPerPixel <= INT32_MAX - kHAVOutputSlack;
}

// A codec without a name here is reported as N/A and does not raise.
const char* CodecName(int32_t codec) {
  switch (codec) {
    case kHAVCodecBest: return "BEST";
    case kHAVCodecFast: return "FAST";
    case kHAVCodecBestP: return "BEST-P";
    default: return "N/A";
  }
}

// Reads count bytes at the file's position; a short read is 5003.
template <size_t N>
std::array<uint8_t, N> ReadBytes(File& file, size_t count = N) {
  // The array starts zeroed, so bytes past count stay zero; HAVOpen relies on this for short
  // headers. The count must not exceed N, as nothing here checks it.
  std::array<uint8_t, N> bytes{};
  file.read(bytes.data(), static_cast<int64_t>(count));
  return bytes;
}

}  // namespace

// The fields add up to 64 bytes: four magic bytes, thirteen 32-bit integers and one 64-bit value.
// They sit back to back, so fps starts at offset 36, which is not a multiple of 8; reading field
// by field avoids any padding a struct copy would bring in.
HAVHeader ReadHAVHeader(ByteReader& in) {
  HAVHeader h;
  for (uint8_t& b : h.magic) b = in.u8();
  h.headerSize = in.le<int32_t>();
  h.version = in.le<int32_t>();
  h.width = in.le<int32_t>();
  h.height = in.le<int32_t>();
  h.bytesPerPixel = in.le<int32_t>();
  h.codec = in.le<int32_t>();
  h.frameCount = in.le<int32_t>();
  h.keyInterval = in.le<int32_t>();
  // The frame rate is stored as the bit pattern of a double, so it is read as an integer and
  // reinterpreted, not converted.
  h.fps = std::bit_cast<double>(in.le<uint64_t>());
  h.soundFlags = in.le<int32_t>();
  h.sampleRate = in.le<int32_t>();
  h.firstSound = in.le<int32_t>();
  h.smallFrame = in.le<int32_t>();
  h.soundLength = in.le<int32_t>();
  return h;
}

void PutHAVHeader(ByteWriter& out, const HAVHeader& h) {
  for (uint8_t b : h.magic) out.u8(b);
  out.le(h.headerSize).le(h.version).le(h.width).le(h.height).le(h.bytesPerPixel).le(h.codec);
  out.le(h.frameCount).le(h.keyInterval).le(std::bit_cast<uint64_t>(h.fps));
  out.le(h.soundFlags).le(h.sampleRate).le(h.firstSound).le(h.smallFrame).le(h.soundLength);
}

HAVDirectory ReadHAVDirectory(ByteReader& in) {
  HAVDirectory directory;
  for (uint32_t& offset : directory) offset = in.le<uint32_t>();
  return directory;
}

void PutHAVDirectory(ByteWriter& out, const HAVDirectory& directory) {
  for (uint32_t offset : directory) out.le(offset);
}

HAVGroupTable ReadHAVGroupTable(ByteReader& in) {
  HAVGroupTable table;
  // Each entry takes 12 bytes in the file, three 32-bit values.
  for (HAVGroupEntry& e : table) {
    e.frameOffset = in.le<uint32_t>();
    e.indexedSize = in.le<uint32_t>();
    e.flags = in.le<uint32_t>();
  }
  return table;
}

void PutHAVGroupTable(ByteWriter& out, const HAVGroupTable& table) {
  for (const HAVGroupEntry& e : table) out.le(e.frameOffset).le(e.indexedSize).le(e.flags);
}

HAVChunkHeader ReadHAVChunkHeader(ByteReader& in) {
  HAVChunkHeader c;
  c.type = in.le<uint32_t>();
  c.headerSize = in.le<uint32_t>();
  c.count = in.le<uint32_t>();
  c.extra = in.le<uint32_t>();
  return c;
}

void PutHAVChunkHeader(ByteWriter& out, const HAVChunkHeader& c) {
  out.le(c.type).le(c.headerSize).le(c.count).le(c.extra);
}

HAVStripInfo ReadHAVStripInfo(ByteReader& in) {
  HAVStripInfo s;
  s.type = in.le<uint32_t>();
  s.entrySize = in.le<uint32_t>();
  s.storedSize = in.le<uint32_t>();
  s.rows = in.le<uint32_t>();
  s.compressed = in.le<uint32_t>();
  return s;
}

void PutHAVStripInfo(ByteWriter& out, const HAVStripInfo& s) {
  out.le(s.type).le(s.entrySize).le(s.storedSize).le(s.rows).le(s.compressed);
}

HAVDescription HAVOpen(File& file, const std::string& fileName) {
  MonName name("HAVOpen");
  HAVDescription d;
  Monitored([&] {
    // Works on a local File, so that the caller's file is replaced only after all checks have
    // passed.
    File opened(fileName, kModeRead);
    // The header record holds 64 bytes; a shorter header leaves the rest
    // zero, a longer one's rest is skipped.
    std::array<uint8_t, kHAVHeaderSize> image = ReadBytes<kHAVHeaderSize>(opened, 8);
    ByteReader start(image, kErrMovieInvalid, "HAV header");
    for (uint8_t b : kMagic)
      if (start.u8() != b) Raise(kErrMovieInvalid);
    const int32_t size = start.le<int32_t>();
    // The first 8 bytes are already in the image. A size of 48 reads 40 more and leaves the fields
    // from sampleRate on zero; a size of 80 reads 56, and the seek below then moves to offset 80,
    // where the directory starts.
    if (size > 8) opened.read(image.data() + 8, std::min(size, kHAVHeaderSize) - 8);
    if (size > kHAVHeaderSize) opened.seek(size);
    // A second reader starts again at the magic, because ReadHAVHeader expects the whole record.
    ByteReader header(image, kErrMovieInvalid, "HAV header");
    d.header = ReadHAVHeader(header);
    const HAVHeader& h = d.header;
    if (h.version != kHAVVersion) Raise(kErrMovieNotSupported);
    const auto directory = ReadBytes<kHAVDirectorySize>(opened);
    ByteReader dir(directory, kErrMovieInvalid, "HAV directory");
    d.directory = ReadHAVDirectory(dir);
    // This is done whatever the frame count, so even a movie without frames needs a directory and
    // a readable first group table.
    opened.seek(d.directory[0]);
    const auto group = ReadBytes<kHAVGroupTableSize>(opened);
    ByteReader table(group, kErrMovieInvalid, "HAV group table");
    d.group = ReadHAVGroupTable(table);
    // The geometry a described file claims must make sense before anyone
    // computes sizes from it; a file without frames may have none.
    const bool valid = GeometryValid(h);
    if (h.frameCount < 0 || h.frameCount > kHAVMaxFrames || (h.frameCount > 0 && !valid))
      Raise(kErrMovieInvalid);
    // A 320 x 240 movie with 3 bytes per pixel gives 230400 bytes and 24 bits. Both values are 0
    // when the geometry is not valid, which gets this far only with a frame count of 0.
    d.frameSize = valid ? h.width * h.height * h.bytesPerPixel : 0;
    d.bitsPerPixel = valid ? 8 * h.bytesPerPixel : 0;
    d.predict = (h.codec & 2) != 0;
    d.fileBytes = opened.size();
    WAVEFORMATEX& f = d.soundFormat;
    f.wFormatTag = kWaveFormatPcm;
    // Bit 2 of the flags selects stereo, and both low bits together select 16-bit samples: flags 7
    // mean 16-bit stereo, flags 1 mean 8-bit mono.
    f.nChannels = (h.soundFlags & 4) ? 2 : 1;
    f.wBitsPerSample = (h.soundFlags & 3) == 3 ? 16 : 8;
    f.nSamplesPerSec = static_cast<uint32_t>(h.sampleRate);
    WaveFormatComplete(f);
    // The file is handed over positioned just behind the first group table, so callers must seek
    // before reading anything else.
    file = std::move(opened);
  });
  return d;
}

void HAVInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("HAVInfo");
  Monitored([&] {
    File file;
    const HAVDescription d = HAVOpen(file, fileName);
    const HAVHeader& h = d.header;
    // The file size is 64-bit but this field is not, so larger files are reported as INT32_MAX.
    info.fileSize = static_cast<int32_t>(std::min<int64_t>(d.fileBytes, INT32_MAX));
    if (h.frameCount > 0) {
      QFFInfoVideo& v = info.video;
      v.width = h.width;
      v.height = h.height;
      v.bytesPerPixel = h.bytesPerPixel;
      v.bitsPerPixel = d.bitsPerPixel;
      v.frames = h.frameCount;
      v.fps = h.fps;
      v.codecName = CodecName(h.codec);
      v.present = v.decodable = true;
    }
    // The sound format is filled in even for a silent movie, where it reads as 8-bit mono; the
    // flags, not the format, tell whether there is sound.
    if (h.soundFlags != 0) {
      QFFInfoAudio& a = info.audio;
      a.fileFormat = a.pcmFormat = d.soundFormat;
      a.codecName = "PCM, uncompressed";
      a.samples = h.soundLength;
      a.present = a.decodable = true;
    }
  });
}

}  // namespace kiv
