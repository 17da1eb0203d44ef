#include "formats/lavf/lavf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "formats/format_ids.h"
#include "formats/save_depth.h"
#include "formats/sound/sound_encoder.h"
#include "platform/frame_buffers.h"
#include "platform/libav_handles.h"
#include "platform/libav_log.h"
#include "platform/pad_edges.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// Codecs of the picture formats, beyond the video choices of kCodec*.
enum : int32_t { kCodecWebP = 100, kCodecAPNG = 101 };

struct CodecRow {
  int32_t codec;
  AVCodecID id;
  const char* label;
  const char* encoders[3];  // tried in this order
  int32_t defaultCrf;       // -1: the encoder's own default
};

// VP9 and AV1 encoders default to a low bit rate rather than to a quality:
// they get the quality their authors suggest for general use.
const CodecRow kCodecs[] = {
    {kCodecH264, AV_CODEC_ID_H264, "H.264", {"libx264"}, -1},
    {kCodecH265, AV_CODEC_ID_HEVC, "H.265", {"libx265"}, -1},
    {kCodecVP9, AV_CODEC_ID_VP9, "VP9", {"libvpx-vp9"}, 31},
    {kCodecAV1, AV_CODEC_ID_AV1, "AV1", {"libsvtav1", "libaom-av1", "librav1e"}, 32},
    {kCodecWebP, AV_CODEC_ID_WEBP, "WebP", {"libwebp_anim"}, -1},
    {kCodecAPNG, AV_CODEC_ID_APNG, "APNG", {"apng"}, -1},
};

struct Container {
  int32_t type;
  const char* muxer;
  const char* label;
  int32_t defaultCodec;
  bool faststart;  // the index moved to the front when the file is complete
};

const Container kContainers[] = {
    {kFmtMP4, "mp4", "MP4", kCodecH264, true},       {kFmtMOV, "mov", "MOV", kCodecH264, true},
    {kFmtMKV, "matroska", "Matroska", kCodecH264, false},
    {kFmtWEBM, "webm", "WebM", kCodecVP9, false},   {kFmtWEBP, "webp", "WebP", kCodecWebP, false},
    {kFmtAPNG, "apng", "APNG", kCodecAPNG, false},
};

const Container* ContainerFor(int32_t type) {
  for (const Container& c : kContainers)
    if (c.type == type) return &c;
  return nullptr;
}

const CodecRow& CodecFor(int32_t codec) {
  for (const CodecRow& row : kCodecs)
    if (row.codec == codec) return row;
  return kCodecs[0];
}

}  // namespace

struct LavfWriter::Encoder {
  OutputPtr format;
  CodecContextPtr codec;
  FramePtr frame;
  FrameBuffers buffers;  // of frame
  PacketPtr packet;
  ScalerPtr scale;  // null for RGB frames
  FramePtr source;  // with threads, the frame the scaler reads (borrowing the rows)
  std::vector<uint8_t> padded;  // the frame with repeated edges, when padded
  AVStream* stream = nullptr;
  AVRational rate{};
  const Container* container = nullptr;
  WebPresets presets;
  int32_t threads = 1;  // of the video encoder
  std::string path;  // as written to; messages show it by FileShownName
  int64_t nextPts = 0;
  const SoundTrack* sound = nullptr;  // the soundtrack, when there is one
  std::unique_ptr<SoundEncoder> audio;
  AVStream* audioStream = nullptr;
  // Last, so that it ends first: no line is routed to an object being freed.
  LibavLogRoute log;
};

