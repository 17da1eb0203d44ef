#include "formats/avi/avi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/format_ids.h"
#include "formats/save_depth.h"
#include "platform/acm.h"
#include "platform/icm.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {

QAVIDefaults kAVIDefaults = {24, FourCC("cvid"), 15, 0, -1, nullptr, 0, {}, false};

namespace {

// AVI records open through AVICreate and AVIOpen; AVIClose does nothing
// while it is 0.
int32_t gOpenRecords = 0;

bool IsRle(uint32_t codec) { return FourCCUpper(codec) == FourCC("MRLE"); }

bool IsVideo1(uint32_t codec) {
  uint32_t upper = FourCCUpper(codec);
  return upper == FourCC("MSVC") || upper == FourCC("CRAM") || upper == FourCC("WHAM");
}

// Wide-character text up to its zero, as 8-bit characters.
std::string Narrow(const char16_t* text, size_t capacity) {
  std::string out;
  for (size_t i = 0; i < capacity && text[i]; ++i)
    out += text[i] < 256 ? static_cast<char>(text[i]) : '?';
  return out;
}

// "Cinepak (cvid)", or the code alone when it is the name or no compressor
// is listed for it.
std::string CodecLabel(uint32_t codec) {
  const char* name = ICKnownName(codec);
  if (!name || FourCCText(codec) == name) return FourCCText(codec);
  return std::string(name) + " (" + FourCCText(codec) + ")";
}

std::string SizeText(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Reports what a prepared compressor changes in frames of that size and
// depth: the depth it stores and a padded size its header must state.
void ReportChanges(uint32_t codec, int32_t width, int32_t height, int32_t bytesPerPixel,
                   const BITMAPINFOHEADER& out) {
  auto bits = [](int32_t b) { return b == 16 ? 15 : b; };
  if (bits(out.biBitCount) != bits(bytesPerPixel * 8))
    ReportWarning("AVI: " + CodecLabel(codec) + " stores " + std::to_string(bits(out.biBitCount)) +
                  "-bit colour; " + std::to_string(bits(bytesPerPixel * 8)) + "-bit frames converted");
  if (out.biWidth != width || out.biHeight != height)
    ReportWarning("AVI: " + CodecLabel(codec) + " codes whole blocks; " + SizeText(width, height) +
                  " frames stored as " + SizeText(out.biWidth, out.biHeight) +
                  " with the last column and row repeated");
}

// Why frames are stored uncompressed instead of with the codec asked for.
std::string FallbackText(uint32_t asked, bool known, int32_t width, int32_t height) {
  std::string text = "AVI: codec " + CodecLabel(asked);
  if (!known)
    text = "AVI: codec \"" + FourCCText(asked) + "\" is unknown";
  else if (!ICOpen(kIcTypeVideo, asked, kIcModeQuery))
    text += " is not installed";
  else
    text += " cannot compress " + SizeText(width, height) + " frames";
  return text + "; frames stored uncompressed";
}

// A failing frame further out may have released the compressor state:
// such a pointer is forgotten.
void ForgetReleasedState() {
  if (kAVIDefaults.lpParms && !MemHolds(kAVIDefaults.lpParms)) {
    kAVIDefaults.lpParms = nullptr;
    kAVIDefaults.cbParms = 0;
    kAVIDefaults.options.lpParms = nullptr;
    kAVIDefaults.options.cbParms = 0;
  }
}

// A failed call of the AVI layer raises code; when a file operation failed,
// with the file and the system's reason.
[[noreturn]] void RaiseAviResult(int32_t rc, int32_t code) {
  bool ofFile = rc == kAviErrFileOpen || rc == kAviErrFileRead || rc == kAviErrFileWrite;
  RaiseWith(code, ofFile ? AVILastFileFailure() : std::string());
}

struct StreamRate {
  uint32_t rate, scale;  // scale 0: no such rate
};

// The frame rate as dwRate / dwScale, the way players show it: n / 1 for
// whole rates, n·1000 / 1001 for the NTSC family (29.97 is 30000 / 1001 to
// every player), otherwise the first continued-fraction convergent within
// a millionth of the rate. The avih header derives its microseconds per
// frame from the pair.
StreamRate ExactRate(double fps) {
  constexpr double kMax = UINT32_MAX;
  if (!(fps > 0) || fps > kMax) return {0, 0};
  double whole = std::round(fps);
  if (whole >= 1 && std::abs(fps - whole) <= 1e-9 * fps) return {static_cast<uint32_t>(whole), 1};
  double ntsc = std::round(fps * 1.001);
  if (ntsc >= 1 && ntsc * 1000 <= kMax && std::abs(ntsc * 1000 / 1001 - fps) <= 1e-5 * fps)
    return {static_cast<uint32_t>(ntsc * 1000), 1001};
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the two convergents before
  double x = fps;
  for (int i = 0; i < 64; ++i) {
    double a = std::floor(x);
    if (a > kMax) break;
    uint64_t p = static_cast<uint64_t>(a) * p1 + p0, q = static_cast<uint64_t>(a) * q1 + q0;
    if (p > UINT32_MAX || q > UINT32_MAX) break;
    p0 = p1, q0 = q1, p1 = p, q1 = q;
    if (p1 > 0 && std::abs(double(p1) / double(q1) - fps) <= 1e-6 * fps) break;
    if (x - a < 1e-12) break;
    x = 1 / (x - a);
  }
  if (p1 == 0 || q1 == 0) return {0, 0};
  return {static_cast<uint32_t>(p1), static_cast<uint32_t>(q1)};
}

void CreateStreams(QAVIFile& avi, const Qimg& f, int32_t frameBytes) {
  AVISetVideoDefaults(avi.codec, avi.keyFrames, avi.quality, avi.dataRate);
  AVISetVC(f.width, f.height, f.bytesPerPixel);
  avi.width = f.width;
  avi.height = f.height;
  avi.bytesPerPixel = f.bytesPerPixel;
  StreamRate rate = ExactRate(avi.fps);
  if (rate.scale == 0) Raise(kErrAviWrite);
  avi.videoInfo = AVISTREAMINFO{};
  avi.videoInfo.fccType = kStreamTypeVideo;
  avi.videoInfo.fccHandler = kAVIDefaults.options.fccHandler;
  avi.videoInfo.dwRate = rate.rate;
  avi.videoInfo.dwScale = rate.scale;
  avi.videoInfo.dwSuggestedBufferSize = static_cast<uint32_t>(frameBytes);
  avi.videoInfo.dwQuality = kAVIDefaults.options.dwQuality;
  avi.videoInfo.rcFrame = AVIRECT{0, 0, f.width, f.height};
  if (AVIFileCreateStream(avi.file, avi.rawVideo, avi.videoInfo) != kAviOk) Raise(kErrAviWrite);
  if (AVIMakeCompressedStream(avi.video, avi.rawVideo, kAVIDefaults.options) != kAviOk)
    Raise(kErrAviWrite);
  MemAlloc(avi.videoFormat, kBitmapInfoPalSize);
  FillBitmapInfo_(reinterpret_cast<BITMAPINFOHEADER*>(avi.videoFormat), f.width, f.height,
                  f.palette, f.bytesPerPixel);
  // 8-bit frames always carry their colours, also into a compressor whose
  // output has more bits.
  int32_t formatSize = f.bytesPerPixel == 1 ? kBitmapInfoPalSize : kBitmapInfoSize;
  if (AVIStreamSetFormat(avi.video, 0, avi.videoFormat, formatSize) != kAviOk) Raise(kErrAviWrite);
}

// Rows top-down into a bottom-up DIB with rows padded to 4 bytes.
void FlipRows(const Qimg& f, uint8_t* buffer, int32_t rowBytes, int32_t pad) {
  for (int32_t y = 0; y < f.height; ++y) {
    uint8_t* row = buffer + static_cast<ptrdiff_t>(f.height - 1 - y) * (rowBytes + pad);
    std::memcpy(row, f.data + static_cast<ptrdiff_t>(y) * rowBytes, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(pad));
  }
}

template <class T>
bool ReadFormatInto(AviStream* stream, T*& block, int32_t& size) {
  MonName name("AVIStreamReadFormat_");
  bool ok = false;
  Monitored([&] {
    size = 0;
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) != kAviOk || size <= 0) return;
    // Room for the whole in-memory record, which is longer than the stored one.
    MemAlloc(block, std::max<int64_t>(size, sizeof(T)));
    std::memset(block, 0, std::max<size_t>(static_cast<size_t>(size), sizeof(T)));
    MemName(block, "AVIStreamReadFormat_", "dest_ptr");
    if (AVIStreamReadFormat(stream, 0, block, &size) != kAviOk) {
      MemFree(block);
      return;
    }
    ok = true;
  });
  return ok;
}

