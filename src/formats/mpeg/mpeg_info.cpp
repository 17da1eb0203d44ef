#include "formats/mpeg/mpeg_info.h"

#include <cstring>

#include "formats/mpeg/mpeg_writer.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int32_t kWindow = 65536;
constexpr uint8_t kPictureStart = 0x00, kSequenceHeader = 0xB3, kExtension = 0xB5;

struct MpegScan {
  int32_t width = 0, height = 0, rateCode = 0, pictures = 0;
  bool mpeg2 = false;
  bool avi = false;  // an AVI file's compressed frames may hold start codes
};

bool OpensAsAvi(const uint8_t* p, int64_t size) {
  return size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "AVI ", 4) == 0;
}

// Looks at the start code whose four bytes begin at p; `left` bytes follow
// it in the window.
void StartCode(const uint8_t* p, int64_t left, MpegScan& scan) {
  uint8_t code = p[3];
  if (code == kPictureStart) {
    scan.pictures += 1;
  } else if (code == kSequenceHeader && scan.width == 0 && left >= 8) {
    scan.width = p[4] << 4 | p[5] >> 4;
    scan.height = (p[5] & 0x0F) << 8 | p[6];
    scan.rateCode = p[7] & 0x0F;
  } else if (code == kExtension && left >= 5 && p[4] >> 4 == 1) {
    scan.mpeg2 = true;  // a sequence extension exists only in MPEG-2
  }
}

// Walks the whole file in windows that overlap by the longest record read:
// a start code and the eight sequence header bytes StartCode wants after
// it. Any less, and a header beginning just before a window's end would be
// skipped.
void ScanFile(int32_t file, MpegScan& scan, uint8_t* window) {
  constexpr int32_t kKeep = 4 + 8;
  int64_t kept = 0;
  bool first = true;
  for (;;) {
    int64_t got = 0;
    FReadSome(file, window + kept, kWindow - kept, got);
    int64_t end = kept + got;
    bool last = got == 0;
    if (first) scan.avi = OpensAsAvi(window, end);
    first = false;
    int64_t limit = last ? end - 3 : end - kKeep;
    int64_t i = 0;
    for (; i < limit; ++i)
      if (window[i] == 0 && window[i + 1] == 0 && window[i + 2] == 1)
        StartCode(window + i, end - i - 4, scan);
    if (last) return;
    kept = end - i;
    std::memmove(window, window + i, static_cast<size_t>(kept));
  }
}

}  // namespace

void MPGInfo(const std::string& path, QFFInfo& info) {
  MonName name("MPGInfo");
  Monitored([&] {
    int32_t file = 0;
    uint8_t* window = nullptr;
    FOpen(file, path, kModeRead);
    info.fileSize = FSize(file);
    MemAlloc(window, kWindow);
    MemName(window, "MPGInfo", "window");
    MpegScan scan;
    ScanFile(file, scan, window);
    MemFree(window);
    FClose(file);
    if (scan.avi || scan.width == 0 || scan.height == 0) return;  // no video sequence
    QFFInfoVideo& v = info.video;
    v.width = scan.width;
    v.height = scan.height;
    v.bytesPerPixel = 3;
    v.bitsPerPixel = 24;
    v.frames = scan.pictures;
    v.fps = MPGNominalRate(scan.rateCode);
    v.codecName = scan.mpeg2 ? "MPEG-2 video" : "MPEG-1 video";
    v.present = true;
    v.decodable = true;  // both flags, as for the other movie formats
  });
}

}  // namespace kiv
