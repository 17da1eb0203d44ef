/*
 * Writes a packed RGB picture to a PNG file through libpng. PngWriteRgb owns the file and the
 * libpng structures, while WriteRows makes the calls that may fail. On an error OnPngError stores
 * the text in PngMessage and jumps back into WriteRows, which returns false so that PngWriteRgb
 * can clean up.
 */
#include "png_write.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace kivtool {
namespace {

// libpng reports errors through this callback and leaves through longjmp:
// nothing here may throw.
struct PngMessage {
  char text[256];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(m->text, sizeof m->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Returns false with the message left in m.
bool WriteRows(png_structp png, png_infop info, std::FILE* file, int32_t width, int32_t height,
               const uint8_t* rgb) {
  // The jump lands here, so this must be set before the first write call. The function holds no
  // objects with destructors that a jump would skip.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  png_write_end(png, info);
  return true;
}

}  // namespace

bool PngWriteRgb(const std::string& path, int32_t width, int32_t height, const uint8_t* rgb,
                 std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot create " + path;
    return false;
  }
  // This text stands if a libpng structure cannot be created and OnPngError was not called.
  PngMessage message{"out of memory"};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info && WriteRows(png, info, file, width, height, rgb);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show only now. An earlier libpng message is
  // kept.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    std::snprintf(message.text, sizeof message.text, "cannot write %s", path.c_str());
  }
  if (!ok) {
    std::remove(path.c_str());
    error = path + ": " + message.text;
  }
  return ok;
}

}  // namespace kivtool
