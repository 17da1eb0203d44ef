#include "formats/hav/hav_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/sound/wave_convert.h"
#include "formats/hav/hav_compress.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

static_assert(std::endian::native == std::endian::little, "HAV records are written as laid out");

namespace {

int32_t g_havCodec = kHAVCodecFast;

constexpr char kMagic[4] = {'H', 'A', 'V', 0x1A};

// A failing save has released the buffers it allocated: forget them, so
// that closing frees nothing twice.
struct ForgetReleased {
  HAVFile& hf;
  ~ForgetReleased() {
    if (hf.PrevImg && !MemIsTracked(hf.PrevImg)) hf.PrevImg = nullptr;
    if (hf.PredictImg && !MemIsTracked(hf.PredictImg)) hf.PredictImg = nullptr;
  }
};

struct FileCloser {
  int32_t id;
  ~FileCloser() { FClose(id); }
};

void WriteHeldGroup_(HAVFile& hf) {
  FSeek(hf.file, hf.directory[hf.heldGroup]);
  FWrite(hf.file, hf.group, kHAVGroupTableSize);
}

bool FitsFile_(const Qimg& img) {
  const int64_t size = int64_t{img.width} * img.height * img.bytesPerPixel;
  return img.data && img.width >= 1 && img.height >= 1 && img.bytesPerPixel >= 1 &&
         img.bytesPerPixel <= 3 && size <= INT32_MAX - kHAVOutputSlack && size <= img.size;
}

// The first frame fixes geometry and codec and lays out header, directory
// and the first group table.
void InitFile_(HAVFile& hf, const Qimg& img) {
  HAVHeader& h = hf.header;
  h.width = img.width;
  h.height = img.height;
  h.bytesPerPixel = img.bytesPerPixel;
  // Prediction only pays for 24-bit pixels.
  h.codec = img.bytesPerPixel != 3        ? g_havCodec
            : g_havCodec == kHAVCodecBest ? kHAVCodecBestP
                                          : kHAVCodecFast;
  hf.predict = (h.codec & 2) != 0;
  FSeek(hf.file, 0);
  FWrite(hf.file, &hf.header, sizeof hf.header);
  FWrite(hf.file, hf.directory, sizeof hf.directory);
  hf.directory[0] = kHAVFirstGroupOffset;
  hf.heldGroup = 0;
  std::memset(hf.group, 0, sizeof hf.group);
  FWrite(hf.file, hf.group, sizeof hf.group);
  hf.frameSize = img.width * img.height * img.bytesPerPixel;
  hf.bitsPerPixel = 8 * img.bytesPerPixel;
  h.smallFrame = hf.frameSize <= kHAVSmallFrame;
  hf.initialised = 1;
}

// Positions the file at its end for frame n, starting the table of a new
// group when n opens one. Groups only ever grow (frames beyond the index
// are refused), so a group other than the held one has no table yet.
void SelectGroup_(HAVFile& hf, int32_t n) {
  const int32_t g = n >> 8 & (kHAVGroups - 1);
  const int64_t end = FSize64(hf.file);
  if (end > UINT32_MAX) Raise(kErrMovieWrite);
  if (g != hf.heldGroup) {
    WriteHeldGroup_(hf);
    hf.heldGroup = g;
    hf.directory[g] = static_cast<uint32_t>(end);
    std::memset(hf.group, 0, sizeof hf.group);
    FSeek(hf.file, end);
    FWrite(hf.file, hf.group, sizeof hf.group);
    return;
  }
  FSeek(hf.file, end);
}

// Runs a compressor; any failure inside it becomes 9004.
int32_t CompressStrip_(int32_t codec, const uint8_t* source, uint8_t* output,
                       const uint8_t* previous, bool difference, int32_t bpp, int32_t rows,
                       int32_t width) {
  MonAbsorbNext();
  int32_t result = (codec & 1) ? HAVCFast(source, output, previous, difference, bpp, rows, width)
                               : HAVCBest(source, output, previous, difference, bpp, rows, width);
  if (ErrCode() != 0) Raise(kErrMovieCompress);
  return result;
}

// BEST-P keeps prediction only when it makes the top half smaller.
void BestPTrial_(HAVFile& hf, const Qimg& img, uint8_t* output) {
  const int32_t w = img.width;
  const int32_t h = img.height / 2 > 0 ? img.height / 2 : img.height;
  int32_t plain = CompressStrip_(kHAVCodecBest, img.data, output, nullptr, false, 3, h, w);
  if (plain == 0) plain = hf.frameSize;
  MemAlloc(hf.PredictImg, hf.frameSize);
  MemName(hf.PredictImg, "HAVSave", "hf.PredictImg");
  HAVPredict(w * h, hf.PredictImg, img.data);
  int32_t predicted = CompressStrip_(kHAVCodecBest, hf.PredictImg, output, nullptr, false, 3, h, w);
  if (predicted == 0) predicted = hf.frameSize;
  if (predicted >= plain) {
    MemFree(hf.PredictImg);
    hf.predict = 0;
    hf.header.codec = kHAVCodecBest;
  }
}

struct StripResult {
  int32_t indexed;  // indexed size
  uint32_t counted;
};

// Writes the strips of frame n after the room for the image chunk header
// and strip table, which it fills in `table`.
StripResult WriteStrips_(HAVFile& hf, const Qimg& img, int32_t n, uint8_t* output, int32_t indexed,
                         std::vector<HAVStripInfo>& table) {
  const int32_t R = img.width * img.bytesPerPixel;
  const int32_t K = hf.header.keyInterval;
  int32_t S = hf.frameSize, limit = hf.frameSize + kHAVOutputSlack;
  if (hf.header.smallFrame) S = kHAVSmallFrame / R * R, limit = kHAVSmallFrame;
  const int32_t strips = (hf.frameSize + S - 1) / S;
  table.assign(static_cast<size_t>(strips), HAVStripInfo{});
  FSeek(hf.file,
        FPos64(hf.file) + int64_t{sizeof(HAVChunkHeader)} + int64_t{sizeof(HAVStripInfo)} * strips);
  StripResult result{
      indexed + int32_t{sizeof(HAVChunkHeader)} + int32_t{sizeof(HAVStripInfo)} * strips, 0};
  if (K != 1 && !hf.PrevImg) {
    MemAlloc(hf.PrevImg, hf.frameSize);
    MemName(hf.PrevImg, "HAVSave", "hf.PrevImg");
  }
  const bool difference = !HAVIsKeyFrame(n, K);
  bool counting = true;
  for (int32_t k = 0, O = 0; k < strips; ++k, O += S) {
    S = std::min(S, hf.frameSize - O);
    const uint8_t* source = img.data;
    if (hf.predict) {
      if (!hf.PredictImg) BestPTrial_(hf, img, output);
      if (hf.predict) {
        HAVPredict(S / 3, hf.PredictImg + O, img.data + O);
        source = hf.PredictImg;
      }
    }
    const int32_t rows = S / R;
    const int32_t packed =
        CompressStrip_(hf.header.codec, source + O, output, hf.PrevImg ? hf.PrevImg + O : nullptr,
                       difference, img.bytesPerPixel, rows, img.width);
    // A strip that does not compress is stored as the image's own rows.
    const int32_t stored = packed ? packed : S;
    FWrite(hf.file, packed ? output : img.data + O, stored);
    table[k] = {kHAVStripEntry, sizeof(HAVStripInfo), static_cast<uint32_t>(stored),
                static_cast<uint32_t>(rows), packed != 0};
    counting = counting && int64_t{result.indexed} + stored <= limit;
    if (counting) result.indexed += stored, result.counted += 1;
  }
  if (K != 1)
    std::memcpy(hf.PrevImg, hf.predict ? hf.PredictImg : img.data,
                static_cast<size_t>(hf.frameSize));
  return result;
}

void SaveFrame_(HAVFile& hf, const Qimg& img) {
  const int32_t n = hf.framesWritten;
  if (!hf.writing || n >= kHAVMaxFrames || !FitsFile_(img)) Raise(kErrMovieWrite);
  if (!hf.initialised) {
    InitFile_(hf, img);
  } else if (img.width != hf.header.width || img.height != hf.header.height ||
             img.bytesPerPixel != hf.header.bytesPerPixel) {
    Raise(kErrMovieWrite);
  }
  SelectGroup_(hf, n);
  HAVGroupEntry& slot = hf.group[n & (kHAVSlots - 1)];
  const int64_t frameOffset = FPos64(hf.file);
  slot = {static_cast<uint32_t>(frameOffset), 0, 0};

  uint8_t* output = nullptr;
  MemAlloc(output, int64_t{hf.frameSize} + kHAVOutputSlack);
  MemName(output, "HAVSave", "cmps");
  HAVChunkHeader frame{kHAVFrameRecord, sizeof(HAVChunkHeader), 0, 0};
  int32_t used = sizeof(HAVChunkHeader);
  std::memset(output, 0, static_cast<size_t>(used));
  if (img.bytesPerPixel == 1 &&
      (n == 0 || std::memcmp(img.palette, hf.prevPalette, sizeof hf.prevPalette) != 0)) {
    std::memcpy(hf.prevPalette, img.palette, sizeof hf.prevPalette);
    const HAVChunkHeader palette{kHAVPaletteChunk, sizeof(HAVChunkHeader), 256, 0};
    std::memcpy(output + used, &palette, sizeof palette);
    uint8_t* rgb = output + used + sizeof palette;
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) rgb[3 * i + c] = img.palette[i][2 - c];
    used += kHAVPaletteChunkSize;
    slot.flags |= 1;
    frame.count += 1;
  }
  frame.count += 1;
  FWrite(hf.file, output, used);

