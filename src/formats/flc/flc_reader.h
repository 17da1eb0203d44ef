// Autodesk FLIC files read for their description: the 128-byte file
// header, little-endian, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "formats/ff_info.h"
#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"

namespace kiv {

constexpr uint16_t kFliType = 0xAF11;
constexpr uint16_t kFlcType = 0xAF12;
constexpr size_t kFlicHeaderBytes = 128;

// The fields of the file header we read or write; the rest is reserved
// and written as zeros.
struct FlicHeader {
  uint32_t size = 0;    // length of the finished file
  uint16_t type = 0;    // kFliType or kFlcType
  uint16_t frames = 0;  // not counting a ring frame (we write none)
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 0;
  uint16_t flags = 0;
  uint32_t speed = 0;   // FLI: 1/70 s, FLC: milliseconds
  uint16_t aspectX = 0;
  uint16_t aspectY = 0;
  uint32_t oframe1 = 0;  // offset of the first frame
  uint32_t oframe2 = 0;  // offset of the second frame
};

FlicHeader ReadFlicHeader(ByteReader& r);
void WriteFlicHeader(ByteWriter& w, const FlicHeader& h);

// Frames per second of the header's delay; 0 for a delay of 0.
double FlicRate(const FlicHeader& h);

// Describes the file from its header bytes (at least kFlicHeaderBytes, or
// the header "ends early"); fileSize is the whole file's. 6002 when the
// type is no FLIC's.
void FlcDescribe(std::span<const uint8_t> bytes, int32_t fileSize, QFFInfo& info);
void FLCInfo(const std::string& fileName, QFFInfo& info);

}  // namespace kiv
