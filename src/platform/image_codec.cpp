#include "platform/image_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <tiffio.h>

namespace kiv {
namespace {

// The callbacks stay registered with the library between calls.
struct CodecCallbacks {
  ExternMessageProc error;
  ExternMessageProc warning;
};

CodecCallbacks& Callbacks() {
  static CodecCallbacks callbacks{};
  return callbacks;
}

// libtiff formats its messages like printf; the receiver gets one text,
// "module: message" as libtiff itself would print it.
void DeliverTiff(ExternMessageProc proc, const char* module, const char* format,
                 va_list args) {
  if (!proc) return;
  char text[1024];
  int n = 0;
  if (module && *module) n = std::snprintf(text, sizeof text, "%s: ", module);
  if (n < 0 || n >= static_cast<int>(sizeof text)) n = 0;
  std::vsnprintf(text + n, sizeof text - n, format, args);
  proc(text);
}

void TiffError(const char* module, const char* format, va_list args) {
  DeliverTiff(Callbacks().error, module, format, args);
}

void TiffWarning(const char* module, const char* format, va_list args) {
  DeliverTiff(Callbacks().warning, module, format, args);
}

// A progressive file may hold any number of scans, each costing a pass over
// the whole picture; more than this many is treated as hostile.
constexpr int kMaxJpegScans = 1000;

// Everything one decoding holds, so that the longjmp landing can release it.
struct JpegJob {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  std::FILE* file;
  JSAMPLE* cmykRow;  // one CMYK row before conversion (malloc)
};

JpegJob& JobOf(j_common_ptr cinfo) {
  return *static_cast<JpegJob*>(cinfo->client_data);
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(JobOf(cinfo).jump, 1);
}

// Warnings (level -1) go to the warning callback; trace messages are dropped.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings += 1;
  ExternMessageProc proc = Callbacks().warning;
  if (!proc) return;
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  proc(text);
}

void JpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (cinfo->is_decompressor && d->input_scan_number > kMaxJpegScans)
    std::longjmp(JobOf(cinfo).jump, 1);
}

// Output colour space for the file's; returns the components delivered.
int32_t JpegChooseOutput(jpeg_decompress_struct& c) {
  switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
      c.out_color_space = JCS_GRAYSCALE;
      return 1;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg turns YCCK into CMYK; CMYK is converted here.
      c.out_color_space = JCS_CMYK;
      return 3;
    default:
      c.out_color_space = JCS_EXT_BGR;
      return 3;
  }
}

void JpegReadRows(JpegJob& job, uint8_t* pixels, int32_t components) {
  jpeg_decompress_struct& c = job.cinfo;
  size_t stride = static_cast<size_t>(c.output_width) * components;
  bool cmyk = c.out_color_space == JCS_CMYK;
  if (cmyk) {
    job.cmykRow = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(c.output_width) * 4));
    if (!job.cmykRow) std::longjmp(job.jump, 1);
  }
  while (c.output_scanline < c.output_height) {
    uint8_t* target = pixels + stride * c.output_scanline;
    JSAMPROW row = cmyk ? job.cmykRow : target;
    // The stdio source never suspends; zero rows would loop forever.
    if (jpeg_read_scanlines(&c, &row, 1) != 1) std::longjmp(job.jump, 1);
    if (cmyk) CmykToBgr(job.cmykRow, target, c.output_width, c.saw_Adobe_marker);
  }
}

// Only regular files: a pipe or device could block the open or the reads.
std::FILE* OpenRegular(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::FILE* f = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

void JpegRelease(JpegJob& job) {
  jpeg_destroy_decompress(&job.cinfo);
  if (job.file) std::fclose(job.file);
  std::free(job.cmykRow);
  job.file = nullptr;
  job.cmykRow = nullptr;
}

// Reads the header of path and, with pixels, the whole picture. Every
// libjpeg error lands at the setjmp below; this frame holds no C++ objects.
int32_t JpegRun(JpegJob& job, const char* path, uint8_t* pixels, int64_t capacity,
                int32_t* width, int32_t* height, int32_t* components) {
  job.file = OpenRegular(path);
  if (!job.file) return 1;
  job.cinfo.err = jpeg_std_error(&job.error);
  job.error.error_exit = JpegErrorExit;
  job.error.emit_message = JpegEmitMessage;
  job.cinfo.client_data = &job;
  if (setjmp(job.jump)) {
    JpegRelease(job);
    return 1;
  }
  jpeg_create_decompress(&job.cinfo);
  job.progress.progress_monitor = JpegProgress;
  job.cinfo.progress = &job.progress;
  jpeg_stdio_src(&job.cinfo, job.file);
  jpeg_read_header(&job.cinfo, TRUE);
  int32_t count = JpegChooseOutput(job.cinfo);
  *width = static_cast<int32_t>(job.cinfo.image_width);
  *height = static_cast<int32_t>(job.cinfo.image_height);
  *components = count;
  if (pixels) {
    int64_t needed = static_cast<int64_t>(job.cinfo.image_width) * job.cinfo.image_height * count;
    if (needed > capacity) {
      JpegRelease(job);
      return 1;
    }
    jpeg_start_decompress(&job.cinfo);
    JpegReadRows(job, pixels, count);
    jpeg_finish_decompress(&job.cinfo);
  }
  JpegRelease(job);
  return 0;
}

}  // namespace

int32_t info_JPEG_file(const char* path, int32_t* width, int32_t* height,
                       int32_t* components) {
  JpegJob job{};
  return JpegRun(job, path, nullptr, 0, width, height, components);
}

int32_t read_JPEG_file(const char* path, uint8_t* pixels, int64_t capacity,
                       int32_t* width, int32_t* height, int32_t* components) {
  if (!pixels) return 1;
  JpegJob job{};
  return JpegRun(job, path, pixels, capacity, width, height, components);
}

void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, size_t count, bool inverted) {
  for (size_t x = 0; x < count; ++x, cmyk += 4, bgr += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

void ExternErrorSet(ExternMessageProc proc) {
  Callbacks().error = proc;
  TIFFSetErrorHandler(proc ? TiffError : nullptr);
}

void ExternWarningSet(ExternMessageProc proc) {
  Callbacks().warning = proc;
  TIFFSetWarningHandler(proc ? TiffWarning : nullptr);
}

}  // namespace kiv
