#include "formats/bay/bay_reader.h"

#include <cstring>

#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

constexpr int32_t kBAYWidth = 512;
constexpr int32_t kBAYHeight = 384;
constexpr int32_t kBAYSamples = kBAYWidth * kBAYHeight;
constexpr int32_t kBAYFileSize = 0x30400;
constexpr int32_t kBAYSignatureAt = 0x30003;
constexpr char kBAYSignature[] = "BAY 2";
constexpr uint8_t kBAYKindColour = 1;
constexpr uint8_t kBAYKindMono = 2;

void BAYPlaceMono_(const uint8_t* s, uint8_t* top, uint8_t* bottom) {
  top[0] = s[0], top[1] = s[1];
  bottom[0] = s[2], bottom[1] = s[3];
}

// Cell s0 green, s1 red, s2 blue, s3 green: both rows share red and blue,
// each row has its own green.
void BAYPlaceColour_(const uint8_t* s, uint8_t* top, uint8_t* bottom) {
  for (int i = 0; i < 2; ++i) {
    uint8_t* t = top + 3 * i;
    uint8_t* b = bottom + 3 * i;
    t[0] = b[0] = s[2];
    t[1] = s[0];
    b[1] = s[3];
    t[2] = b[2] = s[1];
  }
}

}  // namespace

void BAYOpen_(QBAYFile& state, const std::string& path) {
  MonName name("BAYOpen_");
  Monitored([&] {
    std::memset(&state, 0, sizeof state);
    FOpen(state.file, path, kModeRead);
    state.fileSize = FSize(state.file);
    if (state.fileSize != kBAYFileSize) Raise(kErrImgInvalid);
    uint8_t trailer[sizeof kBAYSignature];  // the signature, then the kind
    FSeek(state.file, kBAYSignatureAt);
    FRead(state.file, trailer, sizeof trailer);
    if (std::memcmp(trailer, kBAYSignature, sizeof kBAYSignature - 1) != 0) Raise(kErrImgInvalid);
    uint8_t kind = trailer[sizeof kBAYSignature - 1];
    state.colour = kind == kBAYKindColour;
    state.bytesPerPixel = kind == kBAYKindColour ? 3 : kind == kBAYKindMono ? 1 : 0;
    state.supported = state.bytesPerPixel != 0;
    state.width = kBAYWidth;
    state.height = kBAYHeight;
    FSeek(state.file, 0);
  });
}

void BAYLoad(const std::string& path, Qimg& img) {
  MonName name("BAYLoad");
  Monitored([&] {
    QBAYFile bay;
    BAYOpen_(bay, path);
    if (!bay.supported) RaiseWith(kErrImgVariant, "BAY: kinds other than colour and mono");
    CheckPictureSize(bay.width, bay.height, bay.bytesPerPixel * 8);
    ImgAlloc(img, bay.width, bay.height, bay.bytesPerPixel * 8);
    ImgSetSize(img, bay.width, bay.height, bay.bytesPerPixel * 8);
    uint8_t* samples = nullptr;
    MemAlloc(samples, kBAYSamples);
    MemName(samples, "BAYLoad", "samples");
    FRead(bay.file, samples, kBAYSamples);
    int64_t rowBytes = int64_t{bay.width} * bay.bytesPerPixel;
    const uint8_t* s = samples;
    for (int32_t r = 0; r < bay.height / 2; ++r) {
      uint8_t* top = img.data + 2 * r * rowBytes;
      for (int32_t b = 0; b < bay.width / 2; ++b, s += 4) {
        uint8_t* at = top + 2 * b * bay.bytesPerPixel;
        if (bay.colour)
          BAYPlaceColour_(s, at, at + rowBytes);
        else
          BAYPlaceMono_(s, at, at + rowBytes);
      }
    }
    if (!bay.colour) PalGrey(img.palette);
    MemFree(samples);
    FClose(bay.file);
  });
}

void BAYInfo(const std::string& path, QFFInfo& info) {
  MonName name("BAYInfo");
  Monitored([&] {
    QBAYFile bay;
    BAYOpen_(bay, path);
    info.fileSize = bay.fileSize;
    info.video.width = bay.width;
    info.video.height = bay.height;
    info.video.bytesPerPixel = bay.bytesPerPixel;
    info.video.bitsPerPixel = bay.bytesPerPixel * 8;
    info.video.frames = 1;
    info.video.codecName = bay.bytesPerPixel == 1   ? "Bayer monochrome"
                           : bay.bytesPerPixel == 3 ? "Bayer color"
                                                    : "Bayer";
    info.video.present = bay.width > 0;
    info.video.decodable = bay.supported;
    FClose(bay.file);
  });
}

}  // namespace kiv
