#include "formats/hav/hav_reader.h"

#include <cstring>
#include <vector>

#include "formats/hav/hav_compress.h"
#include "formats/hav/hav_decode.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

// A frame record as read: its palette chunk (if any) and its strips, all
// pointing into the reader's record buffer.
struct FrameView {
  const uint8_t* palette;  // red, green, blue triples
  uint32_t paletteEntries;
  std::vector<HAVStripInfo> strips;
  const uint8_t* data;  // the strips' data, in strip order
};

// Reads records of a buffer and fails with 9001 when one would not fit.
class Cursor {
 public:
  Cursor(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
  int64_t Left() const { return end_ - at_; }
  const uint8_t* At() const { return at_; }
  void Skip(int64_t count) {
    if (count < 0 || count > Left()) Raise(kErrMovieInvalid);
    at_ += count;
  }
  template <class T>
  T Take() {
    T value;
    if (Left() < int64_t{sizeof value}) Raise(kErrMovieInvalid);
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

int64_t RowBytes(const HAVFile& hf) { return int64_t{hf.header.width} * hf.header.bytesPerPixel; }

const HAVGroupEntry& Slot_(HAVReader& r, int32_t n) {
  HAVFile& hf = r.hf;
  const int32_t g = n >> 8;
  if (g != hf.heldGroup) {
    const uint32_t offset = hf.directory[g];
    if (offset == 0 || int64_t{offset} + kHAVGroupTableSize > r.fileBytes) Raise(kErrMovieInvalid);
    FSeek(hf.file, offset);
    FRead(hf.file, hf.group, sizeof hf.group);
    hf.heldGroup = g;
  }
  return hf.group[n & (kHAVSlots - 1)];
}

// Every token of a stream takes at least 9 bits and writes at most one
// longest frame copy: a bound on what a strip of that size can hold.
bool StreamCanHold(uint32_t stored, int64_t bytes) {
  return bytes <= (int64_t{stored} * 8 / 9 + 1) * kHAVMaxFrameCopy;
}

void CheckStrips_(const HAVFile& hf, const FrameView& v, int64_t dataBytes) {
  const int64_t R = RowBytes(hf);
  int64_t rows = 0, stored = 0;
  for (const HAVStripInfo& s : v.strips) {
    if (s.type != kHAVStripEntry || s.entrySize != sizeof(HAVStripInfo) || s.rows == 0 ||
        s.rows > static_cast<uint32_t>(hf.header.height))
      Raise(kErrMovieInvalid);
    const int64_t bytes = R * s.rows;
    if (s.compressed ? !StreamCanHold(s.storedSize, bytes) : s.storedSize != bytes)
      Raise(kErrMovieInvalid);
    rows += s.rows;
    stored += s.storedSize;
  }
  if (rows != hf.header.height || stored > dataBytes) Raise(kErrMovieInvalid);
}

void ParseImageChunk_(const HAVFile& hf, Cursor& c, const HAVChunkHeader& chunk, FrameView& v) {
  c.Skip(int64_t{chunk.headerSize} - int64_t{sizeof chunk});
  if (chunk.count == 0 || chunk.count > c.Left() / int64_t{sizeof(HAVStripInfo)})
    Raise(kErrMovieInvalid);
  v.strips.resize(chunk.count);
  for (HAVStripInfo& s : v.strips) s = c.Take<HAVStripInfo>();
  v.data = c.At();
  CheckStrips_(hf, v, c.Left());
}

void ParsePaletteChunk_(Cursor& c, const HAVChunkHeader& chunk, FrameView& v) {
  c.Skip(int64_t{chunk.headerSize} - int64_t{sizeof chunk});
  if (chunk.count > 256) Raise(kErrMovieInvalid);
  v.palette = c.At();
  v.paletteEntries = chunk.count;
  c.Skip(3 * int64_t{chunk.count});
}

// Reads the record of frame n into the reader's buffer.
FrameView ReadRecord_(HAVReader& r, int32_t n) {
  HAVFile& hf = r.hf;
  const int64_t offset = Slot_(r, n).frameOffset;
  if (offset < kHAVFirstGroupOffset || offset + int64_t{sizeof(HAVChunkHeader)} > r.fileBytes)
    Raise(kErrMovieInvalid);
  HAVChunkHeader frame;
  FSeek(hf.file, offset);
  FRead(hf.file, &frame, sizeof frame);
  if (frame.type != kHAVFrameRecord || frame.headerSize < sizeof frame ||
      frame.extra < frame.headerSize || frame.extra > INT32_MAX ||
      offset + frame.extra > r.fileBytes)
    Raise(kErrMovieInvalid);
  const int32_t size = static_cast<int32_t>(frame.extra);
  if (size > r.recordCapacity) {
    MemAlloc(r.record, size);
    MemName(r.record, "HAVRead", "record");
    r.recordCapacity = size;
  }
  FSeek(hf.file, offset);
  FRead(hf.file, r.record, size);

  FrameView v{};
  Cursor c(r.record + frame.headerSize, r.record + size);
  // An optional palette chunk, then the image chunk, whose strips' data
  // run to the end of the record.
  for (uint32_t i = 0; i < frame.count; ++i) {
    const HAVChunkHeader chunk = c.Take<HAVChunkHeader>();
    const bool last = i + 1 == frame.count;
    if (chunk.headerSize < sizeof chunk) Raise(kErrMovieInvalid);
    if (chunk.type == kHAVPaletteChunk && !v.palette && !last)
      ParsePaletteChunk_(c, chunk, v);
    else if (chunk.type == kHAVImageChunk && last)
      ParseImageChunk_(hf, c, chunk, v);
    else
      Raise(kErrMovieInvalid);
  }
  if (!v.data) Raise(kErrMovieInvalid);
  return v;
}

void ApplyPalette_(HAVReader& r, const FrameView& v) {
  for (uint32_t i = 0; i < v.paletteEntries; ++i)
    for (int c = 0; c < 3; ++c) r.palette[i][c] = v.palette[3 * i + 2 - c];
}

// A key frame's palette may come from any earlier frame: the last one that
// holds a palette chunk.
void FindPalette_(HAVReader& r, int32_t key) {
  for (int32_t f = key; f >= 0; --f) {
    if (!(Slot_(r, f).flags & 1)) continue;
    const FrameView v = ReadRecord_(r, f);
    if (!v.palette) break;
    ApplyPalette_(r, v);
    return;
  }
  Raise(kErrMovieInvalid);
}

// Decodes frame n's strips into the coded pixels, which hold frame n - 1
// for a difference frame. Returns the strips' byte lengths.
std::vector<int64_t> DecodeFrame_(HAVReader& r, const FrameView& v) {
  const HAVFile& hf = r.hf;
  const HAVHeader& h = hf.header;
  const int64_t R = RowBytes(hf);
  std::vector<int64_t> lengths;
  const uint8_t* data = v.data;
  int64_t O = 0;
  for (const HAVStripInfo& s : v.strips) {
    const int64_t bytes = R * s.rows;
    uint8_t* coded = r.coded + O;
    const int32_t rows = static_cast<int32_t>(s.rows);
    if (!s.compressed && hf.predict)
      HAVPredict(static_cast<int32_t>(bytes / 3), coded, data);
    else if (!s.compressed)
      std::memcpy(coded, data, static_cast<size_t>(bytes));
    else if (h.codec == kHAVCodecFast)
      HAVDecodeFast(data, s.storedSize, coded, h.width, h.bytesPerPixel, rows);
    else
      HAVDecode(data, s.storedSize, coded, h.width, h.bytesPerPixel, rows);
    lengths.push_back(bytes);
    data += s.storedSize;
    O += bytes;
  }
  return lengths;
}

// The image of the coded pixels; prediction restarts with every strip.
void DeliverFrame_(HAVReader& r, const std::vector<int64_t>& strips, Qimg& img) {
  const HAVHeader& h = r.hf.header;
  ImgAlloc(img, h.width, h.height, r.hf.bitsPerPixel);
  int64_t O = 0;
  for (int64_t bytes : strips) {
    if (r.hf.predict)
      HAVUnpredict(static_cast<int32_t>(bytes / 3), img.data + O, r.coded + O);
    else
      std::memcpy(img.data + O, r.coded + O, static_cast<size_t>(bytes));
    O += bytes;
  }
  if (h.bytesPerPixel == 1) std::memcpy(img.palette, r.palette, sizeof img.palette);
}

void ReadFrame_(HAVReader& r, int32_t n, Qimg& img) {
  const HAVHeader& h = r.hf.header;
  if (n < 0 || n >= h.frameCount) Raise(kErrMovie);
  const int32_t K = h.keyInterval;
  const int32_t key = K == 0 ? 0 : n - n % K;
  const int32_t start = r.decoded >= key && r.decoded < n ? r.decoded + 1 : key;
  r.decoded = -1;
  if (start == key && h.bytesPerPixel == 1) FindPalette_(r, key);
  std::vector<int64_t> strips;
  for (int32_t f = start; f <= n; ++f) {
    const FrameView v = ReadRecord_(r, f);
    if (!r.coded) {
      MemAlloc(r.coded, r.hf.frameSize);
      MemName(r.coded, "HAVRead", "coded");
      std::memset(r.coded, 0, static_cast<size_t>(r.hf.frameSize));
    }
    if (v.palette) ApplyPalette_(r, v);
    strips = DecodeFrame_(r, v);
  }
  r.decoded = n;
  DeliverFrame_(r, strips, img);
}

struct ForgetReleased {
  HAVReader& r;
  ~ForgetReleased() {
    if (r.coded && !MemIsTracked(r.coded)) r.coded = nullptr, r.decoded = -1;
    if (r.record && !MemIsTracked(r.record)) r.record = nullptr, r.recordCapacity = 0;
  }
};

// Blocks follow each other forward only, so a chain cannot loop.
void ReadSound_(HAVReader& r, std::vector<uint8_t>& pcm) {
  const HAVHeader& h = r.hf.header;
  const int64_t align = r.hf.soundFormat.nBlockAlign;
  // Without the flags a file has no sound, whatever the other fields say.
  if (h.soundFlags == 0) return;
  if (align <= 0 || h.soundLength < 0 || (h.firstSound == 0) != (h.soundLength == 0))
    Raise(kErrMovieInvalid);
  int64_t at = static_cast<uint32_t>(h.firstSound), total = 0;
  while (at != 0) {
    if (at < kHAVFirstGroupOffset || at + int64_t{sizeof(HAVChunkHeader)} > r.fileBytes)
      Raise(kErrMovieInvalid);
    HAVChunkHeader block;
    FSeek(r.hf.file, at);
    FRead(r.hf.file, &block, sizeof block);
    const int64_t bytes = int64_t{block.extra} * align;
    const int64_t data = at + block.headerSize;
    if (block.type != kHAVSoundBlock || block.headerSize != sizeof block ||
        data + bytes > r.fileBytes || total + block.extra > h.soundLength ||
        (block.count != 0 && block.count < data + bytes))
      Raise(kErrMovieInvalid);
    const size_t start = pcm.size();
    pcm.resize(start + static_cast<size_t>(bytes));
    FSeek(r.hf.file, data);
    FRead(r.hf.file, pcm.data() + start, bytes);
    total += block.extra;
    at = block.count;
  }
  if (total != h.soundLength) Raise(kErrMovieInvalid);
}

}  // namespace

void HAVReadOpen(HAVReader& reader, const std::string& fileName) {
  MonName name("HAVReadOpen");
  Monitored([&] {
    std::memset(&reader, 0, sizeof reader);
    reader.decoded = -1;
    HAVOpen(reader.hf, fileName);
    reader.fileBytes = FSize64(reader.hf.file);
    const HAVHeader& h = reader.hf.header;
    if (h.codec < kHAVCodecBest || h.codec > kHAVCodecBestP ||
        (reader.hf.predict && h.frameCount > 0 && h.bytesPerPixel != 3))
      Raise(kErrMovieNotSupported);
    if (h.keyInterval < 0) Raise(kErrMovieInvalid);
  });
}

void HAVReadFrame(HAVReader& reader, int32_t n, Qimg& img) {
  MonName name("HAVReadFrame");
  ForgetReleased forget{reader};
  Monitored([&] { ReadFrame_(reader, n, img); });
}

std::vector<uint8_t> HAVReadSound(HAVReader& reader) {
  MonName name("HAVReadSound");
  std::vector<uint8_t> pcm;
  Monitored([&] { ReadSound_(reader, pcm); });
  return pcm;
}

void HAVReadClose(HAVReader& reader) {
  MonName name("HAVReadClose");
  Monitored([&] {
    MemFree(reader.coded);
    MemFree(reader.record);
    reader.recordCapacity = 0;
    reader.decoded = -1;
    HAVClose(reader.hf);
  });
}

}  // namespace kiv