namespace {

using Encoder = LavfWriter::Encoder;

[[noreturn]] void Fail(int32_t code, const std::string& path, int error) {
  RaiseWith(code, FileShownName(path) + ": " + AvErrorText(error));
}

// Rates of the NTSC family (24000/1001 ...) given as decimals are meant as
// the fraction; every other rate is its nearest fraction.
AVRational ExactRate(double fps) {
  double whole = std::round(fps * 1.001);
  if (whole >= 1 && std::fabs(fps - whole / 1.001) < 0.0015 && std::fabs(fps - whole) > 0.0015)
    return AVRational{static_cast<int>(whole) * 1000, 1001};
  return av_d2q(fps, 1000000);
}

bool Lists(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return true;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

AVPixelFormat PixelFormat(const Encoder& e, const AVCodec* codec, bool& warned) {
  const Container& c = *e.container;
  if (c.type == kFmtWEBP) return AV_PIX_FMT_BGRA;  // libwebp's own RGB to YUV, or lossless
  if (c.type == kFmtAPNG) return AV_PIX_FMT_RGB24;
  if (e.presets.chroma444) {
    if (Lists(codec, AV_PIX_FMT_YUV444P)) return AV_PIX_FMT_YUV444P;
    if (!warned)
      ReportWarning(std::string("4:4:4 colour is not offered by ") + codec->name +
                    ": the movie has 4:2:0");
    warned = true;
  }
  return AV_PIX_FMT_YUV420P;
}

// Sets a numeric private option of the encoder if it has one, clamped to
// the option's range; false when it has none.
bool SetNumber(AVCodecContext* ctx, const char* name, double value) {
  const AVOption* o = av_opt_find(ctx->priv_data, name, nullptr, 0, 0);
  if (!o) return false;
  double v = value < o->min ? o->min : value > o->max ? o->max : value;
  if (v != value)
    ReportWarning(std::string(name) + " " + std::to_string(static_cast<int>(value)) +
                  " is outside the range of " + ctx->codec->name + ": " +
                  std::to_string(static_cast<int>(v)) + " used");
  return av_opt_set_double(ctx->priv_data, name, v, 0) >= 0;
}

void SetQuality(AVCodecContext* ctx, const CodecRow& row, const WebPresets& p) {
  if (p.bitRate > 0) {
    ctx->bit_rate = int64_t{p.bitRate} * 1000;
    return;
  }
  int32_t crf = p.crf >= 0 ? p.crf : row.defaultCrf;
  if (crf >= 0 && !SetNumber(ctx, "crf", crf)) SetNumber(ctx, "qp", crf);
}

// Whether the host raised libav's log level past its default, asking for
// the encoders' own notes too.
bool EncoderChatWanted() { return av_log_get_level() > AV_LOG_INFO; }

// Settings for speed where an encoder's default is far slower than the
// others', and the pictures' own settings.
void SetEncoderOptions(AVCodecContext* ctx, const Container& c, const WebPresets& p, int32_t threads) {
  std::string name = ctx->codec->name;
  // Each encoder gives one stream per thread count. x264, libvpx, libaom
  // and rav1e take libav's count; x265 and SVT-AV1 take their own. libvpx
  // refuses more than 64.
  threads = std::min(threads, 64);
  ctx->thread_count = threads;
  std::string x265 = "pools=" + std::to_string(threads);
  if (name == "libvpx-vp9" || name == "libaom-av1") {
    SetNumber(ctx, "cpu-used", name == "libvpx-vp9" ? 4 : 6);
    SetNumber(ctx, "row-mt", 1);
  } else if (name == "libsvtav1") {
    SetNumber(ctx, "preset", 8);
    // Its stream is the same at any count.
    av_opt_set(ctx->priv_data, "svtav1-params", ("lp=" + std::to_string(threads)).c_str(), 0);
  } else if (name == "libx265") {
    // libav's count is x265's frame threads: 0 lets x265 size them to its
    // pool.
    if (threads > 1) ctx->thread_count = 0;
    // x265 logs to the terminal on its own, not through libav's log (whose
    // lines go to the report): quiet unless the host asked libav for more.
    if (!EncoderChatWanted()) x265 += ":log-level=none";
    av_opt_set(ctx->priv_data, "x265-params", x265.c_str(), 0);
  } else if (name == "librav1e") {
    SetNumber(ctx, "speed", 8);
  }
  if (c.type == kFmtWEBP) {
    SetNumber(ctx, "lossless", p.webpLossless ? 1 : 0);
    SetNumber(ctx, "quality", p.webpQuality);
  }
  if (c.type == kFmtAPNG) av_opt_set(ctx->priv_data, "pred", "mixed", 0);
}

// BT.709 above standard definition, BT.601 (as NTSC states it) up to it.
void SetColours(AVCodecContext* ctx) {
  bool hd = ctx->height > 576;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  ctx->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  ctx->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
}

// An encoder context for frames of width x height, opened; null with
// `error` set when this encoder refuses them.
CodecContextPtr TryEncoder(Encoder& e, const AVCodec* codec, const CodecRow& row, int32_t width,
                           int32_t height, bool& warned, int& error) {
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) Raise(kErrMemAlloc);
  e.log.add(ctx.get());
  e.log.add(ctx->priv_data);
  ctx->pix_fmt = PixelFormat(e, codec, warned);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(ctx->pix_fmt);
  const int32_t xStep = 1 << d->log2_chroma_w, yStep = 1 << d->log2_chroma_h;
  ctx->width = (width + xStep - 1) / xStep * xStep;
  ctx->height = (height + yStep - 1) / yStep * yStep;
  ctx->time_base = av_inv_q(e.rate);
  ctx->framerate = e.rate;
  ctx->sample_aspect_ratio = AVRational{1, 1};
  if (e.presets.keyInterval > 0) ctx->gop_size = e.presets.keyInterval;
  if (ctx->pix_fmt != AV_PIX_FMT_BGRA && ctx->pix_fmt != AV_PIX_FMT_RGB24) SetColours(ctx.get());
  if (e.format->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  SetQuality(ctx.get(), row, e.presets);
  SetEncoderOptions(ctx.get(), *e.container, e.presets, e.threads);
  error = avcodec_open2(ctx.get(), codec, nullptr);
  if (error < 0) ctx.reset();
  return ctx;
}

// The codec asked for when the container holds it, else the container's.
const CodecRow& ChooseCodec(const Container& c, const WebPresets& presets) {
  int32_t wanted = presets.codec;
  if (c.defaultCodec == kCodecWebP || c.defaultCodec == kCodecAPNG || wanted == kCodecDefault)
    return CodecFor(c.defaultCodec);
  const CodecRow& row = CodecFor(wanted);
  if (avformat_query_codec(av_guess_format(c.muxer, nullptr, nullptr), row.id,
                           FF_COMPLIANCE_NORMAL) == 1)
    return row;
  ReportWarning(std::string(c.label) + " does not hold " + row.label + ": " +
                CodecFor(c.defaultCodec).label + " used");
  return CodecFor(c.defaultCodec);
}

bool Installed(const CodecRow& row) {
  for (const char* name : row.encoders)
    if (name && avcodec_find_encoder_by_name(name)) return true;
  return false;
}

void OpenCodec(Encoder& e, int32_t width, int32_t height) {
  const Container& c = *e.container;
  const CodecRow* row = &ChooseCodec(c, e.presets);
  if (!Installed(*row) && row->codec != c.defaultCodec) {
    ReportWarning(std::string("no ") + row->label + " encoder is installed: " +
                  CodecFor(c.defaultCodec).label + " used");
    row = &CodecFor(c.defaultCodec);
  }
  bool warned = false;
  int error = AVERROR_ENCODER_NOT_FOUND;
  std::string tried;
  for (const char* name : row->encoders) {
    if (!name) break;
    tried += tried.empty() ? name : std::string(", ") + name;
    if (const AVCodec* codec = avcodec_find_encoder_by_name(name)) {
      e.codec = TryEncoder(e, codec, *row, width, height, warned, error);
      if (e.codec) return;
    }
  }
  if (error == AVERROR_ENCODER_NOT_FOUND)
    RaiseWith(kErrMovieNotSupported, FileShownName(e.path) + ": no " + row->label + " encoder (" + tried +
                                         ") in this libavcodec");
  Fail(kErrMovieCompress, e.path, error);
}

// WebM takes Opus; the others AAC.
void OpenSoundStream(Encoder& e) {
  bool opus = e.container->type == kFmtWEBM;
  int64_t bitRate = (opus ? 64000 : 96000) * int64_t{e.sound->channels};
  bool global = e.format->oformat->flags & AVFMT_GLOBALHEADER;
  e.audio = std::make_unique<SoundEncoder>(FileShownName(e.path), *e.sound, opus ? "libopus" : "aac", bitRate, global);
  e.audioStream = avformat_new_stream(e.format.get(), nullptr);
  if (!e.audioStream) Raise(kErrMemAlloc);
  AVCodecContext* ctx = e.audio->context();
  e.log.add(ctx);
  int error = avcodec_parameters_from_context(e.audioStream->codecpar, ctx);
  if (error < 0) Fail(kErrMovieWrite, e.path, error);
  e.audioStream->time_base = ctx->time_base;
}

// The samples that play while the frames written so far show; at the end
// what the encoder still holds.
void EncodeSound(Encoder& e, int32_t frames, bool end) {
  if (!e.audio) return;
  AVCodecContext* ctx = e.audio->context();
  SoundEncoder::Sink sink = [&](AVPacket* packet) {
    av_packet_rescale_ts(packet, ctx->time_base, e.audioStream->time_base);
    packet->stream_index = e.audioStream->index;
    int error = av_interleaved_write_frame(e.format.get(), packet);
    if (error < 0) Fail(kErrMovieWrite, e.path, error);
  };
  e.audio->EncodeTo(SoundFramesFor(*e.sound, av_q2d(e.rate), frames), sink);
  if (end) e.audio->Finish(sink);
}

void OpenStream(Encoder& e) {
  AVCodecContext* ctx = e.codec.get();
  e.stream = avformat_new_stream(e.format.get(), nullptr);
  if (!e.stream) Raise(kErrMemAlloc);
  int error = avcodec_parameters_from_context(e.stream->codecpar, ctx);
  if (error < 0) Fail(kErrMovieWrite, e.path, error);
  e.stream->time_base = ctx->time_base;
  e.stream->avg_frame_rate = e.rate;
  e.stream->r_frame_rate = e.rate;
  if (e.sound) OpenSoundStream(e);
  AVDictionary* options = nullptr;
  if (e.container->faststart) av_dict_set(&options, "movflags", "+faststart", 0);
  if (e.container->type == kFmtAPNG) av_dict_set_int(&options, "plays", e.presets.loopCount, 0);
  if (e.container->type == kFmtWEBP) av_dict_set_int(&options, "loop", e.presets.loopCount, 0);
  error = avformat_write_header(e.format.get(), &options);
  av_dict_free(&options);
  if (error < 0) Fail(kErrMovieWrite, e.path, error);
}

void OpenFrames(Encoder& e, int32_t width, int32_t height) {
  AVCodecContext* ctx = e.codec.get();
  e.frame.reset(av_frame_alloc());
  e.packet.reset(av_packet_alloc());
  if (!e.frame || !e.packet) Raise(kErrMemAlloc);
  if (!e.buffers.open(ctx->pix_fmt, ctx->width, ctx->height) || !e.buffers.next(e.frame.get()))
    Fail(kErrMovieCompress, e.path, AVERROR(ENOMEM));
  if (ctx->pix_fmt == AV_PIX_FMT_BGRA || ctx->pix_fmt == AV_PIX_FMT_RGB24) return;
  // One thread keeps the plain interface; more cut each picture into bands,
  // which gives the same pictures.
  const int32_t threads = std::min(e.threads, 16);
  e.scale.reset(sws_alloc_context());
  if (SwsContext* sws = e.scale.get()) {
    av_opt_set_int(sws, "srcw", ctx->width, 0);
    av_opt_set_int(sws, "srch", ctx->height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(sws, "dstw", ctx->width, 0);
    av_opt_set_int(sws, "dsth", ctx->height, 0);
    av_opt_set_int(sws, "dst_format", ctx->pix_fmt, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
    av_opt_set_int(sws, "threads", threads, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) e.scale.reset();
  }
  if (threads > 1) {
    e.source.reset(av_frame_alloc());
    if (!e.source) Raise(kErrMemAlloc);
  }
  if (!e.scale)
    RaiseWith(kErrMovieCompress, FileShownName(e.path) + ": no colour conversion to the codec's");
  e.log.add(e.scale.get());
  int space = ctx->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_SMPTE170M;
  // Full-range RGB in, limited-range YUV out.
  sws_setColorspaceDetails(e.scale.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(space), 0, 0, 1 << 16, 1 << 16);
  if (ctx->width != width || ctx->height != height) {
    e.padded.resize(static_cast<size_t>(ctx->width) * ctx->height * 3);
    ReportWarning(std::string(e.container->label) + " frames of " + std::to_string(width) + " x " +
                  std::to_string(height) + " padded to " + std::to_string(ctx->width) + " x " +
                  std::to_string(ctx->height) + " by repeating the last column and row (4:2:0 "
                  "colour needs even sizes)");
  }
}

void Start(Encoder& e, const Qimg& image) {
  OpenCodec(e, image.width, image.height);
  OpenStream(e);
  OpenFrames(e, image.width, image.height);
}

uint32_t Le24(ByteReader& r) {
  uint32_t v = r.u8();
  v |= uint32_t{r.u8()} << 8;
  return v | uint32_t{r.u8()} << 16;
}

// libwebp's animation (one packet, the whole file) ends a millisecond
// early or late: its last frame gets the duration that makes the total
// frames / fps.
void FixWebPDuration(AVPacket& packet, int64_t totalMs) {
  const std::span<uint8_t> bytes(packet.data, static_cast<size_t>(packet.size));
  ByteReader r(bytes, kErrMovieWrite, "WebP");
  if (r.left() < 12) return;
  r.skip(12);  // "RIFF", the size and "WEBP"
  size_t last = 0;  // where the last frame's duration is
  uint32_t lastMs = 0;
  int64_t sum = 0;
  while (r.left() >= 8) {
    const size_t data = r.pos() + 8;
    const std::span<const uint8_t> id = r.take(4);
    const uint32_t length = r.le<uint32_t>();
    if (length > r.left()) break;
    if (std::equal(id.begin(), id.end(), "ANMF") && length >= 16) {
      r.skip(12);  // the frame's place and size
      last = r.pos();
      lastMs = Le24(r);
      sum += lastMs;
      r.seek(data);
    }
    r.skip(std::min<size_t>(length + (length & 1), r.left()));
  }
  if (last == 0) return;
  const int64_t fixed = int64_t{lastMs} + totalMs - sum;
  if (fixed <= 0 || fixed >= (1 << 24)) return;
  for (int i = 0; i < 3; ++i) bytes[last + i] = static_cast<uint8_t>(fixed >> (8 * i));
}

// Hands a frame (null: the end) to the encoder and writes what it gives.
void Encode(Encoder& e, AVFrame* frame) {
  AVCodecContext* ctx = e.codec.get();
  int error = avcodec_send_frame(ctx, frame);
  if (error < 0) Fail(kErrMovieCompress, e.path, error);
  for (;;) {
    AVPacket* packet = e.packet.get();
    error = avcodec_receive_packet(ctx, packet);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) Fail(kErrMovieCompress, e.path, error);
    // Each frame lasts until the next one's start in the stream's units, so
    // rounding never adds up (APNG counts in 1/100000 s).
    const int64_t pts = packet->pts;
    av_packet_rescale_ts(packet, ctx->time_base, e.stream->time_base);
    if (pts != AV_NOPTS_VALUE)
      packet->duration = av_rescale_q(pts + 1, ctx->time_base, e.stream->time_base) -
                         av_rescale_q(pts, ctx->time_base, e.stream->time_base);
    packet->stream_index = e.stream->index;
    if (e.container->type == kFmtWEBP)
      FixWebPDuration(*packet, av_rescale_q(e.nextPts, ctx->time_base, AVRational{1, 1000}));
    error = av_interleaved_write_frame(e.format.get(), packet);
    if (error < 0) Fail(kErrMovieWrite, e.path, error);
  }
}

// The image (blue, green, red rows) with its last column and row repeated
// up to the padded size.
const uint8_t* Padded(Encoder& e, const Qimg& image) {
  PadEdges(image.data, ptrdiff_t{image.width} * 3, image.width, image.height, 3, e.codec->width,
           e.codec->height, e.padded.data());
  return e.padded.data();
}

void Fill(Encoder& e, const Qimg& image) {
  AVFrame* f = e.frame.get();
  if (!e.buffers.next(f)) Fail(kErrMovieCompress, e.path, AVERROR(ENOMEM));
  int error = 0;
  if (e.scale) {
    const uint8_t* source = e.padded.empty() ? image.data : Padded(e, image);
    const int stride = e.codec->width * 3;
    if (AVFrame* s = e.source.get()) {
      // Only the frame interface runs the scaler's threads.
      s->format = AV_PIX_FMT_BGR24;
      s->width = e.codec->width;
      s->height = e.codec->height;
      s->data[0] = const_cast<uint8_t*>(source);
      s->linesize[0] = stride;
      s->buf[0] = av_buffer_create(s->data[0], static_cast<size_t>(stride) * e.codec->height,
                                   [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
      error = s->buf[0] ? sws_scale_frame(e.scale.get(), f, s) : AVERROR(ENOMEM);
      av_buffer_unref(&s->buf[0]);
      if (error < 0) Fail(kErrMovieCompress, e.path, error);
    } else {
      sws_scale(e.scale.get(), &source, &stride, 0, e.codec->height, f->data, f->linesize);
    }
    return;
  }
  const bool bgra = f->format == AV_PIX_FMT_BGRA;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.data + static_cast<size_t>(y) * image.width * 3;
    uint8_t* out = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int32_t x = 0; x < image.width; ++x, in += 3) {
      if (bgra) {
        *out++ = in[0], *out++ = in[1], *out++ = in[2], *out++ = 255;
      } else {
        *out++ = in[2], *out++ = in[1], *out++ = in[0];
      }
    }
  }
}

// SVT-AV1 logs on its own too, unless its variable says otherwise. The
// environment is the process's: it is set once, before any encoder reads it.
void QuietSvtAv1() {
  static std::once_flag set;
  if (!EncoderChatWanted()) std::call_once(set, [] { setenv("SVT_LOG", "0", 0); });
}

}  // namespace

LavfWriter::LavfWriter(int32_t type, const WebPresets& presets, int32_t threads)
    : type_(type), presets_(presets), threads_(std::max(threads, 1)) {}

LavfWriter::~LavfWriter() = default;

void LavfWriter::create(const std::string& path, double& fps, int32_t frames) {
  MonName name("LavfCreate", path);
  Monitored([&] {
    encoder_.reset();
    width_ = height_ = frames_ = framesWritten_ = 0;
    fps_ = 0;
    writable_ = started_ = false;
    QuietLibav();
    QuietSvtAv1();
    const Container* c = ContainerFor(type_);
    if (!c) Raise(kErrMovieInvalid);
    if (!(fps > 0) || !std::isfinite(fps)) Raise(kErrFrameRate);
    fps_ = fps;
    if (frames <= 0) return;
    if (path.size() >= kLavfPathSize) Raise(kErrMovieOpen);
    auto e = std::make_unique<Encoder>();
    e->container = c;
    e->presets = presets_;
    e->threads = threads_;
    e->path = path;
    e->rate = ExactRate(fps);
    // "file:" keeps a colon in a name from being read as a protocol.
    const std::string url = "file:" + path;
    AVFormatContext* format = nullptr;
    int error = avformat_alloc_output_context2(&format, nullptr, c->muxer, url.c_str());
    if (error < 0) Fail(kErrMovieNotSupported, path, error);
    e->format.reset(format);
    e->log.add(format);
    error = avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) Fail(kErrMovieOpen, path, error);
    encoder_ = std::move(e);
    frames_ = frames;
    writable_ = true;
  });
}

void LavfWriter::save(Qimg& image) {
  MonName name("LavfSave");
  Monitored([&] {
    if (!writable_) Stop();
    if (!encoder_) Raise(kErrMovieWrite);
    Encoder& e = *encoder_;
    try {
      QSaveFrame frame;
      FFSaveFrame(type_, frame, image);
      const Qimg& f = *frame.image;
      if (!started_) {
        Start(e, f);
        width_ = f.width;
        height_ = f.height;
        started_ = true;
      } else if (f.width != width_ || f.height != height_) {
        Raise(kErrMovieCompress);  // the encoder takes pictures of its first size
      }
      Fill(e, f);
      FFSaveFrameDone(frame);
      e.frame->pts = e.nextPts++;
      Encode(e, e.frame.get());
      framesWritten_ += 1;
      EncodeSound(e, framesWritten_, false);
    } catch (...) {
      encoder_.reset();  // the movie ends with its first failure
      throw;
    }
  });
}

void LavfWriter::close() {
  MonName name("LavfClose");
  Monitored([&] {
    // Whatever happens, the writer is empty afterwards.
    std::unique_ptr<Encoder> owned = std::move(encoder_);
    const bool started = started_;
    const int32_t written = framesWritten_;
    width_ = height_ = frames_ = framesWritten_ = 0;
    fps_ = 0;
    writable_ = started_ = false;
    if (!owned) return;
    Encoder& e = *owned;
    if (started) {
      EncodeSound(e, written, true);
      Encode(e, nullptr);
      int error = av_write_trailer(e.format.get());
      if (error < 0) Fail(kErrMovieWrite, e.path, error);
    }
    if (e.format->pb) {
      // Closing drops the error of its own last flush.
      avio_flush(e.format->pb);
      int error = e.format->pb->error;
      if (error >= 0) error = avio_closep(&e.format->pb);
      if (error < 0) Fail(kErrMovieWrite, e.path, error);
    }
  });
}

QMovieView LavfWriter::view() const {
  return {width_, height_, 3, 24, frames_, fps_, framesWritten_, writable_};
}

void LavfWriter::sound(const SoundTrack& track) {
  if (encoder_) encoder_->sound = &track;
}

std::vector<std::string> LavfInstalledEncoders() {
  std::vector<std::string> lines;
  for (const CodecRow& row : kCodecs)
    for (const char* name : row.encoders)
      if (name && avcodec_find_encoder_by_name(name))
        lines.push_back(std::string(row.label) + ": " + name);
  return lines;
}

}  // namespace kiv
