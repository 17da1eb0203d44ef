#include "formats/png/png_reader.h"

#include <png.h>

#include <cstring>
#include <string>
#include <memory>
#include <new>

#include "formats/stills/codec_reader.h"
#include "formats/png/png_rows.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

static_assert(sizeof(png_color) == 3, "palette entries are read as byte triples");

// Deflate codes at best 258 bytes in 2 bits: no PNG inflates beyond this
// many times its file size.
constexpr int64_t kDeflateMaxRatio = 1032;

// libpng callbacks. They never throw: errors are recorded and leave through
// libpng's longjmp; a short read becomes a libpng error.
[[noreturn]] void PNGError_(png_structp png, png_const_charp message) noexcept {
  auto* state = static_cast<QPNGFile*>(png_get_error_ptr(png));
  state->messages.recordError(message);
  // The image data ran out before the last row, though the file goes on.
  if (message && std::strcmp(message, "Not enough image data") == 0)
    state->cutShort = true;
  png_longjmp(png, 1);
}

void PNGWarning_(png_structp png, png_const_charp message) noexcept {
  static_cast<QPNGFile*>(png_get_error_ptr(png))->messages.recordWarning(message);
}

void PNGReadData_(png_structp png, png_bytep buffer, size_t count) noexcept {
  auto* state = static_cast<QPNGFile*>(png_get_io_ptr(png));
  if (state->file.readSome(buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count)) {
    state->cutShort = true;
    png_error(png, "Read Error");
  }
}

// Runs one libpng call; false when it failed. libpng's longjmp lands here,
// so nothing between this frame and libpng may need destroying.
template <class Call>
bool PngCall(png_structp png, Call&& call) {
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

// After a failed call: a file that ends early is cut, any other failure
// (CRC, inflate, header values) is damage; libpng's text is the detail.
void PngCheck(QPNGFile& png, bool ok, const std::string& where = "PNG") {
  if (!ok) ExternErrorRaise(png.messages, png.cutShort ? kErrImgTruncated : kErrImgCorrupted, where);
}

void PNGReadHeader_(QPNGFile& png) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0, compression = 0, filter = 0;
  PngCheck(png, PngCall(png.png, [&] {
             png_get_IHDR(png.png, png.info, &width, &height, &depth, &type, &interlace,
                          &compression, &filter);
           }));
  png.width = width;
  png.height = height;
  png.bitDepth = depth;
  png.colourType = type;
  png.interlace = interlace;
  png.compression = compression;
  png.filter = filter;
  png.channels = png_get_channels(png.png, png.info);
}

// Bytes per pixel once grey+alpha and colour+alpha lose their alpha.
int32_t LoadedBytes(const QPNGFile& png) {
  return (png.colourType & PNG_COLOR_MASK_COLOR) && png.colourType != PNG_COLOR_TYPE_PALETTE ? 3
                                                                                             : 1;
}

void PNGSetPalette_(const QPNGFile& png, int32_t fileDepth, Qimg& img) {
  if (png.colourType == PNG_COLOR_TYPE_GRAY) {
    // Samples of 1, 2 or 4 bits keep their values; their entries span the
    // whole ramp (1 bit: 0 and 255), so the picture keeps its brightness.
    PalGrey(img.palette);
    int depth = fileDepth < 8 ? fileDepth : 8;
    png_color ramp[256];
    png_build_grayscale_palette(depth, ramp);
    PalImport(1, 3, 1 << depth, img.palette, &ramp[0].red);
  } else if (png.colourType == PNG_COLOR_TYPE_PALETTE) {
    // Indices past the file's table show black.
    std::memset(img.palette, 0, sizeof img.palette);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png.png, png.info, &colours, &count) && colours)
      PalImport(1, 3, count, img.palette, &colours[0].red);
  }
}

// libpng has read the chunks before the image data and the first IDAT
// chunk's length and type; the quick way starts there. When it declines,
// libpng goes on from where it stopped.
bool PNGDecodeQuick_(QPNGFile& png, int64_t rawBytes, Qimg& img) {
  PngLayout layout{png.width, png.height, png.bitDepth, png.colourType};
  if (!PngRowsTakes(layout, png.interlace != PNG_INTERLACE_NONE)) return false;
  // Its scratch holds the inflated rows beside the picture.
  if (rawBytes > PictureLimit()) return false;
  int64_t resume = png.file.pos(), start = resume - 8, size = png.file.size();
  // The rest of the file is read whole: not when it is far larger than the
  // image data could need (stored deflate blocks grow by 5 bytes in 64 KiB).
  if (start < 0 || size <= start || size - start > rawBytes + rawBytes / 8 + (int64_t{1} << 20))
    return false;
  size_t count = static_cast<size_t>(size - start);
  std::unique_ptr<uint8_t[]> chunks(new (std::nothrow) uint8_t[count]);
  if (!chunks) return false;
  png.file.seek(start);
  int64_t got = png.file.readSome(chunks.get(), static_cast<int64_t>(count));
  int32_t bytes = PngOutputBytes(layout);
  ImgAlloc(img, static_cast<int32_t>(png.width), static_cast<int32_t>(png.height), bytes * 8);
  if (got == static_cast<int64_t>(count) && PngRowsDecode(chunks.get(), count, layout, img.data)) {
    // As libpng describes the picture after its transformations.
    png.channels = bytes;
    png.bitDepth = 8;
    png.colourType &= ~PNG_COLOR_MASK_ALPHA;
    return true;
  }
  ImgFree(img);
  png.file.seek(resume);
  return false;
}