// The audio part of AVIOpen: every problem drops the audio stream with
// warning 8001, except a failing conversion of the first block.
void OpenAudio(QAVIFile& avi) {
  if (AVIFileGetStream(avi.file, avi.audio, kStreamTypeAudio, 0) != kAviOk) return;
  QSndLoad& sl = avi.sl;
  sl.length = AVIStreamLength(avi.audio);
  if (sl.length < 0 || AVIStreamInfo(avi.audio, &avi.audioInfo, sizeof avi.audioInfo) != kAviOk ||
      !AVIStreamReadFormat_(avi.audio, sl.InFormat, sl.InFormatSize)) {
    AVIIgnoreAudio_(avi.audio);
    return;
  }
  WAVEFORMATEX& stored = *sl.InFormat;
  if (stored.nAvgBytesPerSec < 1) stored.nAvgBytesPerSec = stored.nSamplesPerSec * stored.nBlockAlign;
  const WaveFormat in = ParseWaveFormat(
      {reinterpret_cast<const uint8_t*>(sl.InFormat), static_cast<size_t>(sl.InFormatSize)}, kErrAviOpen);
  if (in.wFormatTag == kWaveFormatPcm) {
    sl.format = in;
  } else {
    sl.format = WAVEFORMATEX{};
    sl.format.wFormatTag = kWaveFormatPcm;
    int32_t bytes = 0, samples = 0;
    if (AcmFormatSuggest(in, &sl.format, kWaveFormatBytes, kAcmFormatSuggestFormatTag) != kAcmOk ||
        sl.format.nAvgBytesPerSec < 1 || sl.format.nBlockAlign < 1 ||
        AVIStreamRead(avi.audio, 0, 1, nullptr, 0, &bytes, &samples) != kAviOk || bytes < 1) {
      AVIIgnoreAudio_(avi.audio);
      return;
    }
    // The first block is decoded to learn how many sample frames a block
    // holds; every block is taken to hold as many.
    uint8_t* block = nullptr;
    MemAlloc(block, bytes);
    if (AVIStreamRead(avi.audio, 0, 1, block, bytes, nullptr, nullptr) != kAviOk) {
      MemFree(block);
      AVIIgnoreAudio_(avi.audio);
      return;
    }
    uint8_t* pcm = nullptr;
    int32_t capacity = static_cast<int32_t>(sl.format.nAvgBytesPerSec);
    MemAlloc(pcm, capacity);
    int32_t pcmBytes = 0;
    WaveConvert(block, pcm, bytes, sl.format, in, pcmBytes, capacity);
    MemFree(block);
    MemFree(pcm);
    int64_t length = int64_t{sl.length} * (pcmBytes / sl.format.nBlockAlign);
    sl.length = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  }
  if (!WaveFormatComplete(sl.format)) AVIIgnoreAudio_(avi.audio);
}

