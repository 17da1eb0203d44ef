#include "formats/sound/wav_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/acm.h"
#include "platform/vfw_records.h"
#include "runtime/files.h"
#include "runtime/buffer.h"
#include "runtime/byte_reader.h"
#include "runtime/monitor.h"

namespace kiv {

void ReadIntoExtra_(HMMIO handle, const MMCKINFO& chunk) {
  MonName name("ReadIntoExtra_");
  Monitored([&] {
    int64_t end = int64_t{chunk.dwDataOffset} + chunk.cksize;
    // A chunk that claims more than the file holds cannot be read whole;
    // that is known before anything is allocated for it.
    if (end > MmioSize(handle)) Raise(kErrWavRead);
    if (chunk.cksize > 0) {
      Buffer<uint8_t> lp(chunk.cksize);
      lp.label("ReadInfoExtra_", "lp");
      MmioSeek(handle, chunk.dwDataOffset);
      if (MmioRead(handle, lp.data(), chunk.cksize) < chunk.cksize) Raise(kErrWavRead);
    }
    if (chunk.cksize & 1) MmioSeek(handle, MmioPos(handle) + 1);
  });
}

int32_t FindChunkAndKeepExtras_(HMMIO handle, MMCKINFO& chunk, const MMCKINFO* parent, uint32_t flags) {
  MonName name("FindChunkAndKeepExtras_");
  int32_t result = 0;
  Monitored([&] {
    const uint32_t id = chunk.ckid, form = chunk.fccType;
    for (;;) {
      uint32_t rc = MmioDescend(handle, &chunk, parent);
      if (rc != 0) {
        result = flags == 0 && rc == kMmioErrChunkNotFound ? 0 : static_cast<int32_t>(rc);
        return;
      }
      bool match = ((flags & kMmioFindChunk) && chunk.ckid == id) ||
                   ((flags & kMmioFindRiff) && chunk.ckid == FourCC("RIFF") && chunk.fccType == form) ||
                   ((flags & kMmioFindList) && chunk.ckid == FourCC("LIST") && chunk.fccType == form);
      if (match) return;
      ReadIntoExtra_(handle, chunk);
    }
  });
  return result;
}

void WAVClose(WAVFile& state) {
  MonName name("WAVClose");
  Monitored([&] {
    if (state.handle == 0) Stop();
    state = WAVFile{};
  });
}

void WAVAbort_(WAVFile& state) {
  MonName name("WAVAbort_");
  Monitored([&] {
    WAVClose(state);
    Raise(kErrWavOpen);
  });
  Raise(kErrWavOpen);
}

namespace {

// Reads the entered "fmt " chunk: a 16-byte record reads as one without
// extra bytes, cbSize is cut to the chunk.
bool ReadFormat(WAVFile& state, const MMCKINFO& fmt) {
  HMMIO h = state.handle;
  if (fmt.cksize < 16 || int64_t{fmt.dwDataOffset} + fmt.cksize > MmioSize(h)) return false;
  Buffer<uint8_t> stored(fmt.cksize);
  stored.label("WAVOpen", "wf.in");
  if (MmioRead(h, stored.data(), fmt.cksize) != fmt.cksize) return false;
  state.in = ParseWaveFormat(stored.span(), kErrWavOpen);
  state.inSize = static_cast<int32_t>(fmt.cksize);
  return true;
}

// The length in PCM sample frames of an open WAV file of compressed sound,
// from the first blocks (4 KB at least), decoded.
int32_t MeasurePcmFrames_(WAVFile& wav) {
  MonName name("MeasurePcmFrames_");
  int32_t frames = 0;
  Monitored([&] {
    const WaveFormat& in = wav.in;
    const WAVEFORMATEX& pcm = wav.format;
    int64_t bytes = int64_t{wav.length} * in.nBlockAlign;
    int64_t probe = std::min<int64_t>(bytes, (4096 / in.nBlockAlign + 1) * in.nBlockAlign);
    Buffer<uint8_t> block(probe);
    MmioSeek(wav.handle, wav.data.dwDataOffset);
    if (MmioRead(wav.handle, block.data(), probe) != probe) Raise(kErrWavRead);
    int32_t capacity = static_cast<int32_t>(std::min<int64_t>(int64_t{pcm.nAvgBytesPerSec} * 8, 16 << 20));
    Buffer<uint8_t> out(capacity);
    int32_t used = 0;
    WaveConvert(block.data(), out.data(), static_cast<int32_t>(probe), pcm, in, used, capacity);
    double total = std::floor(double(used / pcm.nBlockAlign) * double(bytes) / double(probe));
    frames = static_cast<int32_t>(std::min<double>(total, INT32_MAX));
  });
  return frames;
}

// RF64 (EBU Tech 3306) is RIFF with 64-bit sizes in a "ds64" chunk; its
// 32-bit size fields hold 0xFFFFFFFF. The form reads as a RIFF form whose
// chunks end at the end of the file.
bool OpenRf64Form(HMMIO h, MMCKINFO& riff) {
  if (riff.ckid != FourCC("RF64")) return true;
  std::array<uint8_t, 4> form{};
  if (MmioRead(h, form.data(), 4) != 4) return false;
  riff.fccType = ByteReader(form, kErrWavOpen).le<uint32_t>();
  riff.ckid = FourCC("RIFF");
  riff.cksize = static_cast<uint32_t>(std::min<int64_t>(MmioSize(h) - riff.dwDataOffset, UINT32_MAX));
  return true;
}

// The length fields outside "fmt " and "data": the "fact" chunk's sample
// count, which compressed sound needs (a block's last samples may be
// padding), and RF64's 64-bit data size and sample count (its "fact" then
// holds 0xFFFFFFFF).
struct RiffLengths {
  uint64_t factSamples = 0;
  uint64_t ds64Data = 0;
  uint64_t ds64Samples = 0;
};

RiffLengths ScanLengths(HMMIO h) {
  constexpr int kMaxChunks = 4096;  // a damaged file of tiny chunks ends the scan early
  RiffLengths lengths;
  MMCKINFO riff{};
  MmioSeek(h, 0);
  if (MmioDescend(h, &riff, nullptr) != 0 || !OpenRf64Form(h, riff)) return lengths;
  MMCKINFO chunk{};
  for (int n = 0; n < kMaxChunks && MmioDescend(h, &chunk, &riff) == 0; ++n) {
    std::array<uint8_t, 24> field{};
    ByteReader r(field, kErrWavOpen);
    if (chunk.ckid == FourCC("fact") && chunk.cksize >= 4 && MmioRead(h, field.data(), 4) == 4)
      lengths.factSamples = r.le<uint32_t>();
    if (chunk.ckid == FourCC("ds64") && chunk.cksize >= 24 && MmioRead(h, field.data(), 24) == 24) {
      r.skip(8);  // the RIFF size
      lengths.ds64Data = r.le<uint64_t>();
      lengths.ds64Samples = r.le<uint64_t>();
    }
    // RF64's data chunk claims 0xFFFFFFFF bytes: nothing follows it that counts.
    if (chunk.ckid == FourCC("data") || MmioAscend(h, &chunk) != 0) break;
  }
  return lengths;
}

int32_t ClampSamples(uint64_t samples) {
  return static_cast<int32_t>(std::min<uint64_t>(samples, INT32_MAX));
}

// The tag's name, as ffprobe's codec would be described (the tags a decoder
// exists for); an extensible format names its sub-format, found in the
// first two bytes of its GUID.
struct TagName {
  uint16_t tag;
  const char* name;
};
constexpr TagName kTagNames[] = {
    {kWaveFormatPcm, "PCM"},         {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE float"},          {0x0006, "A-law"},
    {0x0007, "\u00b5-law"},           {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},            {0x0055, "MP3"},
};
constexpr uint16_t kTagExtensible = 0xFFFE;

std::string NameOfTag(uint16_t tag) {
  for (const TagName& row : kTagNames)
    if (row.tag == tag) return row.name;
  char text[40];
  std::snprintf(text, sizeof text, "unknown codec (format tag 0x%04X)", tag);
  return text;
}

std::string CodecName(const WaveFormat& format) {
  if (format.wFormatTag != kTagExtensible) return NameOfTag(format.wFormatTag);
  // The valid bits, the channel mask, then the sub-format GUID.
  if (format.extra.size() < 22) return "extensible, no sub-format";
  ByteReader r(format.extra, kErrWavOpen);
  r.skip(6);
  return NameOfTag(r.le<uint16_t>()) + " (extensible)";
}

}  // namespace

void WAVOpen(WAVFile& state, const std::string& fileName) {
  MonName name("WAVOpen");
  // A failed open leaves nothing open.
  struct EmptyOnFailure {
    WAVFile& state;
    bool done = false;
    ~EmptyOnFailure() {
      if (!done) state = WAVFile{};
    }
  } guard{state};
  Monitored([&] {
    state = WAVFile{};
    HMMIO h = MmioOpen(state.file, fileName);
    if (h == kNotSet) Raise(kErrWavOpen);
    state.handle = h;
    MMCKINFO riff{};
    if (MmioDescend(h, &riff, nullptr) != 0 || !OpenRf64Form(h, riff) || riff.ckid != FourCC("RIFF") ||
        riff.fccType != FourCC("WAVE"))
      WAVAbort_(state);
    MMCKINFO fmt{};
    fmt.ckid = FourCC("fmt ");
    if (FindChunkAndKeepExtras_(h, fmt, &riff, kMmioFindChunk) != 0 || !ReadFormat(state, fmt))
      WAVAbort_(state);
    MmioAscend(h, &fmt);
    MMCKINFO data{};
    data.ckid = FourCC("data");
    if (FindChunkAndKeepExtras_(h, data, &riff, kMmioFindChunk) != 0) WAVAbort_(state);
    state.data = data;
    MmioAscend(h, &data);
    WaveFormat& in = state.in;
    if (in.nBlockAlign == 0) WAVAbort_(state);
    // Only the sound bytes the file holds count.
    int64_t bytes = std::min<int64_t>(data.cksize, MmioSize(h) - data.dwDataOffset);
    state.length = static_cast<int32_t>(std::min<int64_t>(bytes / in.nBlockAlign, INT32_MAX));
    if (in.nAvgBytesPerSec == 0) in.nAvgBytesPerSec = in.nSamplesPerSec * in.nBlockAlign;
    if (in.wFormatTag == kWaveFormatPcm) {
      state.format = in;
    } else {
      state.format = WAVEFORMATEX{};
      state.format.wFormatTag = kWaveFormatPcm;
      if (AcmFormatSuggest(in, &state.format, kWaveFormatBytes, kAcmFormatSuggestFormatTag) != kAcmOk)
        WAVAbort_(state);
    }
    if (!WaveFormatComplete(state.format)) WAVAbort_(state);
    guard.done = true;
  });
}

void WAVInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("WAVInfo");
  Monitored([&] {
    WAVFile wav{};
    WAVOpen(wav, fileName);
    const WaveFormat& in = wav.in;
    const RiffLengths lengths = ScanLengths(wav.handle);
    info.audio.fileFormat = in;
    info.audio.pcmFormat = wav.format;
    info.audio.codecName = CodecName(in);
    info.audio.samples = wav.length;
    if (lengths.ds64Data > 0 && in.wFormatTag == kWaveFormatPcm) {
      uint64_t held = static_cast<uint64_t>(std::max<int64_t>(MmioSize(wav.handle) - wav.data.dwDataOffset, 0));
      info.audio.samples = ClampSamples(std::min(lengths.ds64Data, held) / in.nBlockAlign);
    }
    info.audio.present = info.audio.decodable = wav.length > 0;
    if (in.wFormatTag != kWaveFormatPcm && wav.length > 0) {
      // The length counts blocks, which for compressed sound hold many
      // sample frames each: as many as the "fact" chunk says, else as many
      // as the first blocks decode to.
      int32_t measured = 0;
      const bool decoded = CodeOf([&] { measured = MeasurePcmFrames_(wav); }) == 0;
      info.audio.decodable = decoded;
      if (uint64_t told = lengths.factSamples != 0 && lengths.factSamples != UINT32_MAX
                              ? lengths.factSamples
                              : lengths.ds64Samples)
        info.audio.samples = ClampSamples(told);
      else if (decoded)
        info.audio.samples = measured;
    }
    WAVClose(wav);
    File file(fileName, kModeRead);
    info.fileSize = static_cast<int32_t>(std::min<int64_t>(file.size(), INT32_MAX));
  });
}

}  // namespace kiv
