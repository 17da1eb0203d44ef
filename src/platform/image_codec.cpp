#include "platform/image_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/yuv_convert.h"

// jpeglib.h needs FILE and size_t declared first, jerror.h jpeglib.h.
#include <jpeglib.h>
#include <tiffio.h>

#include <jerror.h>

namespace kiv {
namespace {

// libtiff formats its messages like printf; the record gets one text,
// "module: message" as libtiff itself would print it.
void FormatTiff(char (&text)[1024], const char* module, const char* format, va_list args) {
  int n = 0;
  if (module && *module) n = std::snprintf(text, sizeof text, "%s: ", module);
  if (n < 0 || n >= static_cast<int>(sizeof text)) n = 0;
  std::vsnprintf(text + n, sizeof text - n, format, args);
}

// Per-handle handlers: user data is the load's record. Returning 1 keeps
// the message from libtiff's process-wide handlers.
int TiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[1024];
  FormatTiff(text, module, format, args);
  static_cast<ExternMessages*>(user)->recordError(text);
  return 1;
}

int TiffWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[1024];
  FormatTiff(text, module, format, args);
  static_cast<ExternMessages*>(user)->recordWarning(text);
  return 1;
}

void Keep(char (&target)[1024], const char* text) {
  std::snprintf(target, sizeof target, "%s", text ? text : "");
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
  JSAMPLE* rawRows;  // one row of blocks of each plane, for a planar decode (malloc)
  bool planar;       // decode into 4:2:0 planes
  int32_t result;    // why the jump was taken
  JpegStop* stop;
  JpegHeader* header;
  ExternMessages* messages;
};

JpegJob& JobOf(j_common_ptr cinfo) {
  return *static_cast<JpegJob*>(cinfo->client_data);
}

void DeliverError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  JobOf(cinfo).messages->recordError(text);
}

void DeliverWarning(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  JobOf(cinfo).messages->recordWarning(text);
}

[[noreturn]] void JpegFail(j_common_ptr cinfo, int32_t result) {
  JpegJob& job = JobOf(cinfo);
  job.result = result;
  DeliverError(cinfo);
  if (job.stop && cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    job.stop->row = static_cast<int32_t>(d->output_scanline);
    job.stop->scan = d->input_scan_number;
  }
  std::longjmp(job.jump, 1);
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  int code = cinfo->err->msg_code;
  if (code == JERR_BAD_PRECISION) {
    // The frame header has been read: the picture can still be described.
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegHeader& h = *JobOf(cinfo).header;
    h.width = static_cast<int32_t>(d->image_width);
    h.height = static_cast<int32_t>(d->image_height);
    h.components = d->num_components == 1 ? 1 : 3;
    h.precision = d->data_precision;
    JpegFail(cinfo, kJpegPrecision);
  }
  bool memory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
  JpegFail(cinfo, memory ? kJpegNoMemory : kJpegFailed);
}

// Data that ends early or does not decode leaves grey or smeared rows:
// such warnings end the decoding. Extraneous bytes before a marker count
// too: the scan's data did not decode to its end. The others (an odd
// progression, a bad ICC marker) leave the pixels right and go to the
// warning callback; trace messages are dropped.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings += 1;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
      JpegFail(cinfo, kJpegCut);
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
      JpegFail(cinfo, kJpegCorrupt);
    default:
      DeliverWarning(cinfo);
  }
}

void JpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (!cinfo->is_decompressor || d->input_scan_number <= kMaxJpegScans) return;
  JobOf(cinfo).messages->recordError("more than 1000 scans");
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

constexpr uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};

// The orientation of the first Exif segment; 1 without one.
int32_t JpegOrientation(const jpeg_decompress_struct& c) {
  for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kExifId &&
        std::memcmp(m->data, kExifId, sizeof kExifId) == 0)
      return ExifOrientation(m->data + sizeof kExifId, m->data_length - sizeof kExifId);
  return 1;
}

void JpegDescribe(const jpeg_decompress_struct& c, int32_t components, JpegHeader& header) {
  header.width = static_cast<int32_t>(c.image_width);
  header.height = static_cast<int32_t>(c.image_height);
  header.components = components;
  header.orientation = JpegOrientation(c);
  header.progressive = c.progressive_mode != 0;
  header.arithmetic = c.arith_code != 0;
  header.blocks = 0;
  header.precision = c.data_precision;
  header.ycbcr = c.num_components == 3 && c.jpeg_color_space == JCS_YCbCr;
  for (int i = 0; i < 3; ++i) {
    header.sampling[i][0] = i < c.num_components ? c.comp_info[i].h_samp_factor : 0;
    header.sampling[i][1] = i < c.num_components ? c.comp_info[i].v_samp_factor : 0;
  }
  for (int i = 0; i < c.num_components; ++i)
    header.blocks +=
        static_cast<int64_t>(c.comp_info[i].width_in_blocks) * c.comp_info[i].height_in_blocks;
}

[[noreturn]] void JpegOutOfMemory(jpeg_decompress_struct& c) {
  c.err->msg_code = JERR_OUT_OF_MEMORY;
  JpegFail(reinterpret_cast<j_common_ptr>(&c), kJpegNoMemory);
}

