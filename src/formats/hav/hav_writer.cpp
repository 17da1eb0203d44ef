#include "formats/hav/hav_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/hav/hav_compress.h"
#include "runtime/monitor.h"

namespace kiv {

namespace {

bool FitsFile(const Qimg& img) {
  const int64_t size = int64_t{img.width} * img.height * img.bytesPerPixel;
  return img.data && img.width >= 1 && img.height >= 1 && img.bytesPerPixel >= 1 &&
         img.bytesPerPixel <= 3 && size <= INT32_MAX - kHAVOutputSlack && size <= img.size;
}

// Strips of a large frame, so that they compress on several threads: at
// most kMaxStrips, each of at least kMinStripRows rows and kMinStripBytes.
// A strip's first row has no row above to copy from, which costs about
// 1 / rows of the compression gained.
constexpr int32_t kMaxStrips = 16;
constexpr int32_t kMinStripRows = 64;
constexpr int32_t kMinStripBytes = 65536;

int32_t Compress(int32_t codec, const uint8_t* source, uint8_t* output, const uint8_t* previous,
                 bool difference, int32_t bpp, int32_t rows, int32_t width) {
  return (codec & 1) ? HAVCFast(source, output, previous, difference, bpp, rows, width)
                     : HAVCBest(source, output, previous, difference, bpp, rows, width);
}

// Any failure inside a compressor becomes 9004.
void CheckCodes(const std::vector<int32_t>& codes) {
  for (int32_t code : codes)
    if (code != 0) Raise(kErrMovieCompress);
}

void Write(File& file, const ByteWriter& bytes) {
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

HavWriter::HavWriter(const WriterPresets& presets)
    : codecOption_(presets.havCodec == kHAVCodecBest ? kHAVCodecBest : kHAVCodecFast),
      pool_(std::min(presets.threads, kMaxStrips)) {}

std::unique_ptr<MovieWriter> MakeHavWriter(const WriterPresets& presets) {
  return std::make_unique<HavWriter>(presets);
}

void HavWriter::writeHeldGroup() {
  file_.seek(directory_[heldGroup_]);
  ByteWriter table;
  PutHAVGroupTable(table, group_);
  Write(file_, table);
}

// The first frame fixes geometry and codec and lays out header, directory
// and the first group table.
void HavWriter::initFile(const Qimg& img) {
  HAVHeader& h = header_;
  h.width = img.width;
  h.height = img.height;
  h.bytesPerPixel = img.bytesPerPixel;
  // Prediction only pays for 24-bit pixels.
  h.codec = img.bytesPerPixel != 3          ? codecOption_
            : codecOption_ == kHAVCodecBest ? kHAVCodecBestP
                                            : kHAVCodecFast;
  predict_ = (h.codec & 2) != 0;
  file_.seek(0);
  ByteWriter start;
  PutHAVHeader(start, header_);
  PutHAVDirectory(start, directory_);
  directory_[0] = kHAVFirstGroupOffset;
  heldGroup_ = 0;
  group_ = {};
  PutHAVGroupTable(start, group_);
  Write(file_, start);
  frameSize_ = img.width * img.height * img.bytesPerPixel;
  h.smallFrame = frameSize_ <= kHAVSmallFrame;
  initialised_ = true;
}

// Positions the file at its end for frame n, starting the table of a new
// group when n opens one. Groups only ever grow (frames beyond the index
// are refused), so a group other than the held one has no table yet.
void HavWriter::selectGroup(int32_t n) {
  const int32_t g = n >> 8 & (kHAVGroups - 1);
  const int64_t end = file_.size();
  if (end > UINT32_MAX) Raise(kErrMovieWrite);
  if (g != heldGroup_) {
    writeHeldGroup();
    heldGroup_ = g;
    directory_[g] = static_cast<uint32_t>(end);
    group_ = {};
    file_.seek(end);
    writeHeldGroup();
    return;
  }
  file_.seek(end);
}

// BEST-P keeps prediction only when it makes the top half smaller. The two
// trial compressions run side by side.
void HavWriter::bestPTrial(const Qimg& img) {
  const int32_t w = img.width;
  const int32_t h = img.height / 2 > 0 ? img.height / 2 : img.height;
  const int32_t bytes = 3 * w * h;
  predictImg_.resize(frameSize_);
  predictImg_.label("HAVSave", "hf.PredictImg");
  int32_t sizes[2] = {};
  std::vector<int32_t> codes;
  pool_.run(
      2,
      [&](int32_t i) {
        const uint8_t* source = img.data;
        if (i == 1) {
          HAVPredict(w * h, predictImg_.data(), img.data);
          source = predictImg_.data();
        }
        uint8_t* output = output_.data() + int64_t{i} * (bytes + kHAVOutputSlack);
        sizes[i] = HAVCBest(source, output, nullptr, false, 3, h, w);
      },
      codes);
  CheckCodes(codes);
  const int32_t plain = sizes[0] ? sizes[0] : frameSize_;
  const int32_t predicted = sizes[1] ? sizes[1] : frameSize_;
  if (predicted >= plain) {
    predictImg_.reset();
    predict_ = false;
    header_.codec = kHAVCodecBest;
  }
}

// Writes the strips of frame n after the room for the image chunk header
// and strip table, which it puts into `table`. The strips compress at once,
// each into its own part of the output buffer, and go to the file in order.
HavWriter::StripResult HavWriter::writeStrips(const Qimg& img, int32_t n, int32_t indexed,
                                              ByteWriter& table) {
  const int32_t R = img.width * img.bytesPerPixel;
  const int32_t K = header_.keyInterval;
  int32_t S = frameSize_, limit = frameSize_ + kHAVOutputSlack;
  if (header_.smallFrame) {
    S = kHAVSmallFrame / R * R, limit = kHAVSmallFrame;
  } else {
    const int32_t rows = std::max({(img.height + kMaxStrips - 1) / kMaxStrips, kMinStripRows,
                                   (kMinStripBytes + R - 1) / R});
    S = static_cast<int32_t>(std::min<int64_t>(int64_t{rows} * R, frameSize_));
  }
  const int32_t strips = (frameSize_ + S - 1) / S;
  file_.seek(file_.pos() + kHAVChunkHeaderSize + int64_t{kHAVStripInfoSize} * strips);
  StripResult result{indexed + kHAVChunkHeaderSize + kHAVStripInfoSize * strips, 0};
  if (K != 1 && prevImg_.empty()) {
    prevImg_.resize(frameSize_);
    prevImg_.label("HAVSave", "hf.PrevImg");
  }
  // Strip k's stream starts at its offset plus k slacks; the BEST-P trial
  // needs room for two top halves.
  const int64_t trial = 2 * (int64_t{3} * img.width * std::max(img.height / 2, 1) + kHAVOutputSlack);
  const int64_t room =
      std::max(int64_t{frameSize_} + int64_t{strips} * kHAVOutputSlack, predict_ ? trial : 0);
  if (output_.size() < room) {
    output_.resize(room);
    output_.label("HAVSave", "cmps");
  }
  if (predict_ && predictImg_.empty()) bestPTrial(img);

  const bool difference = !HAVIsKeyFrame(n, K);
  std::vector<int32_t> packed(static_cast<size_t>(strips)), codes;
  auto offset = [&](int32_t k) { return int64_t{k} * S; };
  auto bytesOf = [&](int32_t k) { return static_cast<int32_t>(std::min<int64_t>(S, frameSize_ - offset(k))); };
  auto outputOf = [&](int32_t k) { return output_.data() + offset(k) + int64_t{k} * kHAVOutputSlack; };
  pool_.run(
      strips,
      [&](int32_t k) {
        const int64_t O = offset(k);
        const int32_t bytes = bytesOf(k);
        const uint8_t* source = img.data;
        if (predict_) {
          HAVPredict(bytes / 3, predictImg_.data() + O, img.data + O);
          source = predictImg_.data();
        }
        packed[static_cast<size_t>(k)] =
            Compress(header_.codec, source + O, outputOf(k),
                     prevImg_.empty() ? nullptr : prevImg_.data() + O, difference,
                     img.bytesPerPixel, bytes / R, img.width);
      },
      codes);
  CheckCodes(codes);

  bool counting = true;
  for (int32_t k = 0; k < strips; ++k) {
    const int32_t bytes = bytesOf(k), p = packed[static_cast<size_t>(k)];
    // A strip that does not compress is stored as the image's own rows.
    const int32_t stored = p ? p : bytes;
    file_.write(p ? outputOf(k) : img.data + offset(k), stored);
    PutHAVStripInfo(table, {kHAVStripEntry, kHAVStripInfoSize, static_cast<uint32_t>(stored),
                            static_cast<uint32_t>(bytes / R), p != 0});
    counting = counting && int64_t{result.indexed} + stored <= limit;
    if (counting) result.indexed += stored, result.counted += 1;
  }
  if (K != 1)
    std::memcpy(prevImg_.data(), predict_ ? predictImg_.data() : img.data,
                static_cast<size_t>(frameSize_));
  return result;
}

void HavWriter::saveFrame(const Qimg& img) {
  const int32_t n = framesWritten_;
  if (!writing_ || n >= kHAVMaxFrames || !FitsFile(img)) Raise(kErrMovieWrite);
  if (!initialised_) {
    initFile(img);
  } else if (img.width != header_.width || img.height != header_.height ||
             img.bytesPerPixel != header_.bytesPerPixel) {
    Raise(kErrMovieWrite);
  }
  selectGroup(n);
  HAVGroupEntry& slot = group_[n & (kHAVSlots - 1)];
  const int64_t frameOffset = file_.pos();
  slot = {static_cast<uint32_t>(frameOffset), 0, 0};

  HAVChunkHeader frame{kHAVFrameRecord, kHAVChunkHeaderSize, 0, 0};
  // The frame header goes in last, when the record's size is known.
  ByteWriter head;
  head.zeros(kHAVChunkHeaderSize);
  if (img.bytesPerPixel == 1 &&
      (n == 0 || std::memcmp(img.palette, prevPalette_, sizeof prevPalette_) != 0)) {
    std::memcpy(prevPalette_, img.palette, sizeof prevPalette_);
    PutHAVChunkHeader(head, {kHAVPaletteChunk, kHAVChunkHeaderSize, 256, 0});
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) head.u8(img.palette[i][2 - c]);
    slot.flags |= 1;
    frame.count += 1;
  }
  frame.count += 1;
  Write(file_, head);

  const int64_t imageChunk = file_.pos();
  ByteWriter table;
  const StripResult strips =
      writeStrips(img, n, static_cast<int32_t>(head.size()), table);
  frame.extra = static_cast<uint32_t>(file_.pos() - frameOffset);
  ByteWriter image;
  PutHAVChunkHeader(image,
                    {kHAVImageChunk, kHAVChunkHeaderSize,
                     static_cast<uint32_t>(table.size() / kHAVStripInfoSize), strips.counted});
  image.put(table.bytes());
  file_.seek(imageChunk);
  Write(file_, image);
  ByteWriter record;
  PutHAVChunkHeader(record, frame);
  file_.seek(frameOffset);
  Write(file_, record);

  slot.indexedSize = static_cast<uint32_t>(strips.indexed);
  framesWritten_ = n + 1;
  if (framesWritten_ > header_.frameCount) header_.frameCount = framesWritten_;
}

// The sound that plays while the frames written so far show, as a block at
// the file's end, linked from the block before (or the header).
void HavWriter::saveSound() {
  if (!sound_) return;
  const SoundTrack& track = *sound_;
  const int64_t end = SoundFramesFor(track, header_.fps, framesWritten_);
  const int64_t count = end - soundWritten_;
  if (count <= 0) return;
  const int64_t at = file_.size();
  // Block offsets and links are 32-bit words.
  if (at > INT32_MAX) RaiseWith(kErrMovieWrite, "the sound blocks of a HAV file end at 2 GiB");
  ByteWriter block;
  PutHAVChunkHeader(block, {kHAVSoundBlock, kHAVChunkHeaderSize, 0, static_cast<uint32_t>(count)});
  const int16_t* samples = track.samples.data() + soundWritten_ * track.channels;
  for (int64_t i = 0; i < count * track.channels; ++i) block.le(samples[i]);
  file_.seek(at);
  Write(file_, block);
  if (lastSoundBlock_ == 0) {
    header_.firstSound = static_cast<int32_t>(at);
  } else {
    ByteWriter link;
    link.le(static_cast<uint32_t>(at));
    file_.seek(lastSoundBlock_ + kHAVSoundLinkOffset);
    Write(file_, link);
  }
  lastSoundBlock_ = at;
  soundWritten_ = end;
  header_.soundLength = static_cast<int32_t>(end);
}

void HavWriter::create(const std::string& fileName, double& fps, int32_t) {
  MonName name("HAVCreate");
  Monitored([&] {
    FDelete(fileName);
    file_.open(fileName, kModeCreate);
    HAVHeader& h = header_;
    h.magic = {'H', 'A', 'V', 0x1A};
    h.headerSize = kHAVHeaderSize;
    h.version = kHAVVersion;
    h.keyInterval = kHAVKeyInterval;
    h.fps = fps;
    writing_ = true;
  });
}

void HavWriter::save(Qimg& img) {
  MonName name("HAVImgSave");
  Monitored([&] {
    saveFrame(img);
    saveSound();
  });
}

void HavWriter::close() {
  MonName name("HAVClose");
  Monitored([&] {
    prevImg_.reset();
    predictImg_.reset();
    output_.reset();
    File file = std::move(file_);
    const bool writing = writing_;
    writing_ = false;
    if (!writing) return;
    // Without any frame the held table lands at offset 0, under the header.
    file.seek(directory_[heldGroup_]);
    ByteWriter table;
    PutHAVGroupTable(table, group_);
    Write(file, table);
    ByteWriter start;
    PutHAVHeader(start, header_);
    PutHAVDirectory(start, directory_);
    file.seek(0);
    Write(file, start);
    file.close();
  });
}

QMovieView HavWriter::view() const {
  const HAVHeader& h = header_;
  return {h.width,      h.height, h.bytesPerPixel, 8 * h.bytesPerPixel,
          h.frameCount, h.fps,    framesWritten_,  writing_};
}

void HavWriter::sound(const SoundTrack& track) {
  if (track.channels < 1 || track.channels > 2)
    RaiseWith(kErrMovieWrite, "HAV holds one or two sound channels");
  sound_ = &track;
  header_.soundFlags = 3 | (track.channels == 2 ? 4 : 0);
  header_.sampleRate = track.rate;
}

}  // namespace kiv
