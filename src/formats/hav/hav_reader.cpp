/*
 * Turns stored frame records back into images and sound blocks into one run of PCM bytes. For a
 * frame, readFrame picks the starting point, slot and readRecord find and check each record,
 * decodeFrame brings the coded pixels forward by one frame, and deliverFrame makes the image once
 * the wanted frame is reached. coded_, palette_ and decoded_ belong together and describe one
 * decoded frame, so they must change together. On a reader that is not open, every frame number is
 * refused and the sound is empty.
 */
#include "formats/hav/hav_reader.h"

#include <array>
#include <cstring>

#include "formats/hav/hav_compress.h"
#include "formats/hav/hav_decode.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

int64_t RowBytes(const HAVHeader& h) { return int64_t{h.width} * h.bytesPerPixel; }

// Every token of a stream takes at least 9 bits and writes at most one
// longest frame copy: a bound on what a strip of that size can hold.
bool StreamCanHold(uint32_t stored, int64_t bytes) {
  // The + 1 covers the rounding down: 10 stored bytes are 80 bits, 80 / 9 gives 8, so at most 9
  // tokens are assumed.
  return bytes <= (int64_t{stored} * 8 / 9 + 1) * kHAVMaxFrameCopy;
}

// The 16-byte header of a record or block at the file's position.
HAVChunkHeader ReadChunkHeaderAt(File& file, int64_t at, const char* what) {
  std::array<uint8_t, kHAVChunkHeaderSize> bytes;
  file.seek(at);
  file.read(bytes.data(), kHAVChunkHeaderSize);
  ByteReader in(bytes, kErrMovieInvalid, what);
  return ReadHAVChunkHeader(in);
}

}  // namespace

// Keeps one group table in memory and reads another only when n leaves that group: frame 600 is
// slot 88 of group 2. The reference points into group_, so a later call for another group
// overwrites what it refers to.
const HAVGroupEntry& HAVReader::slot(int32_t n) {
  const int32_t g = n >> 8;
  if (g != heldGroup_) {
    const uint32_t offset = d_.directory[g];
    if (offset == 0 || int64_t{offset} + kHAVGroupTableSize > d_.fileBytes) Raise(kErrMovieInvalid);
    std::array<uint8_t, kHAVGroupTableSize> bytes;
    file_.seek(offset);
    file_.read(bytes.data(), kHAVGroupTableSize);
    ByteReader in(bytes, kErrMovieInvalid, "HAV group table");
    group_ = ReadHAVGroupTable(in);
    // Set only after the read succeeded, so a failure leaves heldGroup_ and group_ still matching.
    heldGroup_ = g;
  }
  return group_[n & (kHAVSlots - 1)];
}

// decodeFrame relies on these checks: the strips' rows add up to exactly the image height, so the
// output fills the frame, and their stored sizes fit the chunk's data, so its subspans stay in
// range.
void HAVReader::checkStrips(const FrameView& v) const {
  const HAVHeader& h = d_.header;
  const int64_t R = RowBytes(h);
  int64_t rows = 0, stored = 0;
  for (const HAVStripInfo& s : v.strips) {
    if (s.type != kHAVStripEntry || s.entrySize != kHAVStripInfoSize || s.rows == 0 ||
        s.rows > static_cast<uint32_t>(h.height))
      Raise(kErrMovieInvalid);
    const int64_t bytes = R * s.rows;
    // Raw rows must have exactly their pixel size; a compressed strip need only be long enough to
    // be able to produce it.
    if (s.compressed ? !StreamCanHold(s.storedSize, bytes) : s.storedSize != bytes)
      Raise(kErrMovieInvalid);
    rows += s.rows;
    stored += s.storedSize;
  }
  if (rows != h.height || stored > static_cast<int64_t>(v.data.size())) Raise(kErrMovieInvalid);
}

void HAVReader::parseImageChunk(ByteReader& c, const HAVChunkHeader& chunk, FrameView& v) const {
  // readRecord has already refused header sizes below 16, so this unsigned subtraction cannot
  // wrap. Longer headers are accepted and their extra bytes skipped.
  c.skip(chunk.headerSize - kHAVChunkHeaderSize);
  // Bounding the count by the bytes left keeps a false count from sizing the vector.
  if (chunk.count == 0 || chunk.count > c.left() / kHAVStripInfoSize) Raise(kErrMovieInvalid);
  v.strips.resize(chunk.count);
  for (HAVStripInfo& s : v.strips) s = ReadHAVStripInfo(c);
  v.data = c.take(c.left());
  v.hasImage = true;
  checkStrips(v);
}

