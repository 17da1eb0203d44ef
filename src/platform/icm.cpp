#include "platform/icm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cinepak_encoder.h"
#include "platform/frame_buffers.h"
#include "platform/libav_log.h"
#include "platform/pad_edges.h"
#include "platform/yuv_convert.h"
#include "runtime/task_team.h"

namespace kiv {

enum class QualityScale { kNone, kQscale, kCrf };

// One installed compressor. Pixel formats and output depths are given for
// 8-bit, 15/16-bit and 24/32-bit frames.
struct IcmCompressor {
  const char* codes[4];  // the FourCCs it answers to; the first one names it
  const char* encoder;   // libavcodec encoder
  const char* name;      // short name (ICINFO szName)
  AVPixelFormat pixelFormats[3];
  int32_t outBits[3];
  QualityScale scale;
  double defaultQuality;  // on the encoder's scale; 0 = the encoder's own
  bool rateControl;       // honours a bit-rate target
  int32_t defaultKeyFrames;
  int32_t keyIntervalBias;  // the encoder puts key frames keyint_min + bias apart
  int32_t threads;
  const char* options;
  int32_t block;          // the coder's sides are multiples of this
  bool headerCodedSize;   // its decoders take the coded size from the header
};

// Intra-only codecs answer 1 as their key-frame rate. Lossless codecs and
// the two block coders without rate control ignore the data rate. The lossy
// codecs use the chroma layouts every player of their kind decodes: 4:2:2
// for Motion JPEG, 4:2:0 for the others.
//
// Frames of other sizes are padded to the block by repeating the last column
// and row. Cinepak decoders crop the blocks to the size the header states,
// so its header keeps the frame's own size; MS Video-1 decoders count the
// blocks from the header, and H.264 crops only in steps of two in 4:2:0, so
// their headers state the padded size.
const IcmCompressor kCompressors[] = {
    // Three strips where the frame has that many rows of blocks: searching
    // the strip count doubles the time for the same quality.
    {{"cvid"}, "cinepak", "Cinepak",
     {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24}, {24, 24, 24},
     QualityScale::kQscale, 0, false, 15, 0, 1, "min_strips=3:max_strips=3:max_extra_cb_iterations=0", 4, false},
    {{"MSVC", "CRAM", "WHAM"}, "msvideo1", "MS Video-1",
     {AV_PIX_FMT_RGB555LE, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_RGB555LE}, {16, 16, 16},
     QualityScale::kNone, 0, false, 15, 1, 1, "", 4, true},
    {{"MJPG"}, "mjpeg", "Motion JPEG",
     {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P}, {24, 24, 24},
     QualityScale::kQscale, 3, true, 1, 0, 1, "", 1, false},
    {{"XVID", "DIVX", "DX50", "FMP4"}, "mpeg4", "MPEG-4 Visual",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P}, {24, 24, 24},
     QualityScale::kQscale, 3, true, 300, 0, 1, "", 1, false},
    {{"H264", "X264"}, "libx264", "H.264",
     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P}, {24, 24, 24},
     QualityScale::kCrf, 23, true, 250, 0, 0, "preset=faster", 2, true},
    {{"FFV1"}, "ffv1", "FFV1",
     {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0}, {24, 24, 24},
     QualityScale::kNone, 0, false, 1, 0, 1, "", 1, false},
    {{"HFYU"}, "huffyuv", "HuffYUV",
     {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24}, {24, 24, 24},
     QualityScale::kNone, 0, false, 1, 0, 1, "", 1, false},
    {{"ZMBV"}, "zmbv", "ZMBV",
     {AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB555LE, AV_PIX_FMT_BGR0}, {8, 16, 24},
     QualityScale::kNone, 0, false, 300, 0, 1, "", 1, false},
    {{"MPNG"}, "png", "Motion PNG",
     {AV_PIX_FMT_PAL8, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGB24}, {8, 24, 24},
     QualityScale::kNone, 0, false, 1, 0, 1, "", 1, false},
};

namespace {

// Which column of the tables a DIB depth uses, or -1.
int DepthColumn(int32_t bits) {
  switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 24:
    case 32: return 2;
    default: return -1;
  }
}

AVPixelFormat DibPixelFormat(int32_t bits) {
  switch (bits) {
    case 8: return AV_PIX_FMT_PAL8;
    case 16: return AV_PIX_FMT_RGB555LE;
    case 24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_BGR0;
  }
}