  const int64_t imageChunk = FPos64(hf.file);
  std::vector<HAVStripInfo> table;
  const StripResult strips = WriteStrips_(hf, img, n, output, used, table);
  frame.extra = static_cast<uint32_t>(FPos64(hf.file) - frameOffset);
  const HAVChunkHeader image{kHAVImageChunk, sizeof(HAVChunkHeader),
                             static_cast<uint32_t>(table.size()), strips.counted};
  FSeek(hf.file, imageChunk);
  FWrite(hf.file, &image, sizeof image);
  FWrite(hf.file, table.data(), int64_t{sizeof(HAVStripInfo)} * int64_t(table.size()));
  FSeek(hf.file, frameOffset);
  FWrite(hf.file, &frame, sizeof frame);

  MemFree(output);
  slot.indexedSize = static_cast<uint32_t>(strips.indexed);
  hf.framesWritten = n + 1;
  if (hf.framesWritten > hf.header.frameCount) hf.header.frameCount = hf.framesWritten;
}

// The sound that plays while the frames written so far show, as a block at
// the file's end, linked from the block before (or the header).
void SaveSound_(HAVFile& hf) {
  if (!hf.sound) return;
  const SoundTrack& track = *hf.sound;
  const int64_t end = SoundFramesFor(track, hf.header.fps, hf.framesWritten);
  const int64_t count = end - hf.soundWritten;
  if (count <= 0) return;
  const int64_t at = FSize64(hf.file);
  // Block offsets and links are 32-bit words.
  if (at > INT32_MAX) RaiseWith(kErrMovieWrite, "the sound blocks of a HAV file end at 2 GiB");
  const HAVChunkHeader block{kHAVSoundBlock, sizeof(HAVChunkHeader), 0,
                             static_cast<uint32_t>(count)};
  FSeek(hf.file, at);
  FWrite(hf.file, &block, sizeof block);
  FWrite(hf.file, track.samples.data() + hf.soundWritten * track.channels,
         count * track.channels * int64_t{sizeof(int16_t)});
  if (hf.lastSoundBlock == 0) {
    hf.header.firstSound = static_cast<int32_t>(at);
  } else {
    const auto link = static_cast<uint32_t>(at);
    FSeek(hf.file, hf.lastSoundBlock + offsetof(HAVChunkHeader, count));
    FWrite(hf.file, &link, sizeof link);
  }
  hf.lastSoundBlock = at;
  hf.soundWritten = end;
  hf.header.soundLength = static_cast<int32_t>(end);
}