void JpegReadRows(JpegJob& job, uint8_t* pixels, int32_t components) {
  jpeg_decompress_struct& c = job.cinfo;
  size_t stride = static_cast<size_t>(c.output_width) * components;
  bool cmyk = c.out_color_space == JCS_CMYK;
  if (cmyk) {
    job.cmykRow = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(c.output_width) * 4));
    if (!job.cmykRow) JpegOutOfMemory(c);
  }
  while (c.output_scanline < c.output_height) {
    uint8_t* target = pixels + stride * c.output_scanline;
    JSAMPROW row = cmyk ? job.cmykRow : target;
    // The stdio source never suspends; zero rows would loop forever.
    if (jpeg_read_scanlines(&c, &row, 1) != 1) std::longjmp(job.jump, 1);
    if (cmyk) CmykToBgr(job.cmykRow, target, c.output_width, c.saw_Adobe_marker);
  }
}

// Whole rows of blocks (16 luma rows, 8 of each chroma plane) into a
// scratch row and from there, cut to the picture, into the packed planes:
// libjpeg writes whole blocks, past the picture's right and bottom edges.
// The copy's bounds are the decoder's own sampling, checked to be 4:2:0.
void JpegReadPlanes(JpegJob& job, uint8_t* planes) {
  jpeg_decompress_struct& c = job.cinfo;
  const size_t width = c.output_width, height = c.output_height;
  const bool halved = c.max_h_samp_factor == 2 && c.max_v_samp_factor == 2 &&
                      c.comp_info[0].h_samp_factor == 2 && c.comp_info[0].v_samp_factor == 2;
  for (int p = 1; p < 3; ++p)
    if (!halved || c.comp_info[p].h_samp_factor != 1 || c.comp_info[p].v_samp_factor != 1 ||
        c.comp_info[p].downsampled_width != width / 2)
      std::longjmp(job.jump, 1);
  size_t stride[3];
  int rows[3];
  for (int p = 0; p < 3; ++p) {
    stride[p] = size_t(c.comp_info[p].width_in_blocks) * DCTSIZE;
    rows[p] = c.comp_info[p].v_samp_factor * DCTSIZE;
  }
  job.rawRows = static_cast<JSAMPLE*>(std::malloc(stride[0] * 16 + (stride[1] + stride[2]) * 8));
  if (!job.rawRows) JpegOutOfMemory(c);
  JSAMPROW pointers[32];
  JSAMPARRAY arrays[3] = {pointers, pointers + 16, pointers + 24};
  JSAMPLE* at = job.rawRows;
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < rows[p]; ++r, at += stride[p]) arrays[p][r] = at;
  const YuvTarget target = PlanarTargetOf(planes, int(width), int(height), true);
  const size_t planeHeight[3] = {height, height / 2, height / 2};
  while (c.output_scanline < c.output_height) {
    const size_t top = c.output_scanline;
    // The stdio source never suspends; zero rows would loop forever.
    if (jpeg_read_raw_data(&c, arrays, 16) != 16) std::longjmp(job.jump, 1);
    for (int p = 0; p < 3; ++p) {
      const size_t first = top * size_t(rows[p]) / 16;
      for (size_t r = 0; r < size_t(rows[p]) && first + r < planeHeight[p]; ++r)
        std::memcpy(target.plane[p] + (first + r) * size_t(target.stride[p]), arrays[p][r],
                    size_t(target.stride[p]));
    }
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
  std::free(job.rawRows);
  job.file = nullptr;
  job.cmykRow = nullptr;
  job.rawRows = nullptr;
}

// Reads the header of path and, with pixels, the whole picture. Every
// libjpeg error lands at the setjmp below; this frame holds no C++ objects.
int32_t JpegRun(JpegJob& job, const char* path, uint8_t* pixels, int64_t capacity,
                int64_t memoryLimit, JpegHeader* header, int32_t denominator) {
  job.file = OpenRegular(path);
  if (!job.file) return kJpegFailed;
  job.cinfo.err = jpeg_std_error(&job.error);
  job.error.error_exit = JpegErrorExit;
  job.error.emit_message = JpegEmitMessage;
  job.cinfo.client_data = &job;
  job.header = header;
  job.result = kJpegFailed;
  if (setjmp(job.jump)) {
    JpegRelease(job);
    return job.result;
  }
  jpeg_create_decompress(&job.cinfo);
  // Progressive and multi-scan files keep every coefficient in memory; past
  // the limit libjpeg stops instead of allocating.
  if (memoryLimit > 0) job.cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  job.progress.progress_monitor = JpegProgress;
  job.cinfo.progress = &job.progress;
  jpeg_stdio_src(&job.cinfo, job.file);
  jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&job.cinfo, TRUE);
  int32_t count = JpegChooseOutput(job.cinfo);
  JpegDescribe(job.cinfo, count, *header);
  if (pixels && job.planar) {
    if (!JpegPlanar(*header) ||
        static_cast<int64_t>(PlanarBytes(header->width, header->height)) > capacity) {
      JpegRelease(job);
      return kJpegFailed;
    }
    job.cinfo.raw_data_out = TRUE;
    job.cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&job.cinfo);
    JpegReadPlanes(job, pixels);
    jpeg_finish_decompress(&job.cinfo);
  } else if (pixels) {
    if (denominator == 2 || denominator == 4 || denominator == 8) {
      job.cinfo.scale_num = 1;
      job.cinfo.scale_denom = static_cast<unsigned>(denominator);
    }
    jpeg_calc_output_dimensions(&job.cinfo);
    int64_t needed = static_cast<int64_t>(job.cinfo.output_width) * job.cinfo.output_height * count;
    if (needed > capacity) {
      JpegRelease(job);
      return kJpegFailed;
    }
    jpeg_start_decompress(&job.cinfo);
    JpegReadRows(job, pixels, count);
    jpeg_finish_decompress(&job.cinfo);
  }
  JpegRelease(job);
  return kJpegOk;
}

