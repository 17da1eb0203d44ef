#include "formats/readers/jpeg_reader.h"

#include <string>

#include "formats/readers/codec_reader.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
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
bool JpegHeaderOf(const std::string& path, JpegHeader& header) {
  int32_t result = info_JPEG_file(NativePath(path).c_str(), &header);
  if (result == kJpegPrecision) return false;
  if (result != kJpegOk) ExternErrorRaise(kErrImgOpen, "JPEG");
  return true;
}

std::string PrecisionRefusal(const JpegHeader& h) {
  return "JPEG: " + std::to_string(h.precision) + "-bit samples";
}

// The failure of a decoding, with where it stopped and libjpeg's text.
[[noreturn]] void RaiseDecodeFailure(int32_t result, const JpegHeader& h, const JpegStop& stop) {
  std::string where =
      h.progressive ? "in scan " + std::to_string(stop.scan)
                    : "at row " + std::to_string(stop.row) + " of " + std::to_string(h.height);
  switch (result) {
    case kJpegCut:
      ExternErrorRaise(kErrImgTruncated, "JPEG data ends " + where);
    case kJpegCorrupt:
      ExternErrorRaise(kErrImgCorrupted, "JPEG data damaged " + where);
    case kJpegNoMemory:
      // libjpeg's own words ("Backing store not supported") say nothing here.
      RaiseWith(kErrImgTooLarge,
                "JPEG: decoding " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                    " pixels needs more memory than the limit of " + PictureLimitText());
    default:
      ExternErrorRaise(kErrImgCorrupted, "JPEG");
  }
}

}  // namespace

void JPGInfo(const std::string& path, QFFInfo& info) {
  MonName name("JPGInfo");
  Monitored([&] {
    ExternMsgStart();
    JpegHeader h{};
    bool readable = JpegHeaderOf(path, h);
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
    ExternWarningPass();
  });
}

void JPGLoad(const std::string& path, Qimg& img) {
  MonName name("JPGLoad");
  Monitored([&] {
    ExternMsgStart();
    JpegHeader h{};
    if (!JpegHeaderOf(path, h)) RaiseWith(kErrImgVariant, PrecisionRefusal(h));
    CheckPictureSize(h.width, h.height, h.components * 8);
    ImgFitCheck(h.width, h.height, h.components);
    int64_t fileSize = CodecFileSize(path);
    if (fileSize < MinimumFileSize(h))
      RaiseWith(kErrImgTruncated, "JPEG: " + std::to_string(fileSize) + " bytes cannot hold " +
                                      std::to_string(h.width) + " x " + std::to_string(h.height) +
                                      " pixels");
    ImgAlloc(img, h.width, h.height, h.components * 8);
    JpegStop stop{};
    int32_t result =
        read_JPEG_file(NativePath(path).c_str(), img.data, img.size, PictureLimit(), &h, &stop);
    if (result != kJpegOk) RaiseDecodeFailure(result, h, stop);
    ImgSetSize(img, h.width, h.height, h.components * 8);
    if (h.components == 1) PalGrey(img.palette);
    ImgOrient(img, h.orientation);
    ExternWarningPass();
  });
}

}  // namespace kiv
