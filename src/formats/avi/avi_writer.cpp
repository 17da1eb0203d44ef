#include "formats/avi/avi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/format_ids.h"
#include "formats/save_depth.h"
#include "image/convert.h"
#include "platform/acm.h"
#include "platform/icm.h"
#include "platform/wave_format.h"
#include "platform/yuv_convert.h"
#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "runtime/shared_routines.h"

namespace kiv {

namespace {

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

// A failed call of the AVI layer raises code; when a file operation failed,
// with the file and the system's reason.
[[noreturn]] void RaiseAviResult(int32_t rc, int32_t code, const std::string& failure) {
  bool ofFile = rc == kAviErrFileOpen || rc == kAviErrFileRead || rc == kAviErrFileWrite;
  RaiseWith(code, ofFile ? failure : std::string());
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

// Rows top-down into a bottom-up DIB with rows padded to 4 bytes.
void FlipRows(const Qimg& f, uint8_t* buffer, int32_t rowBytes, int32_t pad) {
  for (int32_t y = 0; y < f.height; ++y) {
    uint8_t* row = buffer + static_cast<ptrdiff_t>(f.height - 1 - y) * (rowBytes + pad);
    std::memcpy(row, f.data + static_cast<ptrdiff_t>(y) * rowBytes, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(pad));
  }
}

// Whether the audio stream of AVIOpen can be used; takes its format and
// length. A failing conversion of the first block raises.
bool ReadAudio(QAVIFile& avi) {
  QSndLoad& sl = avi.sl;
  sl.length = AVIStreamLength(avi.audio);
  Buffer<uint8_t> stored;
  int32_t size = 0;
  if (sl.length < 0 || AVIStreamInfo(avi.audio, &avi.audioInfo, sizeof avi.audioInfo) != kAviOk ||
      !AVIStreamReadFormat_(avi.audio, stored, size))
    return false;
  // The record, then its extra bytes where the sound layer looks for them.
  ByteReader r(stored.span().first(static_cast<size_t>(size)), kErrAviOpen, "WAVEFORMATEX");
  WAVEFORMATEX record = ReadWaveFormat(r);
  int64_t extra = static_cast<int64_t>(r.left());
  constexpr int64_t kRecord = sizeof(WAVEFORMATEX);
  avi.audioFormat.assignZero(1 + (extra + kRecord - 1) / kRecord);
  avi.audioFormat.label("AVIStreamReadFormat_", "dest_ptr");
  avi.audioFormat[0] = record;
  if (extra > 0)
    std::memcpy(avi.audioFormat.data() + 1, r.take(static_cast<size_t>(extra)).data(),
                static_cast<size_t>(extra));
  sl.InFormat = avi.audioFormat.data();
  sl.InFormatSize = size;
  WAVEFORMATEX& held = *sl.InFormat;
  if (held.nAvgBytesPerSec < 1) held.nAvgBytesPerSec = held.nSamplesPerSec * held.nBlockAlign;
  WaveFormat in = ParseWaveFormat(stored.span().first(static_cast<size_t>(size)), kErrAviOpen);
  in.nAvgBytesPerSec = held.nAvgBytesPerSec;
  if (in.wFormatTag == kWaveFormatPcm) {
    sl.format = in;
  } else {
    sl.format = WAVEFORMATEX{};
    sl.format.wFormatTag = kWaveFormatPcm;
    int32_t bytes = 0, samples = 0;
    if (AcmFormatSuggest(in, &sl.format, kWaveFormatBytes, kAcmFormatSuggestFormatTag) != kAcmOk ||
        sl.format.nAvgBytesPerSec < 1 || sl.format.nBlockAlign < 1 ||
        AVIStreamRead(avi.audio, 0, 1, nullptr, 0, &bytes, &samples) != kAviOk || bytes < 1)
      return false;
    // The first block is decoded to learn how many sample frames a block
    // holds; every block is taken to hold as many.
    Buffer<uint8_t> block(bytes);
    if (AVIStreamRead(avi.audio, 0, 1, block.data(), bytes, nullptr, nullptr) != kAviOk)
      return false;
    int32_t capacity = static_cast<int32_t>(sl.format.nAvgBytesPerSec);
    Buffer<uint8_t> pcm(capacity);
    int32_t pcmBytes = 0;
    WaveConvert(block.data(), pcm.data(), bytes, sl.format, in, pcmBytes, capacity);
    int64_t length = int64_t{sl.length} * (pcmBytes / sl.format.nBlockAlign);
    sl.length = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  }
  return WaveFormatComplete(sl.format);
}

// The audio part of AVIOpen: every problem drops the audio stream with
// warning 8001, except a failing conversion of the first block. The
// warning comes after the buffers are gone, whose release would clear it.
void OpenAudio(QAVIFile& avi) {
  if (AVIFileGetStream(avi.file.get(), avi.audio, kStreamTypeAudio, 0) != kAviOk) return;
  if (!ReadAudio(avi)) AVIIgnoreAudio_(avi.audio);
}

void OpenFile(QAVIFile& avi, const std::string& path) {
  {
    File probe(path, kModeRead);
    avi.fileSize = FSize(probe.id());
  }
  if (avi.fileSize <= 0) Raise(kErrAviOpen);
  AviFile* opened = nullptr;
  if (AVIFileOpen(opened, path, kAviOpenRead) != kAviOk) Raise(kErrAviOpen);
  avi.file.reset(opened);
  if (AVIFileGetStream(avi.file.get(), avi.video, kStreamTypeVideo, 0) != kAviOk ||
      AVIStreamInfo(avi.video, &avi.videoInfo, sizeof avi.videoInfo) != kAviOk ||
      !AVIStreamReadFormat_(avi.video, avi.videoFormat, avi.videoFormatSize) ||
      avi.videoFormatSize < kBitmapInfoSize)
    Raise(kErrAviOpen);
  avi.frames = AVIStreamLength(avi.video);
  if (avi.frames < 1) Raise(kErrAviOpen);
  OpenAudio(avi);
  BITMAPINFOHEADER bih = ReadBitmapInfo(avi.videoFormat.span());
  avi.width = bih.biWidth;
  // A negative height only says that the rows run top-down (-2^31 has no
  // positive twin).
  avi.height = static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t{bih.biHeight}), INT32_MAX));
  avi.bytesPerPixel = bih.biBitCount / 8;
  avi.bitsPerPixel = bih.biBitCount == 16 ? 15 : bih.biBitCount;
  avi.fps = avi.videoInfo.dwScale ? double(avi.videoInfo.dwRate) / avi.videoInfo.dwScale : 0.0;
}

}  // namespace