// Bounds-checked reads of an Exif block's TIFF structure in its byte order;
// a read past the end gives 0 and marks the reader spent.
class ExifBytes {
 public:
  ExifBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  void SetLittle(bool little) { little_ = little; }
  uint32_t U16(size_t at) { return Get(at, 2); }
  uint32_t U32(size_t at) { return Get(at, 4); }

 private:
  uint32_t Get(size_t at, size_t n) {
    if (at > size_ || n > size_ - at) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint32_t>(data_[at + i]) << (8 * (little_ ? i : n - 1 - i));
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  bool little_ = true;
  bool ok_ = true;
};

}  // namespace

int32_t ExifOrientation(const uint8_t* tiff, size_t size) {
  constexpr uint32_t kOrientationTag = 0x0112, kShort = 3;
  ExifBytes b(tiff, size);
  uint32_t order = b.U16(0);
  if (order != 0x4949 && order != 0x4D4D) return 1;
  b.SetLittle(order == 0x4949);
  if (b.U16(2) != 42) return 1;
  uint32_t ifd = b.U32(4);
  uint32_t entries = b.U16(ifd);
  for (uint32_t i = 0; i < entries && b.ok(); ++i) {
    size_t entry = ifd + 2 + size_t{12} * i;
    if (b.U16(entry) != kOrientationTag) continue;
    uint32_t value = b.U16(entry + 8);
    bool valid =
        b.ok() && b.U16(entry + 2) == kShort && b.U32(entry + 4) == 1 && value >= 1 && value <= 8;
    return valid ? static_cast<int32_t>(value) : 1;
  }
  return 1;
}

int32_t info_JPEG_file(const char* path, JpegHeader* header, ExternMessages& messages) {
  JpegJob job{};
  job.messages = &messages;
  return JpegRun(job, path, nullptr, 0, 0, header, 1);
}

int32_t read_JPEG_file(const char* path, uint8_t* pixels, int64_t capacity, int64_t memoryLimit,
                       JpegHeader* header, JpegStop* stop, ExternMessages& messages,
                       int32_t denominator) {
  if (!pixels) return kJpegFailed;
  JpegJob job{};
  job.stop = stop;
  job.messages = &messages;
  return JpegRun(job, path, pixels, capacity, memoryLimit, header, denominator);
}

bool JpegPlanar(const JpegHeader& h) {
  return h.components == 3 && h.ycbcr && h.precision == 8 && h.sampling[0][0] == 2 &&
         h.sampling[0][1] == 2 && h.sampling[1][0] == 1 && h.sampling[1][1] == 1 &&
         h.sampling[2][0] == 1 && h.sampling[2][1] == 1 && h.width > 0 && h.height > 0 &&
         h.width % 2 == 0 && h.height % 2 == 0;
}

int32_t read_JPEG_planes(const char* path, uint8_t* planes, int64_t capacity, int64_t memoryLimit,
                         JpegHeader* header, JpegStop* stop, ExternMessages& messages) {
  if (!planes) return kJpegFailed;
  JpegJob job{};
  job.stop = stop;
  job.messages = &messages;
  job.planar = true;
  // The planes are laid out for the size read before; a file that changed
  // since is refused.
  const int32_t width = header->width, height = header->height;
  const int32_t result = JpegRun(job, path, planes, capacity, memoryLimit, header, 1);
  return result == kJpegOk && (header->width != width || header->height != height) ? kJpegFailed
                                                                                     : result;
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

void ExternMessages::recordError(const char* text) noexcept {
  if (hasError) return;
  Keep(error, text);
  hasError = true;
}

void ExternMessages::recordWarning(const char* text) noexcept {
  if (hasWarning) return;
  Keep(warning, text);
  hasWarning = true;
}

TIFF* TiffOpenRecording(const char* path, ExternMessages& messages) {
  // libtiff's process-wide handlers print to stderr; everything a handle
  // says goes to its own record instead. Set once: libtiff reads them
  // unlocked.
  static std::once_flag silenced;
  std::call_once(silenced, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &messages);
  return TIFFOpenExt(path, "r", options.get());
}

}  // namespace kiv
