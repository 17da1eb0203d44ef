#include "formats/jpeg/jpeg_reader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "formats/image_load.h"
#include "formats/stills/codec_reader.h"
#include "platform/image_codec.h"
#include "runtime/paths.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

// A sequential Huffman scan spends at least one bit on each block's DC
// difference and one on its end of block: 2 bits a block, which cjpeg
// -optimize reaches on a flat picture. Arithmetic coding and progressive
// end-of-band runs can code a flat picture in almost nothing.
int64_t MinimumFileSize(const JpegHeader& h) {
  return h.progressive || h.arithmetic ? 0 : h.blocks / 4;
}

// False for a picture of samples libjpeg (built for 8 bits) cannot decode;
// the header still gives its size.
bool JpegHeaderOf(const std::string& path, JpegHeader& header, ExternMessages& messages) {
  int32_t result = info_JPEG_file(NativePath(path).c_str(), &header, messages);
  if (result == kJpegPrecision) return false;
  if (result != kJpegOk) ExternErrorRaise(messages, kErrImgOpen, "JPEG");
  return true;
}

std::string PrecisionRefusal(const JpegHeader& h) {
  return "JPEG: " + std::to_string(h.precision) + "-bit samples";
}

// The failure of a decoding, with where it stopped and libjpeg's text.
// Rows are counted as stored, also when decoding at 1 / denominator.
[[noreturn]] void RaiseDecodeFailure(ExternMessages& messages, int32_t result,
                                     const JpegHeader& h, const JpegStop& stop,
                                     int32_t denominator) {
  int64_t row = std::min<int64_t>(int64_t{stop.row} * denominator, h.height);
  std::string where =
      h.progressive ? "in scan " + std::to_string(stop.scan)
                    : "at row " + std::to_string(row) + " of " + std::to_string(h.height);
  switch (result) {
    case kJpegCut:
      ExternErrorRaise(messages, kErrImgTruncated, "JPEG data ends " + where);
    case kJpegCorrupt:
      ExternErrorRaise(messages, kErrImgCorrupted, "JPEG data damaged " + where);
    case kJpegNoMemory:
      // libjpeg's own words ("Backing store not supported") say nothing here.
      RaiseWith(kErrImgTooLarge,
                "JPEG: decoding " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                    " pixels needs more memory than the limit of " + PictureLimitText());
    default:
      ExternErrorRaise(messages, kErrImgCorrupted, "JPEG");
  }
}

// The largest fraction (1/8, 1/4, 1/2) of the stored picture still at
// least the wanted size, which is upright; 1 when none is or when nothing
// is wanted.
int32_t ScaleFor(const JpegHeader& h, LoadWanted wanted) {
  if (OrientationTransposes(h.orientation)) std::swap(wanted.width, wanted.height);
  if (wanted.width <= 0 || wanted.height <= 0) return 1;
  for (int32_t d : {8, 4, 2})
    if (JpegScaledSide(h.width, d) >= wanted.width && JpegScaledSide(h.height, d) >= wanted.height)
      return d;
  return 1;
}

// Decodes straight into 4:2:0 planes: upright as stored, planar samples.
bool PlanarAsStored(const JpegHeader& h) { return h.orientation == 1 && JpegPlanar(h); }

}  // namespace

void JPGInfo(const std::string& path, QFFInfo& info) {
  MonName name("JPGInfo");
  Monitored([&] {
    ExternMessages messages;
    JpegHeader h{};
    bool readable = JpegHeaderOf(path, h, messages);
    QFFInfoVideo& v = info.video;
    // Described upright, as it loads.
    bool swap = OrientationTransposes(h.orientation);
    v.width = swap ? h.height : h.width;
    v.height = swap ? h.width : h.height;
    v.bytesPerPixel = h.components;
    info.fileSize = InfoFileSize(CodecFileSize(path));
    v.bitsPerPixel = h.components * 8;
    v.frames = 1;
    v.codecName = "ISO/IEC IS 10918-1, ITU-T T.81";
    v.present = v.width > 0;
    v.decodable = readable && v.present && ImgFits(v.width, v.height, h.components);
    v.planar = v.decodable && PlanarAsStored(h);
    ExternWarningPass(messages);
  });
}

void JPGLoad(const std::string& path, Qimg& img, LoadWanted wanted) {
  MonName name("JPGLoad");
  Monitored([&] {
    ExternMessages messages;
    JpegHeader h{};
    if (!JpegHeaderOf(path, h, messages)) RaiseWith(kErrImgVariant, PrecisionRefusal(h));
    CheckPictureSize(h.width, h.height, h.components * 8);
    ImgFitCheck(h.width, h.height, h.components);
    int64_t fileSize = CodecFileSize(path);
    if (fileSize < MinimumFileSize(h))
      RaiseWith(kErrImgTruncated, "JPEG: " + std::to_string(fileSize) + " bytes cannot hold " +
                                      std::to_string(h.width) + " x " + std::to_string(h.height) +
                                      " pixels");
    JpegStop stop{};
    if (wanted.planar && PlanarAsStored(h) && h.width == wanted.width &&
        h.height == wanted.height) {
      ImgAlloc(img, h.width, h.height, 12);
      int32_t result = read_JPEG_planes(NativePath(path).c_str(), img.data, img.size,
                                        PictureLimit(), &h, &stop, messages);
      if (result != kJpegOk) RaiseDecodeFailure(messages, result, h, stop, 1);
      ExternWarningPass(messages);
      return;
    }
    int32_t d = ScaleFor(h, wanted);
    int32_t width = JpegScaledSide(h.width, d), height = JpegScaledSide(h.height, d);
    ImgAlloc(img, width, height, h.components * 8);
    int32_t result = read_JPEG_file(NativePath(path).c_str(), img.data, img.size, PictureLimit(),
                                    &h, &stop, messages, d);
    if (result != kJpegOk) RaiseDecodeFailure(messages, result, h, stop, d);
    ImgSetSize(img, width, height, h.components * 8);
    if (h.components == 1) PalGrey(img.palette);
    ImgOrient(img, h.orientation);
    ExternWarningPass(messages);
  });
}

}  // namespace kiv
