// The image codec library: JPEG decoding over libjpeg-turbo, and TIFF
// handles whose libtiff messages reach the load that opened them. PNG and
// TIFF are read through libpng and libtiff under their public names.
//
// Nothing here throws: libjpeg errors leave through longjmp inside this
// component and come back as a non-zero result.
#pragma once

#include <cstddef>
#include <cstdint>

struct tiff;

namespace kiv {

// What the C libraries said during one load: the first error and the first
// warning count (later ones mostly follow from them). Fixed buffers, so that
// recording never allocates and a library callback cannot throw. Each load
// has its own, reached through the libraries' user pointers, so loads on two
// threads keep their own messages.
struct ExternMessages {
  char error[1024] = {};
  char warning[1024] = {};
  bool hasError = false;
  bool hasWarning = false;

  void recordError(const char* text) noexcept;
  void recordWarning(const char* text) noexcept;
};

// What the JPEG functions end with.
enum : int32_t {
  kJpegOk = 0,
  kJpegFailed = 1,     // no file, no header, or a fatal error (the error callback has it)
  kJpegCut = 2,        // the data ends before the picture does
  kJpegCorrupt = 3,    // data that does not decode
  kJpegNoMemory = 4,   // the decoder would need more than the memory limit
  kJpegPrecision = 5,  // samples of other than 8 bits (header: the size and the precision)
};

struct JpegHeader {
  int32_t width;  // as stored
  int32_t height;
  int32_t components;   // 1 (grey) or 3 (colour, CMYK and YCCK included)
  int32_t orientation;  // Exif orientation 1 .. 8; 1 without Exif
  bool progressive;
  bool arithmetic;
  int64_t blocks;     // 8 x 8 blocks of all components
  int32_t precision;  // bits per sample
  // Three components libjpeg takes for Y'CbCr (JFIF, an Adobe marker of
  // transform 1, or its guess from the component ids); false for RGB
  // (Adobe transform 0), grey, CMYK and YCCK.
  bool ycbcr;
  int32_t sampling[3][2];  // horizontal and vertical factors of the first three components
};

// Whether the picture decodes straight into 4:2:0 planes as stored:
// 8-bit Y'CbCr, luma sampled 2 x 2 and both chroma components 1 x 1, even
// sides.
bool JpegPlanar(const JpegHeader& header);

// Where a decoding stopped: the output row and the input scan.
struct JpegStop {
  int32_t row;
  int32_t scan;
};

// Describes a JPEG file without decoding it. libjpeg's fatal message goes
// to messages' error, its warnings (those that leave the pixels right) to
// its warning.
int32_t info_JPEG_file(const char* path, JpegHeader* header, ExternMessages& messages);

// Decodes a JPEG file into pixels as stored: rows top to bottom, no row
// padding, components bytes per pixel (1 grey; 3 blue, green, red). Fails
// without writing past the buffer when the picture needs more than
// capacity bytes. memoryLimit (> 0) caps libjpeg's own memory.
// denominator 2, 4 or 8 decodes at that fraction of the stored size (the
// scaled inverse DCT: far less work than decoding whole and shrinking), of
// JpegScaledSide of each side; 1 decodes the picture as stored.
int32_t read_JPEG_file(const char* path, uint8_t* pixels, int64_t capacity, int64_t memoryLimit,
                       JpegHeader* header, JpegStop* stop, ExternMessages& messages,
                       int32_t denominator = 1);

// Decodes a picture JpegPlanar calls planar into its Y'CbCr 4:2:0 planes
// at full range, as stored: width x height luma bytes, then Cb, then Cr,
// each (width / 2) x (height / 2), no padding. The results, limits and
// stop are those of read_JPEG_file; a file that is not planar (as its
// header tells when decoding starts) fails with kJpegFailed, writing
// nothing. header comes in with the size the planes are laid out for (a
// file of another size by now fails too) and goes out as read.
int32_t read_JPEG_planes(const char* path, uint8_t* planes, int64_t capacity, int64_t memoryLimit,
                         JpegHeader* header, JpegStop* stop, ExternMessages& messages);

// A side decoded at 1 / denominator, rounded up as libjpeg does.
constexpr int32_t JpegScaledSide(int32_t side, int32_t denominator) {
  return static_cast<int32_t>((int64_t{side} + denominator - 1) / denominator);
}

// The Orientation (0112 hex) of IFD0 of an Exif block's TIFF structure
// (the bytes after "Exif" and two zeros), either byte order; 1 when it is
// missing or out of range. Every read is bounds-checked.
int32_t ExifOrientation(const uint8_t* tiff, size_t size);

// CMYK to blue, green, red: the ink-free fraction of each channel times
// that of black. Adobe applications write CMYK inverted (0 = full ink), and
// libjpeg's YCCK conversion yields the same form.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t count, bool inverted);

// TIFFOpen(path, "r") whose errors and warnings, from the open on, are
// recorded in messages (which must outlive the handle); null when libtiff
// cannot open it. libtiff's process-wide handlers are silenced.
tiff* TiffOpenRecording(const char* path, ExternMessages& messages);

}  // namespace kiv