AviVideoSettings AVIVideoSettings(uint32_t codec, int32_t keyFrames, int32_t quality,
                                  int32_t dataRate) {
  AviVideoSettings d;
  d.codec = codec;
  // Values written straight into a host's record are clamped as the
  // record's setters clamp them; -1 is the compressor's default quality.
  if (keyFrames == kNotSet) {
    // Without a compressor or its answer the default stays.
    ICGetDefaultKeyFrameRate(ICOpen(FourCC("VIDC"), codec, kIcModeQuery), &d.keyFrames);
  } else {
    d.keyFrames = std::max(keyFrames, 0);
  }
  d.quality = quality == kNotSet || quality == -1 ? -1 : std::clamp(quality, 0, 100);
  d.dataRate = dataRate == kNotSet ? 0 : std::max(dataRate, 0);
  return d;
}

AviVideoSettings AVIVideoSettingsFor(const WriterPresets& presets) {
  uint32_t codec =
      presets.aviCodec == kNotSet ? FourCC("cvid") : static_cast<uint32_t>(presets.aviCodec);
  return AVIVideoSettings(codec, presets.aviKeyFrames, presets.aviQuality, presets.aviDataRate);
}

void AVIMakeVideoDefaults_(AviVideoSettings& d) {
  MonName name("AVIMakeVideoDefaults_");
  Monitored([&] {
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
    if (!ICUncompressed(d.codec) && d.hasState) {
      o.lpParms = &d.state;
      o.cbParms = sizeof d.state;
    }
  });
}

void AVISetVC_(AviVideoSettings& d, int32_t width, int32_t height, int32_t bytesPerPixel) {
  MonName name("AVISetVC_");
  Monitored([&] {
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
      BITMAPINFOHEADER out{};
      if (ICCompressGetFormat(hic, &header, &out) != kIcOk) Raise(kErrAviCodec);
      d.uncompressed = false;
      d.bitsPerPixel = out.biBitCount;
      ReportChanges(d.codec, width, height, bytesPerPixel, out);
      if (ICGetStateSize(hic) != static_cast<int32_t>(sizeof d.state)) Raise(kErrAviCodec);
      d.hasState = ICGetState(hic, &d.state, sizeof d.state) == kIcOk;
    }
    if (d.bitsPerPixel == 16) d.bitsPerPixel = 15;
    AVIMakeVideoDefaults_(d);
  });
}

