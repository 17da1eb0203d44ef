/*
 * Keeps the first error and first warning a picture codec reports while it runs, and holds the
 * size checks readers make before allocating. A reader calls ExternMsgStart first, which clears
 * both flags and installs the recorders; the codec then runs, and the pass functions hand on what
 * was recorded. The record is one process-wide object, so decodings have to take turns.
 */
#include "formats/readers/codec_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/image_codec.h"
#include "runtime/files.h"
#include "runtime/memory.h"

namespace kiv {
namespace {

// Fixed buffers: recording must not allocate, so it cannot throw.
struct ExternMessages {
  char error[1024];
  char warning[1024];
  bool hasError;
  bool hasWarning;
};

ExternMessages& Messages() {
  static ExternMessages messages{};
  return messages;
}

// Longer text is cut to 1023 characters plus the terminator, and null is stored as an empty
// string.
void Keep(char (&target)[1024], const char* text) {
  std::snprintf(target, sizeof target, "%s", text ? text : "");
}

}  // namespace

void ExternMsgStart() {
  ExternMessages& m = Messages();
  m.hasError = m.hasWarning = false;
  ExternErrorSet(ExternErrorRecord);
  ExternWarningSet(ExternWarningRecord);
}

void ExternErrorRecord(const char* text) noexcept {
  ExternMessages& m = Messages();
  if (m.hasError) return;
  Keep(m.error, text);
  m.hasError = true;
}

void ExternWarningRecord(const char* text) noexcept {
  ExternMessages& m = Messages();
  if (m.hasWarning) return;
  Keep(m.warning, text);
  m.hasWarning = true;
}

void ExternErrorPass(int32_t failCode) {
  ExternMessages& m = Messages();
  if (m.hasError) {
    // Cleared before Raise leaves, or the next pass would report the same error again. A recorded
    // text also wins over failCode.
    m.hasError = false;
    ErrExternal(m.error);
    Raise(kErrExternal);
  }
  if (failCode != 0) Raise(failCode);
}

void ExternWarningPass() {
  ExternMessages& m = Messages();
  if (!m.hasWarning) return;
  m.hasWarning = false;
  WrnExternal(m.warning);
}

bool ImgFits(int64_t width, int64_t height, int64_t bytesPerPixel) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return false;
  // Dividing first keeps the pixel count within int32: at height 32768 the widest accepted is
  // 65535, as 65536 would make 2^31.
  if (width > INT32_MAX / height) return false;
  return MemPaddedSize(width * height * bytesPerPixel) > 0;
}

void ImgFitCheck(int64_t width, int64_t height, int64_t bytesPerPixel) {
  if (!ImgFits(width, height, bytesPerPixel)) Raise(kErrImgNotSupported);
}

void ImgDataCheck(int64_t rawBytes, int64_t fileSize, int64_t maxRatio) {
  if (rawBytes > fileSize * maxRatio) Raise(kErrImgDecompress);
}

int64_t CodecFileSize(const std::string& path) {
  int32_t id = 0;
  FOpen(id, path, kModeRead);
  int64_t size = FSize64(id);
  FClose(id);
  return size;
}

bool CodecMayOpen(const std::string& nativePath) {
  struct stat st {};
  // A path that stat cannot read passes; an existing directory, pipe or device is turned away.
  return ::stat(nativePath.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

int32_t InfoFileSize(int64_t size) {
  return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
}

}  // namespace kiv
