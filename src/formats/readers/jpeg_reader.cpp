#include "formats/readers/jpeg_reader.h"

#include "formats/readers/codec_reader.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
#include "runtime/monitor.h"

namespace kiv {

void JPGInfo(const std::string& path, QFFInfo& info) {
  MonName name("JPGInfo");
  Monitored([&] {
    ExternMsgStart();
    int32_t width = 0, height = 0, components = 0;
    if (info_JPEG_file(NativePath(path).c_str(), &width, &height, &components) != 0)
      Raise(kErrImgOpen);
    QFFInfoVideo& v = info.video;
    v.width = width;
    v.height = height;
    v.bytesPerPixel = components;
    info.fileSize = InfoFileSize(CodecFileSize(path));
    v.bitsPerPixel = components * 8;
    v.frames = 1;
    v.codecName = "ISO/IEC IS 10918-1, ITU-T T.81";
    v.present = width > 0;
    v.decodable = v.present && ImgFits(width, height, components);
    ExternWarningPass();
  });
}

void JPGLoad(const std::string& path, Qimg& img) {
  MonName name("JPGLoad");
  Monitored([&] {
    QFFInfo info;
    ClearFFInfo(info);
    JPGInfo(path, info);
    const QFFInfoVideo& v = info.video;
    ImgFitCheck(v.width, v.height, v.bytesPerPixel);
    ImgAlloc(img, v.width, v.height, v.bitsPerPixel);
    int32_t width = 0, height = 0, components = 0;
    if (read_JPEG_file(NativePath(path).c_str(), img.data, img.size, &width, &height,
                       &components) != 0)
      Raise(kErrImgOpen);
    ImgSetSize(img, width, height, components * 8);
    if (components == 1) PalGrey(img.palette);
    ExternWarningPass();
  });
}

}  // namespace kiv
