#include "formats/hav/hav_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/hav/hav_compress.h"
#include "formats/hav/hav_decode.h"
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
      pool_(std::min(presets.threads, 2 * kMaxStrips)) {}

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
  const int32_t R = img.width * img.bytesPerPixel;
  if (h.smallFrame) {
    stripSize_ = kHAVSmallFrame / R * R;
  } else {
    const int32_t rows = std::max({(img.height + kMaxStrips - 1) / kMaxStrips, kMinStripRows,
                                   (kMinStripBytes + R - 1) / R});
    stripSize_ = static_cast<int32_t>(std::min<int64_t>(int64_t{rows} * R, frameSize_));
  }
  strips_ = (frameSize_ + stripSize_ - 1) / stripSize_;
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
// trial compressions run side by side, in the first frame's buffers.
void HavWriter::bestPTrial(const Qimg& img) {
  const int32_t w = img.width;
  const int32_t h = img.height / 2 > 0 ? img.height / 2 : img.height;
  const int32_t bytes = 3 * w * h;
  uint8_t* predicted = coded_[0].data();
  int32_t sizes[2] = {};
  std::vector<int32_t> codes;
  pool_.run(
      2,
      [&](int32_t i) {
        const uint8_t* source = img.data;
        if (i == 1) {
          HAVPredict(w * h, predicted, img.data);
          source = predicted;
        }
        uint8_t* output = output_[0].data() + int64_t{i} * (bytes + kHAVOutputSlack);
        sizes[i] = HAVCBest(source, output, nullptr, false, 3, h, w);
      },
      codes);
  CheckCodes(codes);
  const int32_t plain = sizes[0] ? sizes[0] : frameSize_;
  const int32_t withPrediction = sizes[1] ? sizes[1] : frameSize_;
  if (withPrediction >= plain) {
    predict_ = false;
    header_.codec = kHAVCodecBest;
  }
}

int32_t HavWriter::stripBytes(int32_t k) const {
  return static_cast<int32_t>(std::min<int64_t>(stripSize_, frameSize_ - int64_t{k} * stripSize_));
}

// Strip k's stream starts at its offset plus k slacks.
uint8_t* HavWriter::stripOutput(int32_t n, int32_t k) {
  return output_[n % kInFlight].data() + int64_t{k} * stripSize_ + int64_t{k} * kHAVOutputSlack;
}

// Copies (or predicts) the frame into its coded buffer and sets its strips
// compressing, each into its own part of the frame's output buffer.
void HavWriter::startFrame(const Qimg& img) {
  const int32_t n = framesAccepted_;
  // The BEST-P trial needs room for two top halves.
  const int64_t trial = 2 * (int64_t{3} * img.width * std::max(img.height / 2, 1) + kHAVOutputSlack);
  const int64_t room =
      std::max(int64_t{frameSize_} + int64_t{strips_} * kHAVOutputSlack, predict_ ? trial : 0);
  // All buffers come with the first frame: later frames allocate only
  // in the compressors.
  if (n == 0) {
    for (Buffer<uint8_t>& b : coded_) {
      b.resize(frameSize_);
      b.label("HAVSave", "hf.CodedImg");
    }
    for (Buffer<uint8_t>& b : output_) {
      b.resize(room);
      b.label("HAVSave", "cmps");
    }
  }
  if (n == 0 && predict_) {
    bestPTrial(img);
    if (predict_) {
      rawStrip_.resize(stripSize_);
      rawStrip_.label("HAVSave", "hf.RawStrip");
    }
  }
  Buffer<uint8_t>& coded = coded_[n % (kInFlight + 1)];

  Pending& f = pending_[n % kInFlight];
  f.n = n;
  std::memcpy(f.paletteBefore, prevPalette_, sizeof prevPalette_);
  f.head = ByteWriter();
  f.head.zeros(kHAVChunkHeaderSize);
  f.flags = 0;
  f.chunks = 1;
  if (img.bytesPerPixel == 1 &&
      (n == 0 || std::memcmp(img.palette, prevPalette_, sizeof prevPalette_) != 0)) {
    std::memcpy(prevPalette_, img.palette, sizeof prevPalette_);
    PutHAVChunkHeader(f.head, {kHAVPaletteChunk, kHAVChunkHeaderSize, 256, 0});
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) f.head.u8(img.palette[i][2 - c]);
    f.flags |= 1;
    f.chunks += 1;
  }
  // Prediction starts again at every strip.
  if (predict_) {
    for (int32_t k = 0; k < strips_; ++k) {
      const int64_t at = int64_t{k} * stripSize_;
      HAVPredict(stripBytes(k) / 3, coded.data() + at, img.data + at);
    }
  } else {
    std::memcpy(coded.data(), img.data, static_cast<size_t>(frameSize_));
  }
  f.coded = coded.data();
  f.packed.assign(static_cast<size_t>(strips_), 0);
  const bool difference = !HAVIsKeyFrame(n, header_.keyInterval);
  const uint8_t* previous = difference ? coded_[(n + kInFlight) % (kInFlight + 1)].data() : nullptr;
  const int32_t codec = header_.codec, bpp = img.bytesPerPixel, width = img.width;
  const int32_t R = width * bpp;
  pool_.start(f.batch, strips_, [=, this, &f](int32_t k) {
    const int64_t at = int64_t{k} * stripSize_;
    const int32_t bytes = stripBytes(k);
    f.packed[static_cast<size_t>(k)] =
        Compress(codec, f.coded + at, stripOutput(f.n, k), previous ? previous + at : nullptr,
                 difference, bpp, bytes / R, width);
  });
}

