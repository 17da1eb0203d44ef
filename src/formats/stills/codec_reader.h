// Shared by the readers that leave decoding to the image codec library
// (JPEG, PNG, TIFF): the recording of the libraries' messages, the size
// checks made before allocating (also used by the run-length BMP and SGI
// readers) and the turning upright of a stored orientation.
//
// No exception may cross a C library's frames, so the libraries' callbacks
// only record their text in the load's ExternMessages; the reader turns it
// into error 1 or warning 1 once the library call has returned.
#pragma once

#include <cstdint>
#include <string>

#include "image/qimg.h"
#include "platform/image_codec.h"
#include "runtime/monitor.h"

namespace kiv {

// After a library call: a recorded error raises error 1 with its text;
// otherwise failCode (when not 0) is raised.
void ExternErrorPass(ExternMessages& messages, int32_t failCode);
// After a failed library call: raises code with "what: library text" as
// detail (just what when the library said nothing).
[[noreturn]] void ExternErrorRaise(ExternMessages& messages, int32_t code,
                                   const std::string& what);
// At the end of a load: a recorded warning becomes warning 1. Done last,
// because entering any monitor frame clears the pending warning.
void ExternWarningPass(ExternMessages& messages);

// Raises 6001 when a width x height picture of bytesPerPixel cannot be held
// in one tracked block (sizes beyond 32 bits included).
void ImgFitCheck(int64_t width, int64_t height, int64_t bytesPerPixel);
// True when ImgFitCheck would pass.
bool ImgFits(int64_t width, int64_t height, int64_t bytesPerPixel);
// Raises 6003 when a file of fileSize bytes cannot decode to rawBytes even
// at the compression's best ratio: the header lies, or the file is cut.
// unit names what rawBytes counts in the message.
void ImgDataCheck(int64_t rawBytes, int64_t fileSize, int64_t maxRatio,
                  const char* unit = "bytes");

// Turns a picture stored in one of the eight orientations of TIFF and EXIF
// (1 top-left ... 8 left-bottom) upright; other values leave it as it is.
// 5 to 8 swap width and height.
void ImgOrient(Qimg& img, int32_t orientation);
// True for the orientations that swap width and height.
constexpr bool OrientationTransposes(int32_t orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Size of the file, opened as a tracked File.
int64_t CodecFileSize(const std::string& path);
// False when the name is something other than a regular file (a pipe or a
// device could block a library's open); true when it does not exist, so
// that the library reports that itself.
bool CodecMayOpen(const std::string& nativePath);
// The file size as QFFInfo holds it.
int32_t InfoFileSize(int64_t size);

}  // namespace kiv