bool SameCode(uint32_t a, uint32_t b) { return FourCCUpper(a) == FourCCUpper(b); }

// The table row of handler, installed or not.
const IcmCompressor* Row(uint32_t handler, uint32_t& canonical) {
  for (const IcmCompressor& c : kCompressors) {
    for (const char* code : c.codes) {
      if (code && SameCode(FourCC(code), handler)) {
        canonical = FourCC(code);
        return &c;
      }
    }
  }
  return nullptr;
}

bool IsCinepak(const IcmCompressor& c) { return std::strcmp(c.encoder, "cinepak") == 0; }

// Our own Cinepak encoder is always there.
bool Available(const IcmCompressor& c) {
  return IsCinepak(c) || avcodec_find_encoder_by_name(c.encoder);
}

// The installed row of handler.
const IcmCompressor* Find(uint32_t handler, uint32_t& canonical) {
  const IcmCompressor* c = Row(handler, canonical);
  return c && Available(*c) ? c : nullptr;
}

int32_t CodedSide(const IcmCompressor& c, int32_t side) { return (side + c.block - 1) / c.block * c.block; }

int32_t HeaderSide(const IcmCompressor& c, int32_t side) {
  return c.headerCodedSize ? CodedSide(c, side) : side;
}

// libavcodec's Cinepak encoder codes no strip at all, and hands out a frame
// of undefined size, when asked for more strips than the frame has rows of
// 4 x 4 blocks.
void FitCinepakStrips(const IcmCompressor& c, AVCodecContext* ctx) {
  if (std::strcmp(c.encoder, "cinepak") != 0) return;
  int64_t rows = std::max(ctx->height / 4, 1);
  for (const char* option : {"min_strips", "max_strips"}) {
    int64_t strips = 0;
    if (av_opt_get_int(ctx->priv_data, option, 0, &strips) >= 0 && strips > rows)
      av_opt_set_int(ctx->priv_data, option, rows, 0);
  }
}

bool IsPlanarCode(uint32_t code) { return code == kIcPlanarFull || code == kIcPlanarLimited; }

// Which column of the tables an input format uses, or -1: planar frames
// are coded as 24-bit ones would be.
int InputColumn(const BITMAPINFOHEADER* in) {
  return IsPlanarCode(in->biCompression) ? 2 : DepthColumn(in->biBitCount);
}

// Frames the layer accepts: uncompressed DIBs of 8, 16, 24 or 32 bits, or
// planar frames of even sides, within the frame sizes the library writes.
bool UsableInput(const BITMAPINFOHEADER* in) {
  if (!in || in->biSize < kBitmapInfoSize || in->biWidth <= 0 || in->biWidth > 16384 ||
      in->biHeight == 0 || std::abs(in->biHeight) > 16384)
    return false;
  if (in->biCompression == kBiRgb) return DepthColumn(in->biBitCount) >= 0;
  return ICPlanarFormat(in);
}

int32_t OutBits(const IcmCompressor& c, const BITMAPINFOHEADER* in) {
  int column = InputColumn(in);
  return column < 0 ? 0 : c.outBits[column];
}

// Whether the compressor codes Y'CbCr planes, which planar frames are
// copied into, and at which range.
bool CodesPlanes(const IcmCompressor& c, bool& fullRange) {
  uint8_t* planes[3] = {};
  const int strides[3] = {};
  YuvTarget target;
  if (!YuvTargetOf(c.pixelFormats[2], planes, strides, 2, 2, target)) return false;
  fullRange = target.fullRange;
  return true;
}

double EncoderQuality(const IcmCompressor& c, int32_t quality) {
  if (quality < 0) return c.defaultQuality;
  double q = std::min(quality, 10000) / 10000.0;
  switch (c.scale) {
    case QualityScale::kQscale: return std::clamp(std::round(31.0 - 30.0 * q), 1.0, 31.0);
    case QualityScale::kCrf: return 51.0 * (1.0 - q);
    default: return 0;
  }
}

void FreeContext(AVCodecContext*& ctx) { avcodec_free_context(&ctx); }

// libavcodec's own threads stop paying beyond this; x264 sizes its pool
// itself.
constexpr int32_t kMaxCodecThreads = 16;

