#include "formats/file_info.h"

#include "formats/format_tables.h"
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

// Byte counts of long movies pass 32 bits: they saturate instead of wrapping.
int32_t Saturate(int64_t n) { return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n); }

bool Found(const QFFInfo& info) { return info.video.present || info.audio.present; }

void FillUniInfo(const std::string& fileName, int32_t type, const QFFInfo& ff,
                 QUniInfo& uni) {
  uni.type = type;
  uni.path = fileName;
  uni.fileSize = ff.fileSize;
  uni.video = ff.video;
  uni.audio = ff.audio;
  uni.kind = FFKind(type, uni.video.frames);
  QFFInfoVideo& v = uni.video;
  v.dataSize = Saturate(int64_t{v.width} * v.height * v.bytesPerPixel * v.frames);
  v.duration = v.frames >= 0 && v.fps > 0 ? v.frames / v.fps : 0.0;
  QFFInfoAudio& a = uni.audio;
  a.rate = a.pcmFormat.nSamplesPerSec;
  a.channels = a.pcmFormat.nChannels;
  a.bits = a.pcmFormat.wBitsPerSample;
  a.blockAlign = a.pcmFormat.nBlockAlign;
  a.dataSize = Saturate(int64_t{a.samples} * a.blockAlign);
  a.duration = a.rate > 0 ? a.samples / a.rate : 0.0;
}

}  // namespace

bool UniInfo(const std::string& fileName, QUniInfo& uni) {
  MonName name("UniInfo", fileName);
  MonitoredAbsorb([&] {
    uni = QUniInfo{};
    int32_t type = FFType(fileName);
    QFFInfo info;
    MonAbsorbNext();
    FFInfo(fileName, type, info);
    if (ErrCode() == kErrFFNotSupported) Raise(kErrFFNotSupported);
    if (ErrCode() != 0 || !Found(info)) {
      // The extension does not fit the content: try every reader.
      for (const QFFLoad& row : kReaderTable) {
        if (row.type == type) continue;
        MonAbsorbNext();
        FFInfo(fileName, row.type, info);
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
  if (id == 0 || id > 16) return kKindNothing;
  switch (id) {
    case 4: return frames > 1 ? kKindMovie : kKindPicture;
    case 5:
    case 6:
    case 7:
    case 11: return kKindMovie;
    case 12: return kKindSound;
    default: return frames > 1 ? kKindSequence : kKindPicture;
  }
}

}  // namespace kiv