bool GeometryValid_(const HAVHeader& h) {
  return h.width >= 1 && h.height >= 1 && h.bytesPerPixel >= 1 && h.bytesPerPixel <= 3 &&
         int64_t{h.width} * h.height * h.bytesPerPixel <= INT32_MAX - kHAVOutputSlack;
}

// The geometry a described file claims must make sense before anyone
// computes sizes from it; a file without frames may have none.
void TakeGeometry_(HAVFile& hf) {
  const HAVHeader& h = hf.header;
  const bool valid = GeometryValid_(h);
  if (h.frameCount < 0 || h.frameCount > kHAVMaxFrames || (h.frameCount > 0 && !valid))
    Raise(kErrMovieInvalid);
  hf.frameSize = valid ? h.width * h.height * h.bytesPerPixel : 0;
  hf.bitsPerPixel = valid ? 8 * h.bytesPerPixel : 0;
}

void Reject_(HAVFile& hf, int32_t code) {
  FClose(hf.file);
  Raise(code);
}

const char* CodecName(int32_t codec) {
  switch (codec) {
    case kHAVCodecBest: return "BEST";
    case kHAVCodecFast: return "FAST";
    case kHAVCodecBestP: return "BEST-P";
    default: return "N/A";
  }
}

}  // namespace

int32_t HAVSetCodec(int32_t value) {
  if (value == kHAVCodecBest || value == kHAVCodecFast) g_havCodec = value;
  return g_havCodec;
}

void HAVCreate(HAVFile& hf, const std::string& fileName, double fps) {
  MonName name("HAVCreate");
  Monitored([&] {
    std::memset(&hf, 0, sizeof hf);
    FDelete(fileName);
    FOpen(hf.file, fileName, kModeCreate);
    HAVHeader& h = hf.header;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.headerSize = kHAVHeaderSize;
    h.version = kHAVVersion;
    h.keyInterval = kHAVKeyInterval;
    h.fps = fps;
    hf.writing = 1;
  });
}

void HAVImgSave(HAVFile& hf, const Qimg& img) {
  MonName name("HAVImgSave");
  ForgetReleased forget{hf};
  Monitored([&] {
    SaveFrame_(hf, img);
    SaveSound_(hf);
  });
}

