#include "formats/file_info.h"

#include <algorithm>
#include <initializer_list>

#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"

namespace kiv {

void ClearFFInfo(QFFInfo& info) {
  info = QFFInfo{};
  info.video.codecName = "None";
  info.audio.codecName = "None";
}

void FFInfo(const std::string& fileName, int32_t id, QFFInfo& info) {
  MonName name("FFInfo", fileName);
  Monitored([&] {
    ClearFFInfo(info);
    info.type = id == kNotSet ? FFType(fileName) : id;
    InfoRoutine routine = FFInfoRoutine(info.type);
    if (!routine) Raise(kErrFFNotSupported);
    routine(fileName, info);
  });
}

namespace {

bool Found(const QFFInfo& info) { return info.video.present || info.audio.present; }

}  // namespace

int32_t FFTypeByContent(const std::string& fileName) {
  // A BAY file is raw samples with its signature near the end, at a fixed
  // size; its information routine checks the signature.
  constexpr int64_t kBayFileSize = 0x30400;
  uint8_t head[kSignatureBytes] = {};
  int64_t got = 0, size = 0;
  // An unreadable file has no content type; its error is not the caller's.
  CodeOf([&] {
    File file(fileName, kModeRead);
    got = file.readSome(head, sizeof head);
    size = file.size();
  });
  ErrClear();
  int32_t type = FFTypeOfHead(head, static_cast<size_t>(got));
  return type == kNotSet && size == kBayFileSize ? kFmtBAY : type;
}

namespace {

// Byte counts of long movies pass 32 bits, and a damaged header's fields
// may pass 64 bits together: they saturate instead of wrapping.
int32_t SaturatedProduct(std::initializer_list<int64_t> factors) {
  int64_t product = 1;
  for (int64_t f : factors) {
    const bool negative = (product < 0) != (f < 0);
    if (__builtin_mul_overflow(product, f, &product)) return negative ? 0 : INT32_MAX;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(product, 0, INT32_MAX));
}

void FillUniInfo(const std::string& fileName, int32_t type, const QFFInfo& ff,
                 QUniInfo& uni) {
  uni.type = type;
  uni.path = fileName;
  uni.fileSize = ff.fileSize;
  uni.video = ff.video;
  uni.audio = ff.audio;
  uni.kind = FFKind(type, uni.video.frames);
  QFFInfoVideo& v = uni.video;
  v.dataSize = SaturatedProduct({v.width, v.height, v.bytesPerPixel, v.frames});
  v.duration = v.frames >= 0 && v.fps > 0 ? v.frames / v.fps : 0.0;
  QFFInfoAudio& a = uni.audio;
  a.rate = a.pcmFormat.nSamplesPerSec;
  a.channels = a.pcmFormat.nChannels;
  a.bits = a.pcmFormat.wBitsPerSample;
  a.blockAlign = a.pcmFormat.nBlockAlign;
  a.dataSize = SaturatedProduct({a.samples, a.blockAlign});
  a.duration = a.rate > 0 ? a.samples / a.rate : 0.0;
}

}  // namespace

bool UniInfo(const std::string& fileName, QUniInfo& uni) {
  MonName name("UniInfo", fileName);
  MonitoredAbsorb([&] {
    uni = QUniInfo{};
    // No extension, or one no format claims: the content decides.
    const int32_t named = FFType(fileName);
    int32_t type = named != kNotSet ? named : FFTypeByContent(fileName);
    QFFInfo info;
    int32_t code = CodeOf([&] { FFInfo(fileName, type, info); });
    if (code == kErrFFNotSupported) Raise(kErrFFNotSupported);
    const bool failed = code != 0 || !Found(info);
    const int32_t byContent = failed && named != kNotSet ? FFTypeByContent(fileName) : type;
    if (failed && byContent != type && byContent != kNotSet) {
      code = CodeOf([&] { FFInfo(fileName, byContent, info); });
      if (code == 0 && Found(info)) type = byContent;
    }
    if (type != byContent && (code != 0 || !Found(info))) {
      // The extension does not fit the content: try every reader.
      for (const QFFLoad& row : kReaderTable) {
        if (row.type == type || row.type == byContent) continue;
        code = CodeOf([&] { FFInfo(fileName, row.type, info); });
        if (Found(info)) {
          type = row.type;
          break;
        }
      }
    }
    FillUniInfo(fileName, type, info, uni);
  });
  if (ErrCode() != 0) {
    ErrClear();
    WrnSet(kWrnFileNotExist);
    return false;
  }
  return true;
}

int32_t FFKind(int32_t id, int32_t frames) {
  if (id == 0 || id > kFmtAPNG) return kKindNothing;
  if (IsMovieFormat(id)) return kKindMovie;
  if (id == kFmtWAV) return kKindSound;
  // An animated GIF counts as a movie, other multi-frame pictures as a sequence.
  if (frames <= 1) return kKindPicture;
  return id == kFmtGIF ? kKindMovie : kKindSequence;
}

}  // namespace kiv
