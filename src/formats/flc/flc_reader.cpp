/*
 * Turns the 128-byte FLIC header into a picture description and writes the same layout back.
 * FLCInfo reads the header from disk and hands it to FlcDescribe, which parses it, checks the type
 * and derives the rate; no frame data is read.
 */
#include "formats/flc/flc_reader.h"

#include "runtime/files.h"
#include "runtime/monitor.h"

namespace kiv {

FlicHeader ReadFlicHeader(ByteReader& r) {
  FlicHeader h;
  h.size = r.le<uint32_t>();
  h.type = r.le<uint16_t>();
  h.frames = r.le<uint16_t>();
  h.width = r.le<uint16_t>();
  h.height = r.le<uint16_t>();
  h.depth = r.le<uint16_t>();
  h.flags = r.le<uint16_t>();
  h.speed = r.le<uint32_t>();
  // The skips keep later fields at their offsets: 20 + 18 + 4 + 38 + 8 + 40 = 128 bytes.
  r.skip(18);
  h.aspectX = r.le<uint16_t>();
  h.aspectY = r.le<uint16_t>();
  r.skip(38);
  h.oframe1 = r.le<uint32_t>();
  h.oframe2 = r.le<uint32_t>();
  r.skip(40);
  return h;
}

// Must mirror ReadFlicHeader; FlcWriter::close rewrites the header in place, so its length cannot
// vary.
void WriteFlicHeader(ByteWriter& w, const FlicHeader& h) {
  w.le(h.size).le(h.type).le(h.frames).le(h.width).le(h.height).le(h.depth).le(h.flags);
  w.le(h.speed).zeros(18).le(h.aspectX).le(h.aspectY).zeros(38);
  w.le(h.oframe1).le(h.oframe2).zeros(40);
}

// The header's type, not the file's name, says which unit the delay has.
double FlicRate(const FlicHeader& h) {
  // A speed of 5 gives 14 fps in an FLI but 200 in an FLC.
  double unitsPerSecond = h.type == kFliType ? 70.0 : 1000.0;
  return h.speed == 0 ? 0.0 : unitsPerSecond / h.speed;
}

void FlcDescribe(std::span<const uint8_t> bytes, int32_t fileSize, QFFInfo& info) {
  ByteReader r(bytes, kErrImgInvalid, "FLIC header");
  FlicHeader h = ReadFlicHeader(r);
  // Checked before info is touched, so another type leaves it unchanged.
  if (h.type != kFliType && h.type != kFlcType) Raise(kErrImgInvalid);
  info.fileSize = fileSize;
  info.video.width = h.width;
  info.video.height = h.height;
  // Fixed, whatever depth the header states.
  info.video.bytesPerPixel = 1;
  info.video.bitsPerPixel = 8;
  info.video.frames = h.frames;
  info.video.fps = FlicRate(h);
  info.video.codecName = "RLE + pixel difference from previous frame";
  info.video.present = h.width > 0;
  info.video.decodable = h.width > 0;
}

void FLCInfo(const std::string& fileName, QFFInfo& info) {
  MonName name("FLCInfo");
  Monitored([&] {
    File file(fileName, kModeRead);
    int32_t fileSize = FSize(file.id());
    // A file shorter than the header fails as a read of the file.
    uint8_t header[kFlicHeaderBytes];
    file.read(header, sizeof header);
    FlcDescribe(header, fileSize, info);
  });
}

}  // namespace kiv