void OpenFile(QAVIFile& avi, const std::string& path) {
  int32_t id = 0;
  FOpen(id, path, kModeRead);
  avi.fileSize = FSize(id);
  FClose(id);
  if (avi.fileSize <= 0) Raise(kErrAviOpen);
  if (AVIFileOpen(avi.file, path, kAviOpenRead) != kAviOk) Raise(kErrAviOpen);
  if (AVIFileGetStream(avi.file, avi.video, kStreamTypeVideo, 0) != kAviOk ||
      AVIStreamInfo(avi.video, &avi.videoInfo, sizeof avi.videoInfo) != kAviOk ||
      !AVIStreamReadFormat_(avi.video, avi.videoFormat, avi.videoFormatSize) ||
      avi.videoFormatSize < kBitmapInfoSize)
    Raise(kErrAviOpen);
  avi.frames = AVIStreamLength(avi.video);
  if (avi.frames < 1) Raise(kErrAviOpen);
  OpenAudio(avi);
  const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(avi.videoFormat);
  avi.width = bih->biWidth;
  // A negative height only says that the rows run top-down (-2^31 has no
  // positive twin).
  avi.height = static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t{bih->biHeight}), INT32_MAX));
  avi.bytesPerPixel = bih->biBitCount / 8;
  avi.bitsPerPixel = bih->biBitCount == 16 ? 15 : bih->biBitCount;
  avi.fps = avi.videoInfo.dwScale ? double(avi.videoInfo.dwRate) / avi.videoInfo.dwScale : 0.0;
}

}  // namespace