void AVISetVC(AviVideoSettings& d, int32_t width, int32_t height, int32_t bytesPerPixel) {
  MonName name("AVISetVC");
  Monitored([&] {
    uint32_t asked = d.codec;
    if (CodeOf([&] { AVISetVC_(d, width, height, bytesPerPixel); }) == 0) return;
    // Only a code no compressor answers to becomes Cinepak; a known codec
    // that cannot be used stores full frames rather than another lossy one.
    bool known = ICKnownName(asked) != nullptr;
    if (!known) {
      d.codec = FourCC("cvid");
      if (CodeOf([&] { AVISetVC_(d, width, height, bytesPerPixel); }) == 0) {
        ReportWarning("AVI: codec \"" + FourCCText(asked) + "\" is unknown; Cinepak (cvid) used instead");
        return;
      }
    }
    d.codec = FourCC("DIB ");
    int32_t code = CodeOf([&] { AVISetVC_(d, width, height, bytesPerPixel); });
    if (code == 0) ReportWarning(FallbackText(asked, known, width, height));
    ErrRaise(code);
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
    if (bytesPerPixel == 1 && palette) header->biClrUsed = 256;
  });
}

std::vector<uint8_t> BitmapFormat(int32_t width, int32_t height, const uint8_t (*palette)[3],
                                  int32_t bytesPerPixel, bool topDown) {
  BITMAPINFOHEADER header{};
  FillBitmapInfo_(&header, width, height, palette, bytesPerPixel);
  if (topDown) header.biHeight = -height;
  ByteWriter out;
  WriteBitmapInfo(out, header);
  if (bytesPerPixel == 1) {
    for (int i = 0; i < 256; ++i) {
      if (palette)
        out.u8(palette[i][0]).u8(palette[i][1]).u8(palette[i][2]).u8(0);
      else
        out.zeros(4);
    }
  }
  return out.bytes();
}

namespace {

// The input format of planar frames: never stored, only the compressor reads it.
std::vector<uint8_t> PlanarFormat(int32_t width, int32_t height, bool limitedRange) {
  BITMAPINFOHEADER header{};
  header.biSize = kBitmapInfoSize;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 12;
  header.biCompression = limitedRange ? kIcPlanarLimited : kIcPlanarFull;
  header.biSizeImage = static_cast<uint32_t>(PlanarBytes(width, height));
  ByteWriter out;
  WriteBitmapInfo(out, header);
  return out.bytes();
}

// Whether the compressor settled on takes planar frames, and at which range.
bool TakesPlanes(const AviVideoSettings& settled, bool& fullRange) {
  return !settled.uncompressed && ICPlanarInput(settled.options.fccHandler, fullRange);
}

// The compressor the writer settles on for frames of this size, with the
// fallbacks of AVISetVC.
AviVideoSettings SettledFor(const WriterPresets& presets, int32_t width, int32_t height,
                            int32_t bitsPerPixel) {
  AviVideoSettings settings = AVIVideoSettingsFor(presets);
  AVISetVC(settings, width, height, bitsPerPixel / 8);
  return settings;
}

}  // namespace

bool AVIPlanarInput(const WriterPresets& presets, int32_t width, int32_t height, bool& fullRange) {
  bool full = false;
  if (!ICPlanarInput(AVIVideoSettingsFor(presets).codec, full)) return false;
  return TakesPlanes(SettledFor(presets, width, height, 24), fullRange);
}

AviWriter::AviWriter(const WriterPresets& presets)
    : presets_(AVIVideoSettingsFor(presets)), threads_(std::max(presets.threads, 1)) {}

// Abandoned: the streams go with the file, and nothing more is written.
AviWriter::~AviWriter() = default;

void AviWriter::create(const std::string& path, double& fps, int32_t) {
  MonName name("AVICreate");
  Monitored([&] {
    FDelete(path);
    AviFile* opened = nullptr;
    std::string failure;
    if (int32_t rc = AVIFileOpen(opened, path, kAviOpenWrite | kAviOpenCreate, &failure);
        rc != kAviOk)
      RaiseAviResult(rc, kErrAviCreate, failure);
    file_.reset(opened);
    fps_ = fps;
    writable_ = true;
  });
}

