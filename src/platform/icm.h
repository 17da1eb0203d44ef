// The installed video compressors: a table of compressors by FourCC over
// the libavcodec encoders. A FourCC without an encoder in this build is not
// installed. Frames reach a compressor as device-independent bitmaps (8 bits
// with a colour table, 15 bits x-R5-G5-B5, 24 bits blue-green-red, 32 bits;
// rows bottom-up, each padded to 4 bytes), of any size: a compressor whose
// coder works in blocks pads them by repeating the last column and row, and
// its output format states the size its decoders need (the frame's own, or
// the padded one).
//
// A compressor that codes Y'CbCr planes also takes planar frames: 4:2:0
// planes packed without padding, rows from the top, even sides (the 12-bit
// form of image/qimg.h), under a FourCC of ours that says their range. Such
// an input format is never stored in a file.
//
// A compression's encoder lives in the IcmEncoder its caller owns, so that
// compressions on several threads never meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/vfw_records.h"

namespace kiv {

constexpr uint32_t kIcTypeVideo = FourCC("vidc");

enum : int32_t {
  kIcModeCompress = 1,
  kIcModeQuery = 4,
};

// Results of the operations below: 0 or a negative error.
enum : int32_t {
  kIcOk = 0,
  kIcErrUnsupported = -1,
  kIcErrBadFormat = -2,
  kIcErrMemory = -3,
  kIcErrInternal = -4,
  kIcErrBadSize = -5,
};

struct ICINFO {
  uint32_t dwSize;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwVersion;
  uint32_t dwVersionICM;
  char16_t szName[16];
  char16_t szDescription[128];
  char16_t szDriver[128];
};

// The private state of a compressor, as the writer keeps it between the
// choice of a codec and the making of the compressed stream.
struct IcmState {
  uint32_t handler;  // the compressor the state belongs to
  int32_t threads;   // encoder threads, 0 = as many as the encoder likes
  char options[56];  // encoder options "key=value:key=value", zero-ended
};
// The FourCCs that mean full frames without a compressor: "DIB ", "RAW ",
// "RGB " (any case) and 0.
bool ICUncompressed(uint32_t code);

// The FourCCs (with biBitCount 12) of planar input at full and at limited range.
constexpr uint32_t kIcPlanarFull = FourCC("J420");
constexpr uint32_t kIcPlanarLimited = FourCC("I420");
// Whether the input format is planar.
bool ICPlanarFormat(const BITMAPINFOHEADER* in);
// Whether the compressor installed under handler takes planar frames, and
// at which range it codes them (the range they are best given in).
bool ICPlanarInput(uint32_t handler, bool& fullRange);

struct IcmCompressor;

// A compressor handle. It owns nothing, so it needs no closing.
struct HIC {
  const IcmCompressor* compressor;
  uint32_t handler;  // its FourCC as the table spells it
  explicit operator bool() const { return compressor != nullptr; }
};

// The FourCCs of the installed video compressors, each alias on its own,
// in table order: index 0, 1, ... until false.
bool ICInstalled(int index, uint32_t& handler);

// The short name of the compressor the table lists under handler, also when
// its encoder is missing from this build; null for a FourCC it does not list.
const char* ICKnownName(uint32_t handler);

// The compressor installed under handler (letters compared in any case).
HIC ICOpen(uint32_t fccType, uint32_t fccHandler, int32_t mode);
// The compressor under handler when it can compress frames of format in
// (a trial of its encoder at that size).
HIC ICLocate(uint32_t fccType, uint32_t fccHandler, const BITMAPINFOHEADER* in, int32_t mode);
// Copies up to size bytes of the compressor's ICINFO; returns the bytes
// copied (0 for no compressor).
int32_t ICGetInfo(HIC hic, ICINFO* info, int32_t size);
// Size of the output format for frames of format in (a header, and for
// 8-bit output a colour table), or an error.
int32_t ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in);
// Writes the header of that output format into out.
int32_t ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out);
int32_t ICGetStateSize(HIC hic);
// Writes the compressor's default state into state (size bytes).
int32_t ICGetState(HIC hic, void* state, int32_t size);
// False when the compressor has no default.
bool ICGetDefaultKeyFrameRate(HIC hic, int32_t* keyFrames);

struct IcmCompressParams {
  int32_t keyFrameEvery;   // a key frame every that many frames; <= 0: the encoder's choice
  int32_t quality;         // 0..10000, -1 for the compressor's default
  int32_t bytesPerSecond;  // data-rate target; 0 = none
  uint32_t scale, rate;    // frame duration scale / rate seconds
  const IcmState* state;   // null: the compressor's default state
};

struct IcmPacket {
  const uint8_t* data;
  int32_t size;
  bool key;
};

struct LiveEncoder;

// One running compression, freed when the object ends.
class IcmEncoder {
 public:
  IcmEncoder();
  ~IcmEncoder();
  IcmEncoder(IcmEncoder&&) noexcept;
  IcmEncoder& operator=(IcmEncoder&&) noexcept;
  IcmEncoder(const IcmEncoder&) = delete;
  IcmEncoder& operator=(const IcmEncoder&) = delete;

  // Cinepak ("cvid") frames come from our own encoder; true hands them to
  // libavcodec's instead, for comparisons. Read by ICCompressBegin.
  bool cinepakThroughLibav = false;
  std::unique_ptr<LiveEncoder> live;
};

// Opens the encoder of hic for frames of format in (8-bit frames need the
// stored colour table, 256 x 4 bytes) into encoder, freeing the one it held.
int32_t ICCompressBegin(IcmEncoder& encoder, HIC hic, const BITMAPINFOHEADER* in,
                        const IcmCompressParams& params, std::span<const uint8_t> colours = {});
// Size of the live encoder's output format (header, colour table of 8-bit
// output, codec data); writes it into out when out is not null and
// capacity suffices.
int32_t ICCompressOutputFormat(const IcmEncoder& encoder, uint8_t* out, int32_t capacity);
// Hands one frame (a DIB of the format given to ICCompressBegin) to the
// encoder; null ends the stream, so that delayed frames come out.
int32_t ICCompressFrame(IcmEncoder& encoder, const uint8_t* dib);
// 1 and the next packet (valid until the next call), 0 when none is
// pending, or an error.
int32_t ICCompressPacket(IcmEncoder& encoder, IcmPacket& packet);
// Frees the encoder's compression.
void ICCompressEnd(IcmEncoder& encoder);

}  // namespace kiv