void AVISetVideoDefaults(uint32_t codec, int32_t keyFrames, int32_t quality, int32_t dataRate) {
  kAVIDefaults.codec = codec;
  // Values written straight into a host's record are clamped as the
  // record's setters clamp them; -1 is the compressor's default quality.
  if (keyFrames == kNotSet) {
    // Without a compressor or its answer the previous value stays.
    ICGetDefaultKeyFrameRate(ICOpen(FourCC("VIDC"), codec, kIcModeQuery), &kAVIDefaults.keyFrames);
  } else {
    kAVIDefaults.keyFrames = std::max(keyFrames, 0);
  }
  kAVIDefaults.quality = quality == kNotSet || quality == -1 ? -1 : std::clamp(quality, 0, 100);
  kAVIDefaults.dataRate = dataRate == kNotSet ? 0 : std::max(dataRate, 0);
}

void AVIGetVideoDefaults(uint32_t& codec, int32_t& keyFrames, int32_t& quality, int32_t& dataRate) {
  codec = kAVIDefaults.codec;
  keyFrames = kAVIDefaults.keyFrames;
  quality = kAVIDefaults.quality;
  dataRate = kAVIDefaults.dataRate;
}

int32_t AVIVideoBpp() { return kAVIDefaults.bitsPerPixel; }

void AVIMakeVideoDefaults_() {
  MonName name("AVIMakeVideoDefaults_");
  Monitored([&] {
    QAVIDefaults& d = kAVIDefaults;
    AVICOMPRESSOPTIONS& o = d.options;
    o = AVICOMPRESSOPTIONS{};
    o.fccType = kStreamTypeVideo;
    o.fccHandler = d.codec;
    // The fields may have been set directly: out-of-range values are
    // clamped rather than multiplied.
    o.dwKeyFrameEvery = static_cast<uint32_t>(std::max(d.keyFrames, 0));
    o.dwQuality = d.quality < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::min(d.quality, 100) * 100);
    o.dwBytesPerSecond =
        static_cast<uint32_t>(std::clamp<int64_t>(int64_t{d.dataRate} * 1024, 0, UINT32_MAX));
    o.dwFlags = IsRle(d.codec) ? kAviCompressKeyFrames | kAviCompressValid
                               : kAviCompressKeyFrames | kAviCompressValid | kAviCompressDataRate;
    if (!ICUncompressed(d.codec)) {
      o.lpParms = d.lpParms;
      o.cbParms = static_cast<uint32_t>(d.cbParms);
    }
  });
}

void AVISetVC_(int32_t width, int32_t height, int32_t bytesPerPixel) {
  MonName name("AVISetVC_");
  Monitored([&] {
    QAVIDefaults& d = kAVIDefaults;
    if (ICUncompressed(d.codec)) {
      d.uncompressed = true;
      d.bitsPerPixel = bytesPerPixel * 8;
    } else {
      BITMAPINFOHEADER header{};
      HIC hic{};
      for (int32_t depth : {bytesPerPixel, 3, 2, 1}) {
        FillBitmapInfo_(&header, width, height, nullptr, depth);
        hic = ICLocate(FourCC("VIDC"), d.codec, &header, kIcModeCompress);
        if (hic) break;
      }
      if (!hic) Raise(kErrAviCodec);
      int32_t size = ICCompressGetFormatSize(hic, &header);
      if (size < kBitmapInfoSize) Raise(kErrAviCodec);
      uint8_t* format = nullptr;
      MemAlloc(format, size);
      if (ICCompressGetFormat(hic, &header, reinterpret_cast<BITMAPINFOHEADER*>(format)) != kIcOk)
        Raise(kErrAviCodec);
      d.uncompressed = false;
      const auto* out = reinterpret_cast<const BITMAPINFOHEADER*>(format);
      d.bitsPerPixel = out->biBitCount;
      ReportChanges(d.codec, width, height, bytesPerPixel, *out);
      int32_t stateSize = ICGetStateSize(hic);
      ForgetReleasedState();
      MemAlloc(d.lpParms, stateSize);
      MemName(d.lpParms, "AVISetVC", "kAVIDefaults.lpParms");
      d.cbParms = stateSize;
      ICGetState(hic, d.lpParms, d.cbParms);
      MemFree(format);
    }
    if (d.bitsPerPixel == 16) d.bitsPerPixel = 15;
    AVIMakeVideoDefaults_();
  });
}