void AviWriter::createStreams(const Qimg& f, int32_t frameBytes) {
  settings_ = presets_;
  // Planar frames are 24-bit pictures to the choice of a compressor.
  planarFrames_ = f.bitsPerPixel == 12;
  const int32_t bytesPerPixel = planarFrames_ ? 3 : f.bytesPerPixel;
  AVISetVC(settings_, f.width, f.height, bytesPerPixel);
  bool fullRange = false;
  planarInput_ = planarFrames_ && TakesPlanes(settings_, fullRange);
  planarLimited_ = !fullRange;
  // The conversion's thread count replaces the compressor's own default.
  if (settings_.hasState) settings_.state.threads = threads_;
  width_ = f.width;
  height_ = f.height;
  bytesPerPixel_ = bytesPerPixel;
  StreamRate rate = ExactRate(fps_);
  if (rate.scale == 0) Raise(kErrAviWrite);
  AVISTREAMINFO info{};
  info.fccType = kStreamTypeVideo;
  info.fccHandler = settings_.options.fccHandler;
  info.dwRate = rate.rate;
  info.dwScale = rate.scale;
  info.dwSuggestedBufferSize = static_cast<uint32_t>(frameBytes);
  info.dwQuality = settings_.options.dwQuality;
  info.rcFrame = AVIRECT{0, 0, f.width, f.height};
  if (AVIFileCreateStream(file_.get(), rawVideo_, info) != kAviOk) Raise(kErrAviWrite);
  if (AVIMakeCompressedStream(video_, rawVideo_, settings_.options) != kAviOk) Raise(kErrAviWrite);
  // 8-bit frames always carry their colours, also into a compressor whose
  // output has more bits.
  topDown_ = planarInput_ ||
             (!ICUncompressed(settings_.options.fccHandler) && f.width * bytesPerPixel % 4 == 0);
  std::vector<uint8_t> format =
      planarInput_ ? PlanarFormat(f.width, f.height, planarLimited_)
                   : BitmapFormat(f.width, f.height, f.palette, bytesPerPixel, topDown_);
  if (AVIStreamSetFormat(video_, 0, format.data(), static_cast<int32_t>(format.size())) != kAviOk)
    Raise(kErrAviWrite);
}

// The sound stream is created with the video's, before the headers are
// written with the first chunk.
void AviWriter::createSoundStream() {
  const SoundTrack& track = *sound_;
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
  if (AVIFileCreateStream(file_.get(), soundStream_, info) != kAviOk ||
      AVIStreamSetFormat(soundStream_, 0, stored.data(), static_cast<int32_t>(stored.size())) !=
          kAviOk)
    Raise(kErrAviWriteAudio);
}

// The samples that play while the frames written so far show.
void AviWriter::saveSound() {
  const SoundTrack& track = *sound_;
  int64_t end = SoundFramesFor(track, fps_, frameIndex_);
  int64_t count = end - soundWritten_;
  if (count <= 0) return;
  int64_t bytes = count * track.channels * int64_t{sizeof(int16_t)};
  if (bytes > INT32_MAX) Raise(kErrAviWriteAudio);
  const int16_t* samples = track.samples.data() + soundWritten_ * track.channels;
  if (AVIStreamWrite(soundStream_, static_cast<int32_t>(soundWritten_), static_cast<int32_t>(count),
                     samples, static_cast<int32_t>(bytes), kAviIfKeyFrame, nullptr,
                     nullptr) != kAviOk)
    Raise(kErrAviWriteAudio);
  soundWritten_ = end;
}

