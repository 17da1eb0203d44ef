// What the raw still-picture readers share: the picture file read whole
// (each reader's core works on those bytes, so a file and a block of memory
// decode alike), a checked cursor over them that fails as a short file read
// does, the geometry of the open picture, and the unpacking of packed
// samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "formats/ff_info.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/byte_reader.h"

namespace kiv {

// A picture file's bytes (all of them, or its head for a description),
// its size and the name its messages show.
struct StillBytes {
  std::span<const uint8_t> bytes;
  int64_t size = 0;   // of the whole file
  std::string shown;  // empty for bytes that come from memory
  // The whole of a picture held in memory.
  static StillBytes Of(std::span<const uint8_t> bytes) {
    return StillBytes{bytes, static_cast<int64_t>(bytes.size()), {}};
  }
  bool whole() const { return static_cast<int64_t>(bytes.size()) == size; }
  int32_t fileSize() const { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }
};

// The headers of every raw format lie in this many first bytes (a PNM
// header with longer comments is read from the whole file).
constexpr int64_t kStillHeadBytes = 64 * 1024;

// Reads at most limit first bytes of the file at path into data; the
// result views data.
StillBytes ReadStillFile(const std::string& path, Buffer<uint8_t>& data, int64_t limit = INT64_MAX);

// Runs a reader's core on the file at path: decode on the whole file,
// describe on its first kStillHeadBytes (or limit) bytes.
void LoadStill(const std::string& path, Qimg& img, void (*decode)(const StillBytes&, Qimg&),
               int64_t limit = INT64_MAX);
void DescribeStill(const std::string& path, QFFInfo& info,
                   void (*describe)(const StillBytes&, QFFInfo&), int64_t limit = kStillHeadBytes);

// A cursor over a picture's bytes whose reads past the end raise 5003
// "<name>: unexpected end of file", as the file read they stand for did.
class StillReader {
 public:
  explicit StillReader(const StillBytes& source)
      : r_(source.bytes, kErrFileRead), shown_(source.shown) {}
  template <class T>
  T le() {
    need(sizeof(T));
    return r_.le<T>();
  }
  template <class T>
  T be() {
    need(sizeof(T));
    return r_.be<T>();
  }
  uint8_t u8() {
    need(1);
    return r_.u8();
  }
  std::span<const uint8_t> take(int64_t n) {
    need(n);
    return r_.take(static_cast<size_t>(n));
  }
  void skip(int64_t n) {
    need(n);
    r_.skip(static_cast<size_t>(n));
  }
  // Moves to offset; one past the end fails as the read there would.
  void seek(int64_t offset) {
    if (offset < 0 || offset > static_cast<int64_t>(r_.size())) end();
    r_.seek(static_cast<size_t>(offset));
  }
  int64_t left() const { return static_cast<int64_t>(r_.left()); }
  int64_t pos() const { return static_cast<int64_t>(r_.pos()); }

 private:
  void need(int64_t n) {
    if (n < 0 || n > left()) end();
  }
  [[noreturn]] void end() const;

  ByteReader r_;
  std::string shown_;
};

// The geometry of an open BMP, TGA or PCX picture and its file's offsets.
struct QImgFile {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bytesPerPixel = 0;  // of the stored pixels
  int32_t bitsPerPixel = 0;   // depth the image is loaded at
  int32_t fileSize = 0;
  int32_t paletteOffset = 0;
  int32_t paletteSize = 0;
  int32_t dataOffset = 0;
  int32_t paletteEntrySize = 0;  // TGA
  int32_t paletteFirst = 0;      // TGA
  int32_t rowBytes = 0;          // width * bytesPerPixel
  int32_t imageBytes = 0;        // rowBytes * height
  bool rle = false;
  bool decodable = false;
  bool bottomUp = false;
};

// width, height, bits per pixel and the byte counts derived from them.
void ImgFileSetGeometry(QImgFile& state, int32_t width, int32_t height, int32_t bitsPerPixel);

// Copies height rows of rowBytes bytes from dataOffset into destination,
// skipping rowGap bytes after each row; bottom-up files are turned so the
// result is top-down.
void CopyRows(const QImgFile& state, const StillBytes& source, uint8_t* destination,
              int32_t rowGap);

// The bytes from dataOffset to the end: the compressed pixels. Raises 6003
// when the offset leaves nothing to decode.
std::span<const uint8_t> CompressedData(const QImgFile& state, const StillBytes& source);

// The information every reader of this state reports: file size, geometry,
// one frame, the run-length codec name when rle, and decodable. The reader
// sets video.present itself.
void ImgFileInfo_(const QImgFile& state, QFFInfo& info);

// Sample index of bits bits (1, 2 or 4) of a packed row, most significant
// first.
inline uint8_t PackedSample(const uint8_t* row, int64_t index, int bits) {
  const int perByte = 8 / bits;
  const int shift = 8 - bits * (1 + static_cast<int>(index % perByte));
  return static_cast<uint8_t>((row[index / perByte] >> shift) & ((1 << bits) - 1));
}

}  // namespace kiv