void AVISetVC(int32_t width, int32_t height, int32_t bytesPerPixel) {
  MonName name("AVISetVC");
  Monitored([&] {
    uint32_t asked = kAVIDefaults.codec;
    MonAbsorbNext();
    AVISetVC_(width, height, bytesPerPixel);
    if (ErrCode() == 0) return;
    // Only a code no compressor answers to becomes Cinepak; a known codec
    // that cannot be used stores full frames rather than another lossy one.
    bool known = ICKnownName(asked) != nullptr;
    if (!known) {
      kAVIDefaults.codec = FourCC("cvid");
      MonAbsorbNext();
      AVISetVC_(width, height, bytesPerPixel);
      if (ErrCode() == 0) {
        ReportWarning("AVI: codec \"" + FourCCText(asked) + "\" is unknown; Cinepak (cvid) used instead");
        return;
      }
    }
    kAVIDefaults.codec = FourCC("DIB ");
    MonAbsorbNext();
    AVISetVC_(width, height, bytesPerPixel);
    if (ErrCode() == 0) ReportWarning(FallbackText(asked, known, width, height));
    ErrRaise(ErrCode());
  });
}

std::string AVIGetVideoName(uint32_t codec) {
  MonName name("AVIGetVideoName");
  std::string text;
  Monitored([&] {
    if (codec != 0) text = "(" + FourCCText(codec) + ")";
    if (ICUncompressed(codec)) {
      text += " Full frames, uncompressed";
    } else {
      uint32_t query = IsVideo1(codec) ? FourCC("msvc") : codec;
      HIC hic = ICOpen(FourCC("vidc"), query, kIcModeQuery);
      ICINFO info{};
      if (hic && ICGetInfo(hic, &info, sizeof info) != 0)
        text += " " + Narrow(info.szDescription, std::size(info.szDescription));
    }
    if (text.empty()) text = "N/A";
  });
  return text;
}

std::string AVIGetAudioName_(int32_t formatTag) {
  MonName name("AVIGetAudioName_");
  std::string text;
  Monitored([&] {
    text = "(#" + NumStr(static_cast<uint32_t>(formatTag), 0) + ") ";
    if (formatTag == kWaveFormatPcm) {
      text += "PCM, uncompressed";
      return;
    }
    ACMFORMATTAGDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = static_cast<uint32_t>(formatTag);
    if (AcmFormatTagDetails(&details, kAcmFormatTagDetailsFormatTag) == kAcmOk)
      text.append(details.szFormatTag, strnlen(details.szFormatTag, sizeof details.szFormatTag));
    else
      text += "Unknown audio codec";
  });
  return text;
}

void FillBitmapInfo_(BITMAPINFOHEADER* header, int32_t width, int32_t height,
                     const uint8_t (*palette)[3], int32_t bytesPerPixel) {
  MonName name("FillBitmapInfo_");
  Monitored([&] {
    *header = BITMAPINFOHEADER{};
    header->biSize = kBitmapInfoSize;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(bytesPerPixel * 8);
    header->biCompression = kBiRgb;
    // Rows are stored padded to 4 bytes.
    header->biSizeImage = ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bytesPerPixel) + 3u) & ~3u) *
                          static_cast<uint32_t>(height);
    if (bytesPerPixel == 1 && palette) {
      auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(header) + kBitmapInfoSize);
      for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{palette[i][0], palette[i][1], palette[i][2], 0};
      header->biClrUsed = 256;
    }
  });
}