void HAVClose(HAVFile& hf) {
  MonName name("HAVClose");
  Monitored([&] {
    MemFree(hf.PrevImg);
    MemFree(hf.PredictImg);
    const bool writing = hf.writing;
    FileCloser closer{hf.file};
    hf.file = 0;
    hf.writing = 0;
    if (!writing) return;
    // Without any frame the held table lands at offset 0, under the header.
    FSeek(closer.id, hf.directory[hf.heldGroup]);
    FWrite(closer.id, hf.group, sizeof hf.group);
    FSeek(closer.id, 0);
    FWrite(closer.id, &hf.header, sizeof hf.header);
    FWrite(closer.id, hf.directory, sizeof hf.directory);
  });
}

void HAVOpen(HAVFile& hf, const std::string& fileName) {
  MonName name("HAVOpen");
  Monitored([&] {
    std::memset(&hf, 0, sizeof hf);
    FOpen(hf.file, fileName, kModeRead);
    auto* header = reinterpret_cast<uint8_t*>(&hf.header);
    FRead(hf.file, header, 8);
    if (std::memcmp(hf.header.magic, kMagic, sizeof kMagic) != 0) Reject_(hf, kErrMovieInvalid);
    // The header image holds 64 bytes; a longer header's rest is skipped.
    const int32_t size = hf.header.headerSize;
    if (size > 8) FRead(hf.file, header + 8, std::min(size, kHAVHeaderSize) - 8);
    if (size > kHAVHeaderSize) FSeek(hf.file, size);
    if (hf.header.version != kHAVVersion) Reject_(hf, kErrMovieNotSupported);
    FRead(hf.file, hf.directory, sizeof hf.directory);
    FSeek(hf.file, hf.directory[0]);
    FRead(hf.file, hf.group, sizeof hf.group);
    hf.heldGroup = 0;
    TakeGeometry_(hf);
    const HAVHeader& h = hf.header;
    hf.predict = (h.codec & 2) != 0;
    hf.fileSize = FSize(hf.file);
    WAVEFORMATEX& f = hf.soundFormat;
    f.wFormatTag = kWaveFormatPcm;
    f.nChannels = (h.soundFlags & 4) ? 2 : 1;
    f.wBitsPerSample = (h.soundFlags & 3) == 3 ? 16 : 8;
    f.nSamplesPerSec = static_cast<uint32_t>(h.sampleRate);
    WaveFormatComplete(f);
  });
}

void HAVInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("HAVInfo");
  Monitored([&] {
    HAVFile hf;
    HAVOpen(hf, fileName);
    const HAVHeader& h = hf.header;
    info.fileSize = hf.fileSize;
    if (h.frameCount > 0) {
      QFFInfoVideo& v = info.video;
      v.width = h.width;
      v.height = h.height;
      v.bytesPerPixel = h.bytesPerPixel;
      v.bitsPerPixel = hf.bitsPerPixel;
      v.frames = h.frameCount;
      v.fps = h.fps;
      v.codecName = CodecName(h.codec);
      v.present = v.decodable = true;
    }
    if (h.soundFlags != 0) {
      QFFInfoAudio& a = info.audio;
      a.fileFormat = a.pcmFormat = hf.soundFormat;
      a.codecName = "PCM, uncompressed";
      a.samples = h.soundLength;
      a.present = a.decodable = true;
    }
    HAVClose(hf);
  });
}

void HAVMovieCreate(void* state, const std::string& fileName, double& fps, int32_t) {
  HAVCreate(*static_cast<HAVFile*>(state), fileName, fps);
}

void HAVMovieSave(void* state, Qimg& img) { HAVImgSave(*static_cast<HAVFile*>(state), img); }

void HAVMovieClose(void* state) { HAVClose(*static_cast<HAVFile*>(state)); }

QMovieView HAVMovieView(const void* state) {
  const HAVFile& hf = *static_cast<const HAVFile*>(state);
  const HAVHeader& h = hf.header;
  return {h.width,      h.height, h.bytesPerPixel,  hf.bitsPerPixel,
          h.frameCount, h.fps,    hf.framesWritten, hf.writing != 0};
}

void HAVMoviePreset(const WriterPresets& presets) { HAVSetCodec(presets.havCodec); }

void HAVMovieSound(void* state, const SoundTrack& track) {
  HAVFile& hf = *static_cast<HAVFile*>(state);
  if (track.channels < 1 || track.channels > 2)
    RaiseWith(kErrMovieWrite, "HAV holds one or two sound channels");
  hf.sound = &track;
  hf.header.soundFlags = 3 | (track.channels == 2 ? 4 : 0);
  hf.header.sampleRate = track.rate;
}

}  // namespace kiv