bool HavWriter::awaitFrame(Pending& frame) {
  pool_.wait(frame.batch);
  for (int32_t code : frame.batch.codes())
    if (code != 0) return false;
  return true;
}

// Writes the strips of a frame after the room for the image chunk header
// and strip table, which it puts into `table`.
HavWriter::StripResult HavWriter::writeStrips(Pending& frame, int32_t indexed, ByteWriter& table) {
  const int32_t R = header_.width * header_.bytesPerPixel;
  const int32_t limit = header_.smallFrame ? kHAVSmallFrame : frameSize_ + kHAVOutputSlack;
  file_.seek(file_.pos() + kHAVChunkHeaderSize + int64_t{kHAVStripInfoSize} * strips_);
  StripResult result{indexed + kHAVChunkHeaderSize + kHAVStripInfoSize * strips_, 0};
  bool counting = true;
  for (int32_t k = 0; k < strips_; ++k) {
    const int32_t bytes = stripBytes(k), p = frame.packed[static_cast<size_t>(k)];
    const uint8_t* pixels = frame.coded + int64_t{k} * stripSize_;
    // A strip that does not compress is stored as the image's own rows.
    if (!p && predict_) {
      HAVUnpredict(bytes / 3, rawStrip_.data(), pixels);
      pixels = rawStrip_.data();
    }
    const int32_t stored = p ? p : bytes;
    file_.write(p ? stripOutput(frame.n, k) : pixels, stored);
    PutHAVStripInfo(table, {kHAVStripEntry, kHAVStripInfoSize, static_cast<uint32_t>(stored),
                            static_cast<uint32_t>(bytes / R), p != 0});
    counting = counting && int64_t{result.indexed} + stored <= limit;
    if (counting) result.indexed += stored, result.counted += 1;
  }
  return result;
}

void HavWriter::writeFrame(Pending& f) {
  const int32_t n = f.n;
  selectGroup(n);
  HAVGroupEntry& slot = group_[n & (kHAVSlots - 1)];
  const int64_t frameOffset = file_.pos();
  slot = {static_cast<uint32_t>(frameOffset), 0, f.flags};
  // The frame header goes in last, when the record's size is known.
  HAVChunkHeader frame{kHAVFrameRecord, kHAVChunkHeaderSize, f.chunks, 0};
  Write(file_, f.head);
  const int64_t imageChunk = file_.pos();
  ByteWriter table;
  const StripResult strips = writeStrips(f, static_cast<int32_t>(f.head.size()), table);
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
  saveSound();
}

// Writes the oldest frame in flight. When it failed (false, or an
// exception), it and the frames after it are forgotten: the next frame
// takes its number and palette state.
bool HavWriter::finishOldest() {
  Pending& oldest = pending_[framesWritten_ % kInFlight];
  bool written = false;
  try {
    if (awaitFrame(oldest)) {
      writeFrame(oldest);
      written = true;
    }
  } catch (...) {
    dropFrom(oldest);
    throw;
  }
  if (!written) dropFrom(oldest);
  return written;
}

void HavWriter::dropFrom(const Pending& first) {
  for (Pending& f : pending_) pool_.drop(f.batch);
  std::memcpy(prevPalette_, first.paletteBefore, sizeof prevPalette_);
  framesAccepted_ = framesWritten_;
}

HavWriter::~HavWriter() {
  for (Pending& f : pending_) pool_.drop(f.batch);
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
    const int32_t n = framesAccepted_;
    if (!writing_ || n >= kHAVMaxFrames || !FitsFile(img)) Raise(kErrMovieWrite);
    if (!initialised_) {
      initFile(img);
    } else if (img.width != header_.width || img.height != header_.height ||
               img.bytesPerPixel != header_.bytesPerPixel) {
      Raise(kErrMovieWrite);
    }
    // Nothing starts when this fails: the frames before stay in flight.
    startFrame(img);
    framesAccepted_ = n + 1;
    // The oldest frame goes to the file while the later ones compress.
    if (framesAccepted_ - framesWritten_ == kInFlight && !finishOldest())
      Raise(kErrMovieCompress);
  });
}

void HavWriter::close() {
  MonName name("HAVClose");
  Monitored([&] {
    const bool writing = writing_;
    writing_ = false;
    // The frames in flight, up to one that failed: the file ends before it.
    bool compressed = true;
    while (compressed && framesWritten_ < framesAccepted_) compressed = finishOldest();
    for (Buffer<uint8_t>& b : coded_) b.reset();
    for (Buffer<uint8_t>& b : output_) b.reset();
    rawStrip_.reset();
    File file = std::move(file_);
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
    if (!compressed) Raise(kErrMovieCompress);
  });
}

QMovieView HavWriter::view() const {
  const HAVHeader& h = header_;
  return {h.width,
          h.height,
          h.bytesPerPixel,
          8 * h.bytesPerPixel,
          std::max(h.frameCount, framesAccepted_),
          h.fps,
          framesAccepted_,
          writing_};
}

void HavWriter::sound(const SoundTrack& track) {
  if (track.channels < 1 || track.channels > 2)
    RaiseWith(kErrMovieWrite, "HAV holds one or two sound channels");
  sound_ = &track;
  header_.soundFlags = 3 | (track.channels == 2 ? 4 : 0);
  header_.sampleRate = track.rate;
}

}  // namespace kiv