namespace {

// The sound stream is created with the video's, before the headers are
// written with the first chunk.
void CreateSoundStream(QAVIFile& avi) {
  const SoundTrack& track = *avi.sound;
  WAVEFORMATEX format{};
  format.wFormatTag = kWaveFormatPcm;
  format.nChannels = static_cast<uint16_t>(track.channels);
  format.nSamplesPerSec = static_cast<uint32_t>(track.rate);
  format.wBitsPerSample = 16;
  WaveFormatComplete(format);
  AVISTREAMINFO info{};
  info.fccType = kStreamTypeAudio;
  info.dwScale = format.nBlockAlign;
  info.dwRate = format.nAvgBytesPerSec;
  info.dwSampleSize = format.nBlockAlign;
  info.dwQuality = 0xFFFFFFFF;
  ByteWriter stored;
  WriteWaveFormat(stored, format);
  if (AVIFileCreateStream(avi.file, avi.soundStream, info) != kAviOk ||
      AVIStreamSetFormat(avi.soundStream, 0, stored.data(), static_cast<int32_t>(stored.size())) != kAviOk)
    Raise(kErrAviWriteAudio);
}

// The samples that play while the frames written so far show.
void SaveSound(QAVIFile& avi) {
  const SoundTrack& track = *avi.sound;
  int64_t end = SoundFramesFor(track, avi.fps, avi.frameIndex);
  int64_t count = end - avi.soundWritten;
  if (count <= 0) return;
  int64_t bytes = count * track.channels * int64_t{sizeof(int16_t)};
  if (bytes > INT32_MAX) Raise(kErrAviWriteAudio);
  const int16_t* samples = track.samples.data() + avi.soundWritten * track.channels;
  if (AVIStreamWrite(avi.soundStream, static_cast<int32_t>(avi.soundWritten),
                     static_cast<int32_t>(count), samples, static_cast<int32_t>(bytes),
                     kAviIfKeyFrame, nullptr, nullptr) != kAviOk)
    Raise(kErrAviWriteAudio);
  avi.soundWritten = end;
}

}  // namespace

void AVICreate(QAVIFile& avi, const std::string& path, double fps) {
  MonName name("AVICreate");
  Monitored([&] {
    std::memset(&avi, 0, sizeof avi);
    FDelete(path);
    if (int32_t rc = AVIFileOpen(avi.file, path, kAviOpenWrite | kAviOpenCreate); rc != kAviOk)
      RaiseAviResult(rc, kErrAviCreate);
    // Counted once open, so that a failed create leaves nothing to close.
    gOpenRecords += 1;
    avi.fps = fps;
    avi.writable = true;
    AVIGetVideoDefaults(avi.codec, avi.keyFrames, avi.quality, avi.dataRate);
  });
}

void AVIImgSave(QAVIFile& avi, Qimg& image) {
  MonName name("AVIImgSave");
  Monitored([&] {
    QSaveFrame frame;
    FFSaveFrame(kFmtAVI, frame, image);
    const Qimg& f = *frame.image;
    int32_t rowBytes = f.width * f.bytesPerPixel;
    int32_t pad = (4 - rowBytes % 4) % 4;
    int32_t frameBytes = (rowBytes + pad) * f.height;
    if (!avi.video) {
      try {
        CreateStreams(avi, f, frameBytes);
      } catch (...) {
        // The failure released what the set-up acquired; the next frame
        // starts it again on a record without streams.
        AVIStreamRelease(avi.video);
        AVIStreamRelease(avi.rawVideo);
        avi.videoFormat = nullptr;
        ForgetReleasedState();
        throw;
      }
    } else if (f.width != avi.width || f.height != avi.height || f.bytesPerPixel != avi.bytesPerPixel) {
      // The stream's format was set from the first frame.
      Raise(kErrAviWrite);
    }
    if (avi.sound && !avi.soundStream) CreateSoundStream(avi);
    uint8_t* buffer = nullptr;
    MemAlloc(buffer, frameBytes);
    MemName(buffer, "AVISave", "imgFlipped");
    FlipRows(f, buffer, rowBytes, pad);
    if (int32_t rc =
            AVIStreamWrite(avi.video, avi.frameIndex, 1, buffer, frameBytes, 0, nullptr, nullptr);
        rc != kAviOk)
      RaiseAviResult(rc, kErrAviWrite);
    MemFree(buffer);
    avi.frameIndex += 1;
    if (avi.sound) SaveSound(avi);
    FFSaveFrameDone(frame);
  });
}

void AVIClose(QAVIFile& avi) {
  MonName name("AVIClose");
  Monitored([&] {
    if (gOpenRecords <= 0) return;
    AVIStreamRelease(avi.audio);
    AVIStreamRelease(avi.soundStream);
    MemFree(avi.sl.InFormat);
    AVIStreamRelease(avi.rawVideo);
    AVIStreamRelease(avi.video);
    MemFree(avi.videoFormat);
    int32_t rc = AVIFileRelease(avi.file);
    gOpenRecords -= 1;
    // A file whose index or headers could not be written holds no movie.
    if (rc != kAviOk) RaiseAviResult(rc, kErrAviWrite);
  });
}