// FFV1 codes its slices in parallel only from version 3 on, in h x v slices
// with v <= h < 2v; the count grows with the threads, so one count always
// gives the same file.
int32_t Ffv1Slices(int32_t threads) {
  int32_t slices = 4;
  for (int32_t s : {6, 9, 12, 16})
    if (s <= threads) slices = s;
  return slices;
}

// One thread gives the single-threaded stream; more use slice threads
// (MPEG-4, FFV1) or whole frames at once (the intra coders: Motion JPEG,
// HuffYUV, PNG), each deterministic for a given count. 0 leaves the count
// to the encoder.
void SetThreads(const IcmCompressor& c, AVCodecContext* ctx, int32_t threads) {
  bool own = std::strcmp(c.encoder, "libx264") == 0;
  ctx->thread_count = own || threads <= 0 ? threads : std::min(threads, kMaxCodecThreads);
  // Frame threads each hold a copy of the coder, a frame and its packet:
  // past what keeps up with the pictures they only cost set-up and memory
  // and take the cores from the loaders (at 640 x 480, fifteen made Motion
  // JPEG and HuffYUV a third slower than two, and PNG a quarter slower
  // than nine), so they are given by the frame's size. PNG's deflate costs
  // about eight times as much a pixel.
  const bool fast = std::strcmp(c.encoder, "mjpeg") == 0 || std::strcmp(c.encoder, "huffyuv") == 0;
  const bool png = std::strcmp(c.encoder, "png") == 0;
  if (threads > 1 && (fast || png)) {
    const int64_t pixelsPerThread = fast ? 256 * 1024 : 32 * 1024;
    ctx->thread_count = static_cast<int>(std::clamp<int64_t>(
        int64_t{ctx->width} * ctx->height / pixelsPerThread, 2, ctx->thread_count));
  }
  // MPEG-4 codes a slice per thread, at most one per macroblock row (more
  // would only be cut back with a warning).
  if (threads > 1 && std::strcmp(c.encoder, "mpeg4") == 0)
    ctx->thread_count = std::clamp((ctx->height + 15) / 16, 1, ctx->thread_count);
  // Small frames gain nothing from slices.
  if (threads > 1 && std::strcmp(c.encoder, "ffv1") == 0 && ctx->width >= 128 && ctx->height >= 128) {
    ctx->level = 3;
    ctx->slices = Ffv1Slices(threads);
    ctx->thread_type = FF_THREAD_SLICE;
  }
}

// The caller's state when it is the compressor's; null otherwise.
const IcmState* StateFor(const IcmCompressor& c, const IcmCompressParams& params) {
  return params.state && params.state->handler == FourCC(c.codes[0]) ? params.state : nullptr;
}

// The threads the caller's state gives the compressor, or its own count.
int32_t ThreadsFor(const IcmCompressor& c, const IcmCompressParams& params) {
  const IcmState* state = StateFor(c, params);
  return state ? state->threads : c.threads;
}

// Sets up and opens an encoder; null when the encoder refuses.
AVCodecContext* OpenEncoder(const IcmCompressor& c, const BITMAPINFOHEADER* in,
                            const IcmCompressParams& params) {
  QuietLibav();
  const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->width = CodedSide(c, in->biWidth);
  ctx->height = CodedSide(c, std::abs(in->biHeight));
  ctx->pix_fmt = c.pixelFormats[InputColumn(in)];
  int num = 1, den = 15;
  if (params.scale > 0 && params.rate > 0)
    av_reduce(&num, &den, params.scale, params.rate, 65535);
  ctx->time_base = AVRational{num, den};
  ctx->framerate = AVRational{den, num};
  ctx->max_b_frames = 0;  // AVI keeps no presentation times
  const IcmState* state = StateFor(c, params);
  SetThreads(c, ctx, ThreadsFor(c, params));
  if (params.keyFrameEvery > 0) {
    ctx->gop_size = params.keyFrameEvery;
    ctx->keyint_min = std::max(params.keyFrameEvery - c.keyIntervalBias, 0);
  }
  if (c.rateControl && params.bytesPerSecond > 0) {
    ctx->bit_rate = static_cast<int64_t>(params.bytesPerSecond) * 8;
    // Within a second's worth, so that short movies keep to the rate too.
    ctx->bit_rate_tolerance = static_cast<int>(std::min<int64_t>(ctx->bit_rate, INT32_MAX));
  } else {
    double q = EncoderQuality(c, params.quality);
    if (q > 0 && c.scale == QualityScale::kQscale) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * q);
    } else if (c.scale == QualityScale::kCrf) {
      av_opt_set_double(ctx->priv_data, "crf", q, 0);
    }
  }
  char options[sizeof(IcmState::options) + 1] = {};
  std::memcpy(options, state ? state->options : c.options,
              std::min(sizeof options - 1, std::strlen(state ? state->options : c.options)));
  if (options[0] && av_set_options_string(ctx->priv_data, options, "=", ":") < 0) {
    FreeContext(ctx);
    return nullptr;
  }
  FitCinepakStrips(c, ctx);
  if (avcodec_open2(ctx, codec, nullptr) < 0) FreeContext(ctx);
  return ctx;
}