void AviWriter::save(Qimg& image) {
  MonName name("AVIImgSave");
  Monitored([&] {
    if (!file_) Raise(kErrAviWrite);
    QSaveFrame frame;
    FFSaveFrame(kFmtAVI, frame, image, takesPlanes());
    const Qimg* picture = frame.image;
    const bool planar = picture->bitsPerPixel == 12;
    // The stream's buffer is sized as for 24-bit rows also when planes come.
    int32_t rowBytes = picture->width * (planar ? 3 : picture->bytesPerPixel);
    int32_t pad = (4 - rowBytes % 4) % 4;
    int32_t frameBytes = (rowBytes + pad) * picture->height;
    if (!video_) {
      try {
        createStreams(*picture, frameBytes);
      } catch (...) {
        // The next frame starts the set-up again on a file without streams.
        AVIStreamRelease(video_);
        AVIStreamRelease(rawVideo_);
        throw;
      }
    } else if (picture->width != width_ || picture->height != height_ || planar != planarFrames_ ||
               (!planar && picture->bytesPerPixel != bytesPerPixel_)) {
      // The stream's format was set from the first frame.
      Raise(kErrAviWrite);
    }
    if (planar && planarInput_) {
      ImgPlanarRange(*frame.image, planarLimited_);
    } else if (planar && !planarInput_) {
      ImgConvBpp(*frame.image, wide_, 24);
      picture = &wide_;
    }
    const Qimg& f = *picture;
    if (sound_ && !soundStream_) createSoundStream();
    const uint8_t* rows = f.data;
    if (planarInput_) frameBytes = static_cast<int32_t>(ImgPixelBytes(f));
    if (!topDown_) {
      flipped_.resize(frameBytes);
      flipped_.label("AVISave", "imgFlipped");
      FlipRows(f, flipped_.data(), rowBytes, pad);
      rows = flipped_.data();
    }
    if (int32_t rc = AVIStreamWrite(video_, frameIndex_, 1, rows, frameBytes, 0, nullptr, nullptr);
        rc != kAviOk)
      RaiseAviResult(rc, kErrAviWrite, AVILastFileFailure(file_.get()));
    frameIndex_ += 1;
    if (sound_) saveSound();
    FFSaveFrameDone(frame);
  });
}

void AviWriter::releaseStreams() {
  AVIStreamRelease(soundStream_);
  AVIStreamRelease(rawVideo_);
  AVIStreamRelease(video_);
}

void AviWriter::close() {
  MonName name("AVIClose");
  Monitored([&] {
    if (!file_) return;
    releaseStreams();
    flipped_.reset();
    ImgFree(wide_);
    AviFile* file = file_.release();
    std::string failure;
    int32_t rc = AVIFileRelease(file, &failure);
    writable_ = false;
    // A file whose index or headers could not be written holds no movie.
    if (rc != kAviOk) RaiseAviResult(rc, kErrAviWrite, failure);
  });
}

QMovieView AviWriter::view() const {
  return QMovieView{width_, height_, bytesPerPixel_, 0, 0, fps_, frameIndex_, writable_};
}

void AviWriter::sound(const SoundTrack& track) { sound_ = &track; }

bool AVIStreamReadFormat_(AviStream* stream, Buffer<uint8_t>& buffer, int32_t& size) {
  MonName name("AVIStreamReadFormat_");
  bool ok = false;
  Monitored([&] {
    size = 0;
    buffer.reset();
    if (AVIStreamReadFormat(stream, 0, nullptr, &size) != kAviOk || size <= 0) return;
    buffer.resize(size);
    buffer.label("AVIStreamReadFormat_", "dest_ptr");
    if (AVIStreamReadFormat(stream, 0, buffer.data(), &size) != kAviOk) {
      buffer.reset();
      return;
    }
    ok = true;
  });
  return ok;
}

void AVIIgnoreAudio_(AviStream*& stream) {
  MonName name("AVIIgnoreAudio_");
  Monitored([&] {
    AVIStreamRelease(stream);
    WrnSet(kWrnAviAudio);
  });
}

void AVIClose(QAVIFile& avi) {
  AVIStreamRelease(avi.audio);
  AVIStreamRelease(avi.video);
  avi = QAVIFile{};
}

void AVIOpen(QAVIFile& avi, const std::string& path) {
  MonName name("AVIOpen");
  Monitored([&] {
    AVIClose(avi);
    try {
      OpenFile(avi, path);
    } catch (...) {
      AVIClose(avi);
      throw;
    }
  });
}

void AVIInfo(const std::string& path, QFFInfo& info) {
  MonName name("AVIInfo");
  Monitored([&] {
    int32_t code = 0, warning = 0;
    {
      QAVIFile avi{};
      code = CodeOf([&] { AVIOpen(avi, path); });
      // The routines below enter frames of their own, and freeing clears
      // warnings too: the record ends before the warning is set again.
      warning = WrnCode();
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
          if (codec == 0) codec = ReadBitmapInfo(avi.videoFormat.span()).biCompression;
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
    }
    if (code != 0) Raise(code);
    if (warning != 0) WrnSet(warning);
  });
}

int32_t AVIMovieBpp(int32_t width, int32_t height, int32_t bitsPerPixel,
                    const WriterPresets& presets) {
  return SettledFor(presets, width, height, bitsPerPixel).bitsPerPixel;
}

std::unique_ptr<MovieWriter> MakeAviWriter(const WriterPresets& presets) {
  return std::make_unique<AviWriter>(presets);
}

}  // namespace kiv
