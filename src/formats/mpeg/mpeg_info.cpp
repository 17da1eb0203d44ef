#include "formats/mpeg/mpeg_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/mpeg/mpeg_writer.h"
#include "runtime/buffer.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"
#include "runtime/monitor.h"

namespace kiv {
namespace {

constexpr int32_t kWindow = 65536;
constexpr uint8_t kPictureStart = 0x00, kSequenceHeader = 0xB3, kExtension = 0xB5;
// The longest record read: a start code and the eight sequence header
// bytes StartCode wants after it.
constexpr size_t kKeep = 4 + 8;

struct MpegScan {
  int32_t width = 0, height = 0, rateCode = 0, pictures = 0;
  bool mpeg2 = false;
  bool avi = false;  // an AVI file's compressed frames may hold start codes
};

bool OpensAsAvi(std::span<const uint8_t> bytes) {
  auto is = [&](size_t at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
  };
  return bytes.size() >= 12 && is(0, "RIFF") && is(8, "AVI ");
}

// Looks at the start code of that code; after holds the bytes that follow
// it in the window.
void StartCode(uint8_t code, std::span<const uint8_t> after, MpegScan& scan) {
  ByteReader r(after, kErrImgInvalid, "MPEG start code");
  if (code == kPictureStart) {
    scan.pictures += 1;
  } else if (code == kSequenceHeader && scan.width == 0 && r.left() >= 8) {
    // 12 bits of width, 12 of height, 4 of aspect ratio, 4 of rate code.
    uint32_t sizes = r.be<uint32_t>();
    scan.width = static_cast<int32_t>(sizes >> 20);
    scan.height = static_cast<int32_t>(sizes >> 8 & 0xFFF);
    scan.rateCode = static_cast<int32_t>(sizes & 0x0F);
  } else if (code == kExtension && r.left() >= 5 && r.u8() >> 4 == 1) {
    scan.mpeg2 = true;  // a sequence extension exists only in MPEG-2
  }
}

// Looks at every start code that begins in the window and can be read
// whole from it; last: no bytes follow. Returns where the next window must
// start: windows overlap by the longest record read, or a header beginning
// just before a window's end would be skipped.
size_t ScanWindow(std::span<const uint8_t> w, bool last, MpegScan& scan) {
  const size_t margin = last ? 3 : kKeep;
  const size_t limit = w.size() > margin ? w.size() - margin : 0;
  size_t i = 0;
  for (; i < limit; ++i)
    if (w[i] == 0 && w[i + 1] == 0 && w[i + 2] == 1) StartCode(w[i + 3], w.subspan(i + 4), scan);
  return i;
}

void Describe(const MpegScan& scan, QFFInfo& info) {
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
}

}  // namespace

void MPGDescribe(std::span<const uint8_t> bytes, int32_t fileSize, QFFInfo& info) {
  info.fileSize = fileSize;
  MpegScan scan;
  scan.avi = OpensAsAvi(bytes);
  ScanWindow(bytes, true, scan);
  Describe(scan, info);
}

// Walks the whole file in windows.
void MPGInfo(const std::string& path, QFFInfo& info) {
  MonName name("MPGInfo");
  Monitored([&] {
    File file(path, kModeRead);
    info.fileSize = FSize(file.id());
    Buffer<uint8_t> window(kWindow);
    window.label("MPGInfo", "window");
    MpegScan scan;
    size_t kept = 0;
    for (bool first = true;; first = false) {
      int64_t got = file.readSome(window.data() + kept, kWindow - static_cast<int64_t>(kept));
      std::span<const uint8_t> bytes = window.span().first(kept + static_cast<size_t>(got));
      if (first) scan.avi = OpensAsAvi(bytes);
      bool last = got == 0;
      size_t next = ScanWindow(bytes, last, scan);
      if (last) break;
      kept = bytes.size() - next;
      std::memmove(window.data(), window.data() + next, kept);
    }
    file.close();
    Describe(scan, info);
  });
}

}  // namespace kiv