void CopyText(char16_t* out, size_t capacity, const char* text) {
  size_t i = 0;
  for (; text && text[i] && i + 1 < capacity; ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(text[i]));
  out[i] = 0;
}

}  // namespace

// The encoder of one running compression.
struct LiveEncoder {
  ~LiveEncoder() {
    sws_freeContext(sws);
    av_frame_free(&source);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
  const IcmCompressor* compressor;
  uint32_t handler;
  AVCodecContext* ctx = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  FrameBuffers buffers;  // of frame
  AVFrame* source = nullptr;  // the picture the threaded scaler reads
  int32_t scaleThreads = 1;
  bool ownConversion = false;  // of 24-bit rows into YUV or packed pixels, in bands on the team
  std::unique_ptr<TaskTeam> team;
  AVPacket* packet = nullptr;
  int32_t width = 0, height = 0, inBits = 0, rowBytes = 0, outBits = 0;
  int32_t codedWidth = 0, codedHeight = 0;
  bool topDown = false;  // the DIBs' rows run from the top
  bool planar = false;   // planar frames come in, not DIBs
  std::vector<uint8_t> padded;  // top-down rows at the coded size, when copied
  AVPixelFormat inFormat = AV_PIX_FMT_NONE;
  uint32_t palette[256] = {};
  int64_t frames = 0;
  int32_t keyFrameEvery = 0;
  bool ended = false;
  std::unique_ptr<CinepakEncoder> cinepak;
  std::span<const uint8_t> cinepakPacket;
  bool cinepakKey = false;
};

IcmEncoder::IcmEncoder() = default;
IcmEncoder::~IcmEncoder() = default;
IcmEncoder::IcmEncoder(IcmEncoder&&) noexcept = default;
IcmEncoder& IcmEncoder::operator=(IcmEncoder&&) noexcept = default;

namespace {

LiveEncoder* Live(const IcmEncoder& encoder) {
  LiveEncoder* e = encoder.live.get();
  return e && (e->ctx || e->cinepak) ? e : nullptr;
}

// The picture's rows, top row first, each stride bytes after the one above.
struct SourceRows {
  const uint8_t* top;
  ptrdiff_t stride;
};

// swscale reads whole vectors of pixels past the end of a row (32 pixels of
// 4 bytes at most), so the rows it reads get room after them.
constexpr size_t kScaleReadPast = 128;

// The rows of a DIB (bottom-up, or top-down when its height is negative).
SourceRows DibRows(const LiveEncoder& e, const uint8_t* dib) {
  if (e.topDown) return {dib, ptrdiff_t{e.rowBytes}};
  return {dib + static_cast<ptrdiff_t>(e.height - 1) * e.rowBytes, -ptrdiff_t{e.rowBytes}};
}

// The DIB's rows, padded to the coded size by repeating the last column
// and row when that is larger; copied for swscale too, whose reads past
// the top row would leave the DIB.
SourceRows PaddedRows(LiveEncoder& e, const uint8_t* dib) {
  const SourceRows rows = DibRows(e, dib);
  if (e.codedWidth == e.width && e.codedHeight == e.height && !e.sws) return rows;
  const size_t pixel = static_cast<size_t>(e.inBits / 8);
  const size_t codedBytes = static_cast<size_t>(e.codedWidth) * pixel;
  e.padded.resize(codedBytes * static_cast<size_t>(e.codedHeight) + (e.sws ? kScaleReadPast : 0));
  PadEdges(rows.top, rows.stride, e.width, e.height, pixel, e.codedWidth, e.codedHeight, e.padded.data());
  return {e.padded.data(), static_cast<ptrdiff_t>(codedBytes)};
}

// The 24-bit rows, or the planar frame, into the frame's planes or packed
// pixels.
void ConvertFrame(LiveEncoder& e, const uint8_t* dib) {
  const auto format = static_cast<AVPixelFormat>(e.frame->format);
  if (e.planar) {
    YuvTarget t;
    YuvTargetOf(format, e.frame->data, e.frame->linesize, e.codedWidth, e.codedHeight, t);
    PlanarToYuvOnTeam(PlanarOf(dib, e.width, e.height, t.fullRange), t, e.team.get());
    return;
  }
  const SourceRows rows = DibRows(e, dib);
  if (IsPackedTarget(format)) {
    BgrToPackedOnTeam(rows.top, rows.stride, e.width, e.height, format, e.frame->data[0], e.frame->linesize[0],
                      e.codedWidth, e.codedHeight, e.team.get());
    return;
  }
  YuvTarget t;
  YuvTargetOf(format, e.frame->data, e.frame->linesize, e.codedWidth, e.codedHeight, t);
  BgrToYuvOnTeam(rows.top, rows.stride, e.width, e.height, t, e.team.get());
}

void CopyRows(const SourceRows& rows, AVFrame* frame, int32_t height, int32_t bytes) {
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], rows.top + y * rows.stride,
                static_cast<size_t>(bytes));
}

}  // namespace

