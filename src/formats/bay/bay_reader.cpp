/*
 * Recognises a raw sensor dump by its exact size and trailer signature, then turns its 2 x 2 cells
 * into pixels or describes it. Decoding and describing both start with BAYParse_, which fills a
 * fresh QBAYFile and raises when the size or signature is wrong. An unknown kind passes the parse
 * as unsupported, so it can still be described, and only decoding refuses it.
 */
#include "formats/bay/bay_reader.h"

#include <algorithm>
#include <span>

#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

constexpr int32_t kBAYWidth = 512;
constexpr int32_t kBAYHeight = 384;
constexpr int32_t kBAYSamples = kBAYWidth * kBAYHeight;
constexpr int32_t kBAYFileSize = 0x30400;
// Three bytes into the trailer, which starts at 512 * 384 = 0x30000; the kind byte follows the
// five signature characters, at 0x30008.
constexpr int32_t kBAYSignatureAt = 0x30003;
constexpr char kBAYSignature[] = "BAY 2";
constexpr uint8_t kBAYKindColour = 1;
constexpr uint8_t kBAYKindMono = 2;

// The four samples of a cell lie together in the file, so they are split over two picture rows: s0
// s1 above, s2 s3 below.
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
    // Pixels are stored blue, green, red.
    t[0] = b[0] = s[2];
    t[1] = s[0];
    b[1] = s[3];
    t[2] = b[2] = s[1];
  }
}

}  // namespace

void BAYParse_(QBAYFile& state, const StillBytes& source) {
  MonName name("BAYOpen_");
  Monitored([&] {
    state = QBAYFile{};
    state.fileSize = source.fileSize();
    if (state.fileSize != kBAYFileSize) Raise(kErrImgInvalid);
    StillReader file(source);
    file.seek(kBAYSignatureAt);
    // The signature, then the kind.
    std::span<const uint8_t> signature = file.take(sizeof kBAYSignature - 1);
    // The array's terminating zero is not part of the file's signature, hence the length of 5.
    if (!std::equal(signature.begin(), signature.end(), kBAYSignature)) Raise(kErrImgInvalid);
    uint8_t kind = file.u8();
    state.colour = kind == kBAYKindColour;
    // Zero bytes per pixel marks an unknown kind and must not reach the allocation in BAYDecode_.
    state.bytesPerPixel = kind == kBAYKindColour ? 3 : kind == kBAYKindMono ? 1 : 0;
    state.supported = state.bytesPerPixel != 0;
    state.width = kBAYWidth;
    state.height = kBAYHeight;
  });
}

void BAYDecode_(const StillBytes& source, Qimg& img) {
  Monitored([&] {
    QBAYFile bay;
    BAYParse_(bay, source);
    if (!bay.supported) RaiseWith(kErrImgVariant, "BAY: kinds other than colour and mono");
    CheckPictureSize(bay.width, bay.height, bay.bytesPerPixel * 8);
    ImgAlloc(img, bay.width, bay.height, bay.bytesPerPixel * 8);
    ImgSetSize(img, bay.width, bay.height, bay.bytesPerPixel * 8);
    StillReader file(source);
    const uint8_t* s = file.take(kBAYSamples).data();
    int64_t rowBytes = int64_t{bay.width} * bay.bytesPerPixel;
    for (int32_t r = 0; r < bay.height / 2; ++r) {
      // Each pass fills rows 2r and 2r + 1. In colour rowBytes is 1536, so r = 1, b = 2 writes at
      // byte 3084 and one row further, at 4620.
      uint8_t* top = img.data + 2 * r * rowBytes;
      for (int32_t b = 0; b < bay.width / 2; ++b, s += 4) {
        uint8_t* at = top + 2 * b * bay.bytesPerPixel;
        if (bay.colour)
          BAYPlaceColour_(s, at, at + rowBytes);
        else
          BAYPlaceMono_(s, at, at + rowBytes);
      }
    }
    // Monochrome samples are stored unchanged as 8-bit palette indices, so the picture needs a
    // palette.
    if (!bay.colour) PalGrey(img.palette);
  });
}

void BAYDescribe_(const StillBytes& source, QFFInfo& info) {
  Monitored([&] {
    QBAYFile bay;
    BAYParse_(bay, source);
    info.fileSize = bay.fileSize;
    info.video.width = bay.width;
    info.video.height = bay.height;
    info.video.bytesPerPixel = bay.bytesPerPixel;
    info.video.bitsPerPixel = bay.bytesPerPixel * 8;
    info.video.frames = 1;
    // The last name is for an unknown kind, which is reported as present but not decodable.
    info.video.codecName = bay.bytesPerPixel == 1   ? "Bayer monochrome"
                           : bay.bytesPerPixel == 3 ? "Bayer color"
                                                    : "Bayer";
    info.video.present = bay.width > 0;
    info.video.decodable = bay.supported;
  });
}

void BAYLoad(const std::string& path, Qimg& img) {
  MonName name("BAYLoad");
  LoadStill(path, img, BAYDecode_, kBAYFileSize);
}

void BAYInfo(const std::string& path, QFFInfo& info) {
  MonName name("BAYInfo");
  // The kind is in the trailer: a dump is read whole, anything longer
  // only as far as a dump's size.
  DescribeStill(path, info, BAYDescribe_, kBAYFileSize);
}

}  // namespace kiv