void PNGDecode_(QPNGFile& png, Qimg& img) {
  png_structp p = png.png;
  int32_t fileDepth = png.bitDepth;
  int64_t fileRow = (static_cast<int64_t>(png.width) * png.channels * png.bitDepth + 7) / 8;
  CheckPictureSize(png.width, png.height, LoadedBytes(png) * 8);
  ImgFitCheck(png.width, png.height, LoadedBytes(png));
  ImgDataCheck(png.height * (fileRow + 1), png.file.size(), kDeflateMaxRatio);
  if (PNGDecodeQuick_(png, png.height * (fileRow + 1), img)) {
    PNGSetPalette_(png, fileDepth, img);
    ImgSetSize(img, static_cast<int32_t>(png.width), static_cast<int32_t>(png.height),
               png.channels * 8);
    return;
  }
  int passes = 1;
  PngCheck(png, PngCall(p, [&] {
             png_set_scale_16(p);  // rounds to the nearest level, as Sample16To8
             png_set_strip_alpha(p);
             png_set_packing(p);
             png_set_bgr(p);
             passes = png_set_interlace_handling(p);
             png_read_update_info(p, png.info);
           }));
  PNGReadHeader_(png);
  ImgAlloc(img, static_cast<int32_t>(png.width), static_cast<int32_t>(png.height),
           png.channels * 8);
  size_t rowLength = png_get_rowbytes(p, png.info);
  // The rows are placed in the image block: any other row length would
  // overrun it.
  if (rowLength != static_cast<size_t>(png.width) * png.channels) Raise(kErrImgNotSupported);
  // Row by row, so that a failure can say where the data ends.
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < png.height; ++y) {
      png_bytep row = img.data + rowLength * y;
      if (PngCall(p, [&] { png_read_row(p, row, nullptr); })) continue;
      std::string where = (png.cutShort ? "PNG data ends at row " : "PNG: row ") +
                          std::to_string(y) + " of " + std::to_string(png.height);
      if (passes > 1)
        where += " in pass " + std::to_string(pass + 1) + " of " + std::to_string(passes);
      PngCheck(png, false, where);
    }
  PNGSetPalette_(png, fileDepth, img);
  ImgSetSize(img, static_cast<int32_t>(png.width), static_cast<int32_t>(png.height),
             png.channels * 8);
  PngCheck(png, PngCall(p, [&] { png_read_end(p, nullptr); }));
}

}  // namespace

QPNGFile::~QPNGFile() { close(); }

void QPNGFile::close() {
  if (png) png_destroy_read_struct(&png, &info, nullptr);
  file.close();
}

void PNGOpen_(QPNGFile& png, const std::string& path) {
  MonName name("PNGOpen_");
  Monitored([&] {
    png.file.open(path, kModeRead);
    png_byte signature[4];
    int64_t got = png.file.readSome(signature, sizeof signature);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
      Raise(kErrImgInvalid);
    png.file.seek(0);
    png.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png, PNGError_, PNGWarning_);
    if (!png.png) Raise(kErrImgCmpsInit);
    png.info = png_create_info_struct(png.png);
    if (!png.info) Raise(kErrImgCmpsInit);
    png_set_read_fn(png.png, &png, PNGReadData_);
    PngCheck(png, PngCall(png.png, [&] { png_read_info(png.png, png.info); }));
    PNGReadHeader_(png);
  });
}

void PNGInfo(const std::string& path, QFFInfo& info) {
  MonName name("PNGInfo");
  Monitored([&] {
    QPNGFile png;
    PNGOpen_(png, path);
    QFFInfoVideo& v = info.video;
    info.fileSize = InfoFileSize(png.file.size());
    v.width = static_cast<int32_t>(png.width);
    v.height = static_cast<int32_t>(png.height);
    v.bitsPerPixel = png.channels * png.bitDepth;
    v.bytesPerPixel = (v.bitsPerPixel + 7) / 8;
    v.frames = 1;
    v.codecName = "Deflate compression (modified LZ77)";
    v.present = v.width > 0;
    v.decodable = v.present && ImgFits(png.width, png.height, LoadedBytes(png));
    png.close();  // closing a file clears the pending warning
    ExternWarningPass(png.messages);
  });
}

void PNGLoad(const std::string& path, Qimg& img) {
  MonName name("PNGLoad");
  Monitored([&] {
    QPNGFile png;
    PNGOpen_(png, path);
    PNGDecode_(png, img);
    png.close();  // closing a file clears the pending warning
    ExternWarningPass(png.messages);
  });
}

}  // namespace kiv