bool ICUncompressed(uint32_t code) {
  uint32_t upper = FourCCUpper(code);
  return code == 0 || upper == FourCC("DIB ") || upper == FourCC("RAW ") ||
         upper == FourCC("RGB ");
}

bool ICPlanarFormat(const BITMAPINFOHEADER* in) {
  return in && IsPlanarCode(in->biCompression) && in->biBitCount == 12 && in->biWidth > 0 &&
         in->biHeight > 0 && in->biWidth % 2 == 0 && in->biHeight % 2 == 0;
}

bool ICPlanarInput(uint32_t handler, bool& fullRange) {
  uint32_t canonical = 0;
  const IcmCompressor* c = Find(handler, canonical);
  return c && CodesPlanes(*c, fullRange);
}

const char* ICKnownName(uint32_t handler) {
  uint32_t canonical = 0;
  const IcmCompressor* c = Row(handler, canonical);
  return c ? c->name : nullptr;
}

bool ICInstalled(int index, uint32_t& handler) {
  for (const IcmCompressor& c : kCompressors) {
    if (!Available(c)) continue;
    for (const char* code : c.codes) {
      if (!code) break;
      if (index-- == 0) {
        handler = FourCC(code);
        return true;
      }
    }
  }
  return false;
}

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, int32_t mode) {
  HIC hic{};
  if (!SameCode(fccType, kIcTypeVideo) || (mode != kIcModeQuery && mode != kIcModeCompress))
    return hic;
  hic.compressor = Find(fccHandler, hic.handler);
  return hic;
}

HIC ICLocate(uint32_t fccType, uint32_t fccHandler, const BITMAPINFOHEADER* in, int32_t mode) {
  HIC hic = ICOpen(fccType, fccHandler, mode);
  if (!hic || mode != kIcModeCompress || !UsableInput(in)) return HIC{};
  if (IsCinepak(*hic.compressor))
    return CinepakEncoder::Supports(in->biWidth, std::abs(in->biHeight)) ? hic : HIC{};
  AVCodecContext* ctx = OpenEncoder(*hic.compressor, in, IcmCompressParams{0, -1, 0, 0, 0, nullptr});
  if (!ctx) return HIC{};
  FreeContext(ctx);
  return hic;
}

int32_t ICGetInfo(HIC hic, ICINFO* info, int32_t size) {
  if (!hic || !info || size <= 0) return 0;
  ICINFO full{};
  full.dwSize = sizeof full;
  full.fccType = kIcTypeVideo;
  full.fccHandler = hic.handler;
  full.dwVersion = LIBAVCODEC_VERSION_INT;
  const AVCodec* codec = avcodec_find_encoder_by_name(hic.compressor->encoder);
  CopyText(full.szName, std::size(full.szName), hic.compressor->name);
  CopyText(full.szDescription, std::size(full.szDescription), codec ? codec->long_name : "");
  CopyText(full.szDriver, std::size(full.szDriver), hic.compressor->encoder);
  int32_t bytes = std::min<int32_t>(size, sizeof full);
  std::memcpy(info, &full, static_cast<size_t>(bytes));
  return bytes;
}