// Reads the record of frame n into the record buffer.
HAVReader::FrameView HAVReader::readRecord(int32_t n) {
  const int64_t offset = slot(n).frameOffset;
  // An empty slot has offset 0 and is refused here too, as is anything inside the header or
  // directory.
  if (offset < kHAVFirstGroupOffset || offset + kHAVChunkHeaderSize > d_.fileBytes)
    Raise(kErrMovieInvalid);
  const HAVChunkHeader frame = ReadChunkHeaderAt(file_, offset, "HAV frame record");
  if (frame.type != kHAVFrameRecord || frame.headerSize < kHAVChunkHeaderSize ||
      frame.extra < frame.headerSize || frame.extra > INT32_MAX ||
      offset + frame.extra > d_.fileBytes)
    Raise(kErrMovieInvalid);
  const int32_t size = static_cast<int32_t>(frame.extra);
  // The buffer only grows and is reused, so the spans of an earlier FrameView are invalid after
  // the next readRecord.
  if (size > record_.size()) {
    record_.resize(size);
    record_.label("HAVRead", "record");
  }
  file_.seek(offset);
  file_.read(record_.data(), size);

  FrameView v;
  ByteReader c(record_.span().first(static_cast<size_t>(size)), kErrMovieInvalid,
               "HAV frame record");
  c.seek(frame.headerSize);
  // An optional palette chunk, then the image chunk, whose strips' data
  // run to the end of the record.
  for (uint32_t i = 0; i < frame.count; ++i) {
    const HAVChunkHeader chunk = ReadHAVChunkHeader(c);
    const bool last = i + 1 == frame.count;
    if (chunk.headerSize < kHAVChunkHeaderSize) Raise(kErrMovieInvalid);
    if (chunk.type == kHAVPaletteChunk && !v.hasPalette && !last) {
      c.skip(chunk.headerSize - kHAVChunkHeaderSize);
      if (chunk.count > 256) Raise(kErrMovieInvalid);
      v.palette = c.take(3 * size_t{chunk.count});
      v.hasPalette = true;
    } else if (chunk.type == kHAVImageChunk && last) {
      parseImageChunk(c, chunk, v);
    } else {
      Raise(kErrMovieInvalid);
    }
  }
  if (!v.hasImage) Raise(kErrMovieInvalid);
  return v;
}

void HAVReader::applyPalette(const FrameView& v) {
  // The file stores red, green, blue and palette_ holds the reverse: entry 1 takes bytes 5, 4, 3.
  // Entries past the chunk's count keep their former colours.
  for (size_t i = 0; i < v.palette.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) palette_[i][c] = v.palette[3 * i + 2 - c];
}

// A key frame's palette may come from any earlier frame: the last one that
// holds a palette chunk.
void HAVReader::findPalette(int32_t key) {
  for (int32_t f = key; f >= 0; --f) {
    if (!(slot(f).flags & 1)) continue;
    const FrameView v = readRecord(f);
    // The index promised a palette the record lacks, so the search ends in an error rather than
    // going on to an older palette.
    if (!v.hasPalette) break;
    applyPalette(v);
    return;
  }
  Raise(kErrMovieInvalid);
}

// Decodes frame n's strips into the coded pixels, which hold frame n - 1
// for a difference frame. Returns the strips' byte lengths.
std::vector<int64_t> HAVReader::decodeFrame(const FrameView& v) {
  const HAVHeader& h = d_.header;
  const int64_t R = RowBytes(h);
  std::vector<int64_t> lengths;
  size_t at = 0;
  int64_t O = 0;
  for (const HAVStripInfo& s : v.strips) {
    const int64_t bytes = R * s.rows;
    const std::span<const uint8_t> data = v.data.subspan(at, s.storedSize);
    const std::span<uint8_t> coded = coded_.span().subspan(static_cast<size_t>(O));
    const int32_t rows = static_cast<int32_t>(s.rows);
    if (!s.compressed && d_.predict)
      HAVPredict(static_cast<int32_t>(bytes / 3), coded.data(), data.data());
    else if (!s.compressed)
      std::memcpy(coded.data(), data.data(), static_cast<size_t>(bytes));
    else if (h.codec == kHAVCodecFast)
      HAVDecodeFast(data, coded, h.width, h.bytesPerPixel, rows);
    else
      HAVDecode(data, coded, h.width, h.bytesPerPixel, rows);
    lengths.push_back(bytes);
    // The two positions advance separately: at by stored bytes, O by decoded bytes.
    at += s.storedSize;
    O += bytes;
  }
  return lengths;
}

// The image of the coded pixels; prediction restarts with every strip.
void HAVReader::deliverFrame(const std::vector<int64_t>& strips, Qimg& img) const {
  const HAVHeader& h = d_.header;
  ImgAlloc(img, h.width, h.height, d_.bitsPerPixel);
  int64_t O = 0;
  for (int64_t bytes : strips) {
    if (d_.predict)
      HAVUnpredict(static_cast<int32_t>(bytes / 3), img.data + O, coded_.data() + O);
    else
      std::memcpy(img.data + O, coded_.data() + O, static_cast<size_t>(bytes));
    O += bytes;
  }
  if (h.bytesPerPixel == 1) std::memcpy(img.palette, palette_, sizeof img.palette);
}