bool AVIStreamReadFormat_(AviStream* stream, uint8_t*& block, int32_t& size) {
  return ReadFormatInto(stream, block, size);
}

bool AVIStreamReadFormat_(AviStream* stream, WAVEFORMATEX*& block, int32_t& size) {
  return ReadFormatInto(stream, block, size);
}

void AVIIgnoreAudio_(AviStream*& stream) {
  MonName name("AVIIgnoreAudio_");
  Monitored([&] {
    AVIStreamRelease(stream);
    WrnSet(kWrnAviAudio);
  });
}

void AVIOpen(QAVIFile& avi, const std::string& path) {
  MonName name("AVIOpen");
  Monitored([&] {
    gOpenRecords += 1;
    std::memset(&avi, 0, sizeof avi);
    try {
      OpenFile(avi, path);
    } catch (...) {
      // Everything the record pointed to has been released.
      std::memset(&avi, 0, sizeof avi);
      throw;
    }
  });
}

void AVIInfo(const std::string& path, QFFInfo& info) {
  MonName name("AVIInfo");
  Monitored([&] {
    QAVIFile avi{};
    MonAbsorbNext();
    AVIOpen(avi, path);
    int32_t code = ErrCode();
    // The routines below enter frames of their own, which clear warnings.
    int32_t warning = WrnCode();
    if (code == 0) {
      info.fileSize = avi.fileSize;
      if (avi.video) {
        QFFInfoVideo& v = info.video;
        v.width = avi.width;
        v.height = avi.height;
        v.bitsPerPixel = avi.bitsPerPixel;
        v.bytesPerPixel = (avi.bitsPerPixel + 7) / 8;
        v.frames = avi.frames;
        v.fps = avi.fps;
        uint32_t codec = avi.videoInfo.fccHandler;
        if (codec == 0) codec = reinterpret_cast<const BITMAPINFOHEADER*>(avi.videoFormat)->biCompression;
        v.codecName = AVIGetVideoName(codec);
        v.present = v.decodable = true;
      }
      if (avi.sl.InFormat) {
        QFFInfoAudio& a = info.audio;
        a.fileFormat = *avi.sl.InFormat;
        a.pcmFormat = avi.sl.format;
        a.samples = avi.sl.length;
        a.codecName = AVIGetAudioName_(avi.sl.InFormat->wFormatTag);
        a.present = true;
        a.decodable = avi.audio != nullptr;
      }
    }
    AVIClose(avi);
    if (code != 0) Raise(code);
    if (warning != 0) WrnSet(warning);
  });
}

int32_t AVIMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets) {
  if (presets.aviCodec != kNotSet) AVIMoviePreset(presets);
  AVISetVC(width, height, bitsPerPixel / 8);
  return AVIVideoBpp();
}

void AVIMovieCreate(void* state, const std::string& fileName, double& fps, int32_t) {
  AVICreate(*static_cast<QAVIFile*>(state), fileName, fps);
}

void AVIMovieSave(void* state, Qimg& img) { AVIImgSave(*static_cast<QAVIFile*>(state), img); }

void AVIMovieClose(void* state) { AVIClose(*static_cast<QAVIFile*>(state)); }

QMovieView AVIMovieView(const void* state) {
  const auto& avi = *static_cast<const QAVIFile*>(state);
  return QMovieView{avi.width, avi.height, avi.bytesPerPixel, avi.bitsPerPixel,
                    avi.frames, avi.fps, avi.frameIndex, avi.writable};
}

void AVIMoviePreset(const WriterPresets& presets) {
  AVISetVideoDefaults(static_cast<uint32_t>(presets.aviCodec), presets.aviKeyFrames,
                      presets.aviQuality, presets.aviDataRate);
}

void AVIMovieSound(void* state, const SoundTrack& track) {
  auto& avi = *static_cast<QAVIFile*>(state);
  avi.sound = &track;
}

void AVIUnload() {
  ForgetReleasedState();
  MemFree(kAVIDefaults.lpParms);
  kAVIDefaults.cbParms = 0;
  kAVIDefaults.options.lpParms = nullptr;
  kAVIDefaults.options.cbParms = 0;
  ICCompressFree();
}

}  // namespace kiv