int32_t ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in) {
  if (!hic) return kIcErrUnsupported;
  if (!UsableInput(in)) return kIcErrBadFormat;
  return OutBits(*hic.compressor, in) == 8 ? kBitmapInfoPalSize : kBitmapInfoSize;
}

int32_t ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  int32_t size = ICCompressGetFormatSize(hic, in);
  if (size < 0) return size;
  if (!out) return kIcErrBadFormat;
  *out = BITMAPINFOHEADER{};
  out->biSize = kBitmapInfoSize;
  out->biWidth = HeaderSide(*hic.compressor, in->biWidth);
  out->biHeight = HeaderSide(*hic.compressor, std::abs(in->biHeight));
  out->biPlanes = 1;
  out->biBitCount = static_cast<uint16_t>(OutBits(*hic.compressor, in));
  out->biCompression = hic.handler;
  out->biSizeImage = static_cast<uint32_t>(out->biWidth) * static_cast<uint32_t>(out->biHeight) *
                     ((out->biBitCount + 7u) / 8u);
  if (size == kBitmapInfoPalSize) out->biClrUsed = 256;
  return kIcOk;
}

int32_t ICGetStateSize(HIC hic) { return hic ? static_cast<int32_t>(sizeof(IcmState)) : kIcErrUnsupported; }

int32_t ICGetState(HIC hic, void* state, int32_t size) {
  if (!hic) return kIcErrUnsupported;
  if (!state || size < static_cast<int32_t>(sizeof(IcmState))) return kIcErrBadSize;
  IcmState s{};
  s.handler = FourCC(hic.compressor->codes[0]);
  s.threads = hic.compressor->threads;
  std::strncpy(s.options, hic.compressor->options, sizeof s.options - 1);
  std::memcpy(state, &s, sizeof s);
  return kIcOk;
}

bool ICGetDefaultKeyFrameRate(HIC hic, int32_t* keyFrames) {
  if (!hic || !keyFrames) return false;
  *keyFrames = hic.compressor->defaultKeyFrames;
  return true;
}

void ICCompressEnd(IcmEncoder& encoder) { encoder.live.reset(); }

