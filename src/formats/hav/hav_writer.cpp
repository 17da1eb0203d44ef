#include "formats/hav/hav_writer.h"

#include <algorithm>
#include <cstring>

#include "formats/hav/hav_compress.h"
#include "runtime/monitor.h"

namespace kiv {

namespace {

bool FitsFile(const Qimg& img) {
  const int64_t size = int64_t{img.width} * img.height * img.bytesPerPixel;
  return img.data && img.width >= 1 && img.height >= 1 && img.bytesPerPixel >= 1 &&
         img.bytesPerPixel <= 3 && size <= INT32_MAX - kHAVOutputSlack && size <= img.size;
}

// Runs a compressor; any failure inside it becomes 9004.
int32_t CompressStrip(int32_t codec, const uint8_t* source, uint8_t* output,
                      const uint8_t* previous, bool difference, int32_t bpp, int32_t rows,
                      int32_t width) {
  int32_t result = 0;
  const int32_t code = CodeOf([&] {
    result = (codec & 1) ? HAVCFast(source, output, previous, difference, bpp, rows, width)
                         : HAVCBest(source, output, previous, difference, bpp, rows, width);
  });
  if (code != 0) Raise(kErrMovieCompress);
  return result;
}

void Write(File& file, const ByteWriter& bytes) {
  file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

HavWriter::HavWriter(const WriterPresets& presets)
    : codecOption_(presets.havCodec == kHAVCodecBest ? kHAVCodecBest : kHAVCodecFast) {}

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

// BEST-P keeps prediction only when it makes the top half smaller.
void HavWriter::bestPTrial(const Qimg& img, uint8_t* output) {
  const int32_t w = img.width;
  const int32_t h = img.height / 2 > 0 ? img.height / 2 : img.height;
  int32_t plain = CompressStrip(kHAVCodecBest, img.data, output, nullptr, false, 3, h, w);
  if (plain == 0) plain = frameSize_;
  predictImg_.resize(frameSize_);
  predictImg_.label("HAVSave", "hf.PredictImg");
  HAVPredict(w * h, predictImg_.data(), img.data);
  int32_t predicted =
      CompressStrip(kHAVCodecBest, predictImg_.data(), output, nullptr, false, 3, h, w);
  if (predicted == 0) predicted = frameSize_;
  if (predicted >= plain) {
    predictImg_.reset();
    predict_ = false;
    header_.codec = kHAVCodecBest;
  }
}

// Writes the strips of frame n after the room for the image chunk header
// and strip table, which it puts into `table`.
HavWriter::StripResult HavWriter::writeStrips(const Qimg& img, int32_t n, uint8_t* output,
                                              int32_t indexed, ByteWriter& table) {
  const int32_t R = img.width * img.bytesPerPixel;
  const int32_t K = header_.keyInterval;
  int32_t S = frameSize_, limit = frameSize_ + kHAVOutputSlack;
  if (header_.smallFrame) S = kHAVSmallFrame / R * R, limit = kHAVSmallFrame;
  const int32_t strips = (frameSize_ + S - 1) / S;
  file_.seek(file_.pos() + kHAVChunkHeaderSize + int64_t{kHAVStripInfoSize} * strips);
  StripResult result{indexed + kHAVChunkHeaderSize + kHAVStripInfoSize * strips, 0};
  if (K != 1 && prevImg_.empty()) {
    prevImg_.resize(frameSize_);
    prevImg_.label("HAVSave", "hf.PrevImg");
  }
  const bool difference = !HAVIsKeyFrame(n, K);
  bool counting = true;
  for (int32_t k = 0, O = 0; k < strips; ++k, O += S) {
    S = std::min(S, frameSize_ - O);
    const uint8_t* source = img.data;
    if (predict_) {
      if (predictImg_.empty()) bestPTrial(img, output);
      if (predict_) {
        HAVPredict(S / 3, predictImg_.data() + O, img.data + O);
        source = predictImg_.data();
      }
    }
    const int32_t rows = S / R;
    const int32_t packed = CompressStrip(header_.codec, source + O, output,
                                         prevImg_.empty() ? nullptr : prevImg_.data() + O,
                                         difference, img.bytesPerPixel, rows, img.width);
    // A strip that does not compress is stored as the image's own rows.
    const int32_t stored = packed ? packed : S;
    file_.write(packed ? output : img.data + O, stored);
    PutHAVStripInfo(table, {kHAVStripEntry, kHAVStripInfoSize, static_cast<uint32_t>(stored),
                            static_cast<uint32_t>(rows), packed != 0});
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

  Buffer<uint8_t> output(int64_t{frameSize_} + kHAVOutputSlack);
  output.label("HAVSave", "cmps");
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
      writeStrips(img, n, output.data(), static_cast<int32_t>(head.size()), table);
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
