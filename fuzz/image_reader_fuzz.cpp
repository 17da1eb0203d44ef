// One still-image reader through ImgLoad and its information routine.
// Built once per format with FUZZ_FORMAT (a format id) and FUZZ_EXTENSION.
// The raw formats' decoders are also fed the input from memory.
#include "formats/bay/bay_reader.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/image_load.h"
#include "formats/pcx/pcx_reader.h"
#include "formats/pnm/pnm_reader.h"
#include "formats/sgi/sgi_reader.h"
#include "formats/sun/sun_reader.h"
#include "formats/tga/tga_reader.h"
#include "fuzz_support.h"
#include "image/convert.h"

using namespace kiv;

namespace {

struct MemoryReader {
  int32_t id;
  void (*decode)(const StillBytes&, Qimg&);
  void (*describe)(const StillBytes&, QFFInfo&);
};

constexpr MemoryReader kMemoryReaders[] = {
    {kFmtBMP, DIBDecode_, DIBDescribe_}, {kFmtPCX, PCXDecode_, PCXDescribe_},
    {kFmtTGA, TGADecode_, TGADescribe_}, {kFmtSUN, SUNDecode_, SUNDescribe_},
    {kFmtSGI, SGIDecode_, SGIDescribe_}, {kFmtPNM, PNMDecode_, PNMDescribe_},
    {kFmtBAY, BAYDecode_, BAYDescribe_},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile(data, size, FUZZ_EXTENSION);
  QFFInfo info;
  fuzz::Run([&] { FFInfo(path, FUZZ_FORMAT, info); });
  fuzz::Held before = fuzz::HeldNow();
  Qimg img{};
  if (fuzz::Try([&] { ImgLoad(path, img, FUZZ_FORMAT); }) == 0) fuzz::ExpectImage(img);
  // JPEG decodes scaled when a small size is wanted.
  if (FUZZ_FORMAT == kFmtJPEG && fuzz::Try([&] { ImgLoad(path, img, FUZZ_FORMAT, {1, 1}); }) == 0)
    fuzz::ExpectImage(img);
  // And as planes when a movie of its size asks for them; the planes also
  // go through the range tables and back to blue, green, red.
  if (FUZZ_FORMAT == kFmtJPEG &&
      fuzz::Try([&] {
        ImgLoad(path, img, FUZZ_FORMAT, {info.video.width, info.video.height, true});
      }) == 0) {
    if (img.bitsPerPixel == 12 && !info.video.planar)
      fuzz::Finding("planes from a file not described as planar");
    if (img.bitsPerPixel == 12) {
      Qimg wide{};
      fuzz::Run([&] { ImgPlanarRange(img, true); });
      if (fuzz::Try([&] { ImgConvBpp(img, wide, 24); }) == 0) fuzz::ExpectImage(wide);
    }
    fuzz::ExpectImage(img, true);
  }
  for (const MemoryReader& reader : kMemoryReaders) {
    if (reader.id != FUZZ_FORMAT) continue;
    const StillBytes bytes = StillBytes::Of({data, size});
    QFFInfo described;
    fuzz::Run([&] { reader.describe(bytes, described); });
    Qimg decoded{};
    if (fuzz::Try([&] { reader.decode(bytes, decoded); }) == 0) fuzz::ExpectImage(decoded);
  }
  fuzz::ExpectReleased(before);
  return 0;
}