namespace {

// The JPEG-range formats (yuvj*) are their plain twins at full range;
// libswscale warns about the deprecated names, so it is given the twin and
// told the range.
// threads > 1: the scaler cuts each picture into bands, one per thread.
SwsContext* OpenScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int32_t threads) {
  bool fullRange = to == AV_PIX_FMT_YUVJ420P || to == AV_PIX_FMT_YUVJ422P || to == AV_PIX_FMT_YUVJ444P;
  AVPixelFormat plain = to == AV_PIX_FMT_YUVJ420P   ? AV_PIX_FMT_YUV420P
                        : to == AV_PIX_FMT_YUVJ422P ? AV_PIX_FMT_YUV422P
                        : to == AV_PIX_FMT_YUVJ444P ? AV_PIX_FMT_YUV444P
                                                    : to;
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  av_opt_set_int(sws, "srcw", width, 0);
  av_opt_set_int(sws, "srch", height, 0);
  av_opt_set_int(sws, "src_format", from, 0);
  av_opt_set_int(sws, "dstw", width, 0);
  av_opt_set_int(sws, "dsth", height, 0);
  av_opt_set_int(sws, "dst_format", plain, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(sws, "threads", std::clamp(threads, 1, kMaxCodecThreads), 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  if (sws && fullRange) {
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  }
  return sws;
}

}  // namespace

int32_t ICCompressBegin(IcmEncoder& encoder, HIC hic, const BITMAPINFOHEADER* in,
                        const IcmCompressParams& params, std::span<const uint8_t> colours) {
  encoder.live.reset();
  if (!hic) return kIcErrUnsupported;
  if (!UsableInput(in)) return kIcErrBadFormat;
  // Planar frames are copied as they are: at the compressor's own range.
  const bool planar = ICPlanarFormat(in);
  bool fullRange = false;
  if (planar && (!CodesPlanes(*hic.compressor, fullRange) ||
                 fullRange != (in->biCompression == kIcPlanarFull)))
    return kIcErrBadFormat;
  auto live = std::make_unique<LiveEncoder>();
  LiveEncoder& e = *live;
  AVPixelFormat pixelFormat = hic.compressor->pixelFormats[InputColumn(in)];
  if (IsCinepak(*hic.compressor) && !encoder.cinepakThroughLibav) {
    int32_t frameBytes = 0;
    if (params.bytesPerSecond > 0 && params.scale > 0 && params.rate > 0)
      frameBytes = static_cast<int32_t>(std::min<int64_t>(
          int64_t(params.bytesPerSecond) * params.scale / params.rate, INT32_MAX));
    e.cinepak =
        CinepakEncoder::Create({in->biWidth, std::abs(in->biHeight), params.quality, frameBytes});
    if (!e.cinepak) return kIcErrBadFormat;
  } else {
    e.ctx = OpenEncoder(*hic.compressor, in, params);
    if (!e.ctx) return kIcErrBadFormat;
  }
  e.compressor = hic.compressor;
  e.handler = hic.handler;
  e.width = in->biWidth;
  e.height = std::abs(in->biHeight);
  e.topDown = in->biHeight < 0 || planar;
  e.planar = planar;
  e.inBits = in->biBitCount;
  // Our Cinepak encoder pads the blocks itself.
  e.codedWidth = e.ctx ? e.ctx->width : e.width;
  e.codedHeight = e.ctx ? e.ctx->height : e.height;
  e.rowBytes = (e.width * e.inBits / 8 + 3) & ~3;
  e.outBits = OutBits(*hic.compressor, in);
  e.inFormat = planar ? AV_PIX_FMT_NONE : DibPixelFormat(e.inBits);
  e.keyFrameEvery = params.keyFrameEvery;
  if (e.inBits == 8) {
    if (colours.size() < 256 * 4) return kIcErrBadFormat;
    for (int i = 0; i < 256; ++i) {
      RGBQUAD q = ReadRgbQuad(colours, i);
      e.palette[i] = 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
  }
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  e.source = av_frame_alloc();
  bool ok = e.frame && e.packet && e.source;
  if (ok) {
    e.frame->format = pixelFormat;
    e.frame->width = e.codedWidth;
    e.frame->height = e.codedHeight;
    ok = e.buffers.open(pixelFormat, e.codedWidth, e.codedHeight) && e.buffers.next(e.frame);
  }
  YuvTarget target;
  // Planar frames are always copied by our own conversion (into the planes
  // CodesPlanes found).
  e.ownConversion = ok && (planar || (e.inFormat == AV_PIX_FMT_BGR24 &&
                                      (IsPackedTarget(pixelFormat) ||
                                       YuvTargetOf(pixelFormat, e.frame->data, e.frame->linesize,
                                                   e.codedWidth, e.codedHeight, target))));
  const int32_t threads = ThreadsFor(*hic.compressor, params);
  if (ok && e.inFormat != pixelFormat && !e.ownConversion) {
    // Our Cinepak encoder keeps to the calling thread.
    e.scaleThreads = e.ctx ? std::max(threads, 1) : 1;
    e.sws = OpenScaler(e.codedWidth, e.codedHeight, e.inFormat, pixelFormat, e.scaleThreads);
    ok = e.sws != nullptr;
  }
  if (ok && e.ownConversion && e.ctx) e.team = YuvTeam(threads);
  if (!ok) return kIcErrMemory;
  encoder.live = std::move(live);
  return kIcOk;
}

int32_t ICCompressOutputFormat(const IcmEncoder& encoder, uint8_t* out, int32_t capacity) {
  const LiveEncoder* live = Live(encoder);
  if (!live) return kIcErrUnsupported;
  const LiveEncoder& e = *live;
  int32_t table = e.outBits == 8 ? 256 * 4 : 0;
  int32_t extra = e.ctx && e.ctx->extradata ? e.ctx->extradata_size : 0;
  int32_t size = kBitmapInfoSize + table + extra;
  if (!out) return size;
  if (capacity < size) return kIcErrBadSize;
  BITMAPINFOHEADER h{};
  h.biSize = static_cast<uint32_t>(kBitmapInfoSize + extra);
  h.biWidth = HeaderSide(*e.compressor, e.width);
  h.biHeight = HeaderSide(*e.compressor, e.height);
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(e.outBits);
  h.biCompression = e.handler;
  h.biSizeImage = static_cast<uint32_t>(h.biWidth) * static_cast<uint32_t>(h.biHeight) * ((e.outBits + 7u) / 8u);
  if (table) h.biClrUsed = 256;
  ByteWriter w;
  WriteBitmapInfo(w, h);
  for (int i = 0; table && i < 256; ++i)
    w.u8(static_cast<uint8_t>(e.palette[i]))
        .u8(static_cast<uint8_t>(e.palette[i] >> 8))
        .u8(static_cast<uint8_t>(e.palette[i] >> 16))
        .u8(0);
  std::memcpy(out, w.data(), w.size());
  if (extra) std::memcpy(out + kBitmapInfoSize + table, e.ctx->extradata, static_cast<size_t>(extra));
  return size;
}

int32_t ICCompressFrame(IcmEncoder& encoder, const uint8_t* dib) {
  LiveEncoder* live = Live(encoder);
  if (!live || live->ended) return kIcErrUnsupported;
  LiveEncoder& e = *live;
  if (!dib) {
    e.ended = true;
    return e.cinepak || avcodec_send_frame(e.ctx, nullptr) >= 0 ? kIcOk : kIcErrInternal;
  }
  if (!e.buffers.next(e.frame)) return kIcErrMemory;
  AVFrame* f = e.frame;
  if (e.ownConversion) {
    ConvertFrame(e, dib);
  } else if (SourceRows rows = PaddedRows(e, dib); !e.sws) {
    // Same layout: only the row order changes.
    CopyRows(rows, f, e.codedHeight, e.codedWidth * e.inBits / 8);
    if (e.inFormat == AV_PIX_FMT_PAL8) std::memcpy(f->data[1], e.palette, sizeof e.palette);
  } else if (e.scaleThreads > 1) {
    // Only the frame interface runs the scaler's threads; the source
    // frame borrows the padded rows.
    AVFrame* src = e.source;
    src->format = e.inFormat;
    src->width = e.codedWidth;
    src->height = e.codedHeight;
    src->data[0] = const_cast<uint8_t*>(rows.top);
    src->linesize[0] = static_cast<int>(rows.stride);
    src->data[1] = reinterpret_cast<uint8_t*>(e.palette);
    src->buf[0] = av_buffer_create(e.padded.data(), e.padded.size(), [](void*, uint8_t*) {}, nullptr,
                                   AV_BUFFER_FLAG_READONLY);
    int rc = src->buf[0] ? sws_scale_frame(e.sws, f, src) : AVERROR(ENOMEM);
    av_buffer_unref(&src->buf[0]);
    if (rc < 0) return kIcErrInternal;
  } else {
    const uint8_t* src[4] = {rows.top, reinterpret_cast<const uint8_t*>(e.palette), nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(rows.stride), 0, 0, 0};
    sws_scale(e.sws, src, srcStride, 0, e.codedHeight, f->data, f->linesize);
  }
  f->pts = e.frames;
  bool key = e.keyFrameEvery > 0 ? e.frames % e.keyFrameEvery == 0 : e.frames == 0;
  f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (e.cinepak) {
    e.cinepakPacket = e.cinepak->Encode(f->data[0], f->linesize[0], key);
    e.cinepakKey = key;
    e.frames += 1;
    return kIcOk;
  }
  f->quality = e.ctx->global_quality;
  e.frames += 1;
  return avcodec_send_frame(e.ctx, f) < 0 ? kIcErrInternal : kIcOk;
}

int32_t ICCompressPacket(IcmEncoder& encoder, IcmPacket& packet) {
  LiveEncoder* live = Live(encoder);
  if (!live) return kIcErrUnsupported;
  LiveEncoder& e = *live;
  if (e.cinepak) {
    if (e.cinepakPacket.empty()) return 0;
    packet = IcmPacket{e.cinepakPacket.data(), static_cast<int32_t>(e.cinepakPacket.size()), e.cinepakKey};
    e.cinepakPacket = {};
    return 1;
  }
  av_packet_unref(e.packet);
  int rc = avcodec_receive_packet(e.ctx, e.packet);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
  if (rc < 0 || e.packet->size > INT32_MAX / 2) return kIcErrInternal;
  packet = IcmPacket{e.packet->data, e.packet->size, (e.packet->flags & AV_PKT_FLAG_KEY) != 0};
  return 1;
}

}  // namespace kiv