void HAVReader::readFrame(int32_t n, Qimg& img) {
  const HAVHeader& h = d_.header;
  if (n < 0 || n >= h.frameCount) Raise(kErrMovie);
  const int32_t K = h.keyInterval;
  const int32_t key = K == 0 ? 0 : n - n % K;
  // With K = 25 and n = 60 the key is 50; if frame 55 is held, decoding resumes at 56, otherwise
  // at 50. Asking again for the held frame also restarts at the key, so the loop below runs at
  // least once and fills in the strip lengths.
  const int32_t start = decoded_ >= key && decoded_ < n ? decoded_ + 1 : key;
  // If a record fails midway, coded_ is a mix of frames; with -1 in place the next call starts
  // from a key frame.
  decoded_ = -1;
  // When decoding resumes after the held frame, palette_ is already the one in effect.
  if (start == key && h.bytesPerPixel == 1) findPalette(key);
  std::vector<int64_t> strips;
  for (int32_t f = start; f <= n; ++f) {
    const FrameView v = readRecord(f);
    if (coded_.empty()) {
      coded_.assignZero(d_.frameSize);
      coded_.label("HAVRead", "coded");
    }
    if (v.hasPalette) applyPalette(v);
    strips = decodeFrame(v);
  }
  decoded_ = n;
  deliverFrame(strips, img);
}

// Blocks follow each other forward only, so a chain cannot loop.
void HAVReader::readSound(std::vector<uint8_t>& pcm) {
  const HAVHeader& h = d_.header;
  const int64_t align = d_.soundFormat.nBlockAlign;
  // Without the flags a file has no sound, whatever the other fields say.
  if (h.soundFlags == 0) return;
  if (align <= 0 || h.soundLength < 0 || (h.firstSound == 0) != (h.soundLength == 0))
    Raise(kErrMovieInvalid);
  // The field is signed in the header but holds an unsigned offset, hence the cast before
  // widening.
  int64_t at = static_cast<uint32_t>(h.firstSound), total = 0;
  while (at != 0) {
    if (at < kHAVFirstGroupOffset || at + kHAVChunkHeaderSize > d_.fileBytes)
      Raise(kErrMovieInvalid);
    const HAVChunkHeader block = ReadChunkHeaderAt(file_, at, "HAV sound block");
    const int64_t bytes = int64_t{block.extra} * align;
    const int64_t data = at + block.headerSize;
    // All of this is checked before pcm grows, so a block cannot claim more bytes than the file
    // holds.
    if (block.type != kHAVSoundBlock || block.headerSize != kHAVChunkHeaderSize ||
        data + bytes > d_.fileBytes || total + block.extra > h.soundLength ||
        (block.count != 0 && block.count < data + bytes))
      Raise(kErrMovieInvalid);
    const size_t start = pcm.size();
    pcm.resize(start + static_cast<size_t>(bytes));
    file_.seek(data);
    file_.read(pcm.data() + start, bytes);
    total += block.extra;
    at = block.count;
  }
  if (total != h.soundLength) Raise(kErrMovieInvalid);
}

void HAVReader::open(const std::string& fileName) {
  MonName name("HAVReadOpen");
  Monitored([&] {
    close();
    File file;
    // Works on locals and moves them into the members only after the last check, so a failure
    // leaves the reader as close() left it.
    HAVDescription d = HAVOpen(file, fileName);
    const HAVHeader& h = d.header;
    if (h.codec < kHAVCodecBest || h.codec > kHAVCodecBestP ||
        (d.predict && h.frameCount > 0 && h.bytesPerPixel != 3))
      Raise(kErrMovieNotSupported);
    // 0 is allowed and means a single key frame; readFrame handles it apart from the modulo.
    if (h.keyInterval < 0) Raise(kErrMovieInvalid);
    // Matches heldGroup_, which close() has set to 0.
    group_ = d.group;
    d_ = d;
    file_ = std::move(file);
  });
}

void HAVReader::frame(int32_t n, Qimg& img) {
  MonName name("HAVReadFrame");
  Monitored([&] { readFrame(n, img); });
}

std::vector<uint8_t> HAVReader::sound() {
  MonName name("HAVReadSound");
  std::vector<uint8_t> pcm;
  Monitored([&] { readSound(pcm); });
  return pcm;
}

void HAVReader::close() {
  MonName name("HAVReadClose");
  Monitored([&] {
    coded_.reset();
    record_.reset();
    decoded_ = -1;
    heldGroup_ = 0;
    // The zero frame count and sound flags make later frame and sound calls harmless. palette_ may
    // stay, since with decoded_ at -1 an 8-bit frame looks its palette up again.
    d_ = {};
    file_.close();
  });
}

void HAVReadOpen(HAVReader& reader, const std::string& fileName) { reader.open(fileName); }
void HAVReadFrame(HAVReader& reader, int32_t n, Qimg& img) { reader.frame(n, img); }
std::vector<uint8_t> HAVReadSound(HAVReader& reader) { return reader.sound(); }
void HAVReadClose(HAVReader& reader) { reader.close(); }

}  // namespace kiv
