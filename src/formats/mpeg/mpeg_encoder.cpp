#include "formats/mpeg/mpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "formats/mpeg/gop_encoders.h"
#include "formats/sound/sound_encoder.h"
#include "platform/frame_buffers.h"
#include "platform/libav_handles.h"
#include "platform/libav_log.h"
#include "platform/pad_edges.h"
#include "platform/yuv_convert.h"
#include "runtime/files.h"
#include "runtime/monitor.h"
#include "runtime/paths.h"
#include "runtime/task_team.h"

namespace kiv {
namespace {

// Nominal rates of frame_rate_code 1..8 (ISO/IEC 11172-2 and 13818-2);
// code 0 is forbidden in a stream and is coded as 1.
const AVRational kFrameRates[9] = {{24000, 1001}, {24000, 1001}, {24, 1},
                                   {25, 1},       {30000, 1001}, {30, 1},
                                   {50, 1},       {60000, 1001}, {60, 1}};

// The largest rate an MPEG-1 sequence header can state (18 bits of 400 bit/s);
// it is above every MPEG-2 level's limit too.
constexpr int64_t kMaxBitRate = 0x3FFFF * 400LL;
// Largest video buffer a stream may declare: MPEG-1's 10-bit field of 16 kbit
// units, and MPEG-2's Main and High levels.
constexpr int64_t kMaxVbvMpeg1 = 1023 * 16384LL;
constexpr int64_t kMaxVbvMainLevel = 1835008;
constexpr int64_t kMaxVbvHighLevel = 9781248;
// Half a second of video in a group of pictures, two B pictures between
// anchors, as on DVDs.
constexpr int kGopSize = 12;
constexpr int kBFrames = 2;
// More slice threads stop paying (and libavcodec takes at most 32).
constexpr int kMaxThreads = 16;
// Quantiser of a constant-quality encode (no bit rate given).
constexpr int kConstantQuantiser = 2;
// Bytes kept free in the packet buffer when stuffing.
constexpr int64_t kStuffingMargin = 1024;
// The most a macroblock takes at the coarsest quantiser (noise needs about
// 300 bits in B pictures), and a picture's headers.
constexpr int64_t kCoarsestMacroblockBits = 384;
constexpr int64_t kPictureHeaderBits = 1024;


// The system's error number in a libav result, 0 when it is none.
int SystemError(int code) { return code < 0 && code > -4096 ? -code : 0; }

bool Elementary(const std::string& path) {
  std::string ext = LowerCase(FileExtension(path));
  return ext == ".m1v" || ext == ".m2v";
}

const char* MuxerName(const std::string& path, bool mpeg1) {
  if (Elementary(path)) return mpeg1 ? "mpeg1video" : "mpeg2video";
  return mpeg1 ? "mpeg" : "vob";
}

// Odd sides lose their last column or row in 4:2:0 conversions, so they
// are padded to even by repeating it. Even sides above 4094 do not exist in
// either standard (MPEG-1 has 12 bits for a side; in MPEG-2 a multiple of
// 4096 would be coded as 0): 4095 and 4096 are scaled to 4094.
constexpr int32_t kMaxCodedSide = 4094;

int32_t PaddedSide(int32_t side) {
  return side <= kMaxCodedSide && side % 2 != 0 ? side + 1 : side;
}

// Closes every MPEG video stream (ISO/IEC 11172-2 and 13818-2); without it
// libmpeg2 holds back the last pictures. A program stream then ends with
// the end code of ISO/IEC 11172-1, which libavformat leaves out.
constexpr uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};
constexpr uint32_t kProgramEndCode = 0x000001B9;

int64_t VbvSize(int64_t bitRate, AVRational rate, bool mpeg1, int width, int height) {
  int64_t limit = mpeg1                              ? kMaxVbvMpeg1
                  : width <= 720 && height <= 576 ? kMaxVbvMainLevel
                                                  : kMaxVbvHighLevel;
  // Half a second, within the limit, but never less than three average
  // pictures, below which the rate control cannot keep the rate.
  int64_t size = std::min(bitRate / 2, limit);
  int64_t threePictures = bitRate * 3 * rate.den / rate.num;
  return std::max(size, threePictures);
}

// Stuffing keeps the rate up on easy pictures, but libavcodec stuffs only
// within its packet buffer, which holds about 64 bytes a macroblock plus
// 10 000: pictures too small for the rate get it as an upper bound only.
bool CanStuff(int64_t bitRate, AVRational rate, int width, int height) {
  int64_t macroblocks = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
  int64_t pictureBytes = bitRate * rate.den / rate.num / 8;
  return pictureBytes + kStuffingMargin <= macroblocks * 64 + 10000;
}

void SetRateControl(AVCodecContext* c, double bitRate, bool mpeg1) {
  if (!(bitRate >= 1.0)) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * kConstantQuantiser;
    return;
  }
  int64_t rate = std::min<int64_t>(std::llround(std::min(bitRate, 1e18)), kMaxBitRate);
  c->bit_rate = rate;
  c->rc_max_rate = rate;
  // libavcodec's constant rate asserts on a picture that overflows the
  // buffer by more than its 16-bit delay field can say.
  if (rate >= MPEGMinBitRate(c->width, c->height) &&
      CanStuff(rate, c->framerate, c->width, c->height))
    c->rc_min_rate = rate;
  c->rc_buffer_size = static_cast<int>(VbvSize(rate, c->framerate, mpeg1, c->width, c->height));
}


// What one open stream holds; freed as a whole.
struct Encoder {
  CodecContextPtr codec;
  // Encoders of alternate groups of pictures beside codec, when more than
  // one codes the stream; ended before codec.
  std::unique_ptr<GopEncoders> groups;
  OutputPtr format;
  ScalerPtr scale;  // when the coded size differs: pictures are scaled
  bool threadedScale = false;  // the scaler runs threads: fed through frames
  std::unique_ptr<TaskTeam> team;  // of our colour conversion, when more threads are wanted
  FrameBuffers buffers;
  PacketPtr packet;
  // The last packet, written when the next one comes: the sequence end
  // code goes into the stream's last packet.
  PacketPtr held;
  bool programStream = false;
  double framesPerPicture = 1;  // picture p starts at coded frame round(p * this)
  int32_t width = 0;  // of the pictures fetched
  int32_t height = 0;
  int32_t paddedWidth = 0;  // after repeating the last column or row
  int32_t paddedHeight = 0;
  std::vector<uint8_t> padded;  // the padded picture, when it differs
  int32_t next = 0;  // number of the next picture to fetch
  bool planar = false;  // pictures come as limited-range planes
  bool live = false;
  const SoundTrack* sound = nullptr;  // of a program stream, or null
  double pictureRate = 0;
  std::unique_ptr<SoundEncoder> audio;  // MP2 beside the video
  AVStream* audioStream = nullptr;
};

}  // namespace

struct MpegEncoder::Stream {
  MpegEncoder::ErrorSink onError;
  MpegEncoder::PictureSource pictures;
  Encoder e;
  MPEGEncCounts counts{};
  int fileErrno = 0;  // of the last failure, when the file could not be written

  void release() {
    e.groups.reset();  // its threads may still be coding
    e = Encoder{};
  }

  // Frees everything, then tells the caller; the sink may not return.
  // ofFile: the file could not be written, for the system's reason in code.
  void fail(const std::string& what, int code, bool ofFile = false) {
    release();
    fileErrno = ofFile ? SystemError(code) : 0;
    std::string message = "MPEG encoder: " + what;
    if (code < 0) message += " (" + AvErrorText(code) + ")";
    if (onError) onError(message);
  }

  bool openCodec(const MPGParams& p);
  void openSound(const std::string& path);
  void encodeSound(bool end);
  int openOutput(const std::string& path, bool mpeg1);
  bool openScaler(const MPGParams& p);
  bool writeHeld();
  bool drain();
  bool writeLastPacket();
  bool encode(AVFrame* frame);
  const uint8_t* padded(const uint8_t* pixels);
  bool scale(AVFrame* frame, const uint8_t* pixels);
  int64_t codedStart(int64_t p) const {
    return std::llround(static_cast<double>(p) * e.framesPerPicture);
  }

  // The sound encoder raises: the stream is released first, as fail does.
  template <class Body>
  void soundStep(Body&& body) {
    try {
      body();
    } catch (...) {
      release();
      throw;
    }
  }
};

// How many encoders code alternate groups of pictures: one for about every
// six threads, at most three, on pictures of 1920 x 1080 pixels or more.
// Each more encoder holds its own pictures and a group's worth of frames
// waiting for it (about 60 MB at 1080p); below 1080p one encoder's slices
// come within a fifth of what more would give.
int GroupEncoderCount(const MPGParams& p) {
  constexpr int kThreadsPerEncoder = 6;
  constexpr int64_t kLeastPixels = 1920 * 1080;
  if (int64_t{p.width} * p.height < kLeastPixels) return 1;
  return std::clamp(p.threads / kThreadsPerEncoder, 1, 3);
}

// An encoder of the stream's settings with `threads` slice threads. One of
// several codes closed groups that the key frames it is sent begin, without
// scene-change detection; a later one starts its rate control mid-stream.
AVCodecContext* OpenVideoEncoder(const AVCodec* codec, const MPGParams& p, int threads,
                                 bool closedGroups, int& result, bool later = false) {
  AVCodecContext* c = avcodec_alloc_context3(codec);
  result = c ? 0 : AVERROR(ENOMEM);
  if (!c) return nullptr;
  AVRational rate = kFrameRates[p.rateCode >= 1 && p.rateCode <= 8 ? p.rateCode : 1];
  c->width = MPEGCodedSide(p.width);
  c->height = MPEGCodedSide(p.height);
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->framerate = rate;
  c->time_base = av_inv_q(rate);
  c->gop_size = kGopSize;
  c->max_b_frames = kBFrames;
  if (closedGroups) {
    // The longest group libavcodec takes: the key frames sent begin them.
    c->gop_size = 600;
    c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
  }
  // libavcodec codes one slice per thread, at most one per macroblock row
  // (more would only be cut back with a warning).
  c->thread_count = std::clamp(threads, 1, std::min(kMaxThreads, (c->height + 15) / 16));
  c->thread_type = FF_THREAD_SLICE;
  SetRateControl(c, p.bitRate, p.mpeg1 != 0);
  // Each encoder would start with the buffer three quarters full and spend
  // that on its first pictures, a burst a stream has once: with a second
  // encoder a four-second 1080p movie came out 12 % larger than one
  // encoder's. A later one starts half full, where a running stream's
  // buffer is on average (9 %, 3 % at twelve seconds; from a quarter full
  // its first group lost half a decibel).
  if (later && c->rc_buffer_size > 0) c->rc_initial_buffer_occupancy = c->rc_buffer_size / 2;
  if ((result = avcodec_open2(c, codec, nullptr)) < 0) avcodec_free_context(&c);
  return c;
}

bool MpegEncoder::Stream::openCodec(const MPGParams& p) {
  bool mpeg1 = p.mpeg1 != 0;
  const AVCodec* codec =
      avcodec_find_encoder(mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) {
    fail("no MPEG encoder in libavcodec", 0);
    return false;
  }
  e.packet.reset(av_packet_alloc());
  e.held.reset(av_packet_alloc());
  if (!e.packet || !e.held) {
    fail("cannot start the encoder", AVERROR(ENOMEM));
    return false;
  }
  const int encoders = GroupEncoderCount(p);
  const int threads = std::max(1, p.threads / encoders);
  std::vector<AVCodecContext*> contexts;
  int r = 0;
  for (int k = 0; k < encoders && r >= 0; ++k) {
    contexts.push_back(OpenVideoEncoder(codec, p, threads, encoders > 1, r, k > 0));
    if (k == 0) e.codec.reset(contexts.back());
  }
  if (r < 0) {
    for (size_t k = 1; k < contexts.size(); ++k) avcodec_free_context(&contexts[k]);
    fail("cannot start the encoder", r);
    return false;
  }
  if (encoders > 1) e.groups = std::make_unique<GopEncoders>(std::move(contexts), kGopSize);
  return true;
}

void MpegEncoder::Stream::openSound(const std::string& path) {
  soundStep([&] {
    const SoundTrack& track = *e.sound;
    e.audio = std::make_unique<SoundEncoder>(FileShownName(path), track, "mp2", 96000 * int64_t{track.channels}, false);
    e.audioStream = avformat_new_stream(e.format.get(), nullptr);
    if (!e.audioStream) Raise(kErrMemAlloc);
    e.audioStream->time_base = e.audio->context()->time_base;
    if (avcodec_parameters_from_context(e.audioStream->codecpar, e.audio->context()) < 0)
      Raise(kErrMemAlloc);
  });
}

// The sound that plays while the pictures fetched so far show; at the end
// what the encoder still holds.
void MpegEncoder::Stream::encodeSound(bool end) {
  if (!e.audio) return;
  soundStep([&] {
    AVCodecContext* ctx = e.audio->context();
    SoundEncoder::Sink sink = [&](AVPacket* packet) {
      av_packet_rescale_ts(packet, ctx->time_base, e.audioStream->time_base);
      packet->stream_index = e.audioStream->index;
      if (int r = av_interleaved_write_frame(e.format.get(), packet); r < 0)
        RaiseWith(kErrMovieWrite, "MPEG sound: " + AvErrorText(r));
    };
    e.audio->EncodeTo(SoundFramesFor(*e.sound, e.pictureRate, e.next), sink);
    if (end) e.audio->Finish(sink);
  });
}

// 0: created; 1: the file cannot be created; 2: failed and reported.
int MpegEncoder::Stream::openOutput(const std::string& path, bool mpeg1) {
  AVFormatContext* made = nullptr;
  int r = avformat_alloc_output_context2(&made, nullptr, MuxerName(path, mpeg1), path.c_str());
  e.format.reset(made);
  if (r < 0 || !e.format) {
    fail("cannot set up the stream", r);
    return 2;
  }
  AVStream* stream = avformat_new_stream(e.format.get(), nullptr);
  if (!stream) {
    fail("cannot set up the stream", AVERROR(ENOMEM));
    return 2;
  }
  stream->time_base = e.codec->time_base;
  if ((r = avcodec_parameters_from_context(stream->codecpar, e.codec.get())) < 0) {
    fail("cannot set up the stream", r);
    return 2;
  }
  // The program stream sizes its buffers from the video buffer the encoder
  // declared.
  for (int i = 0; i < e.codec->nb_coded_side_data; ++i) {
    const AVPacketSideData& sd = e.codec->coded_side_data[i];
    uint8_t* copy = av_stream_new_side_data(stream, sd.type, sd.size);
    if (copy) std::copy(sd.data, sd.data + sd.size, copy);
  }
  if (e.sound && !Elementary(path)) openSound(path);
  // "file:" keeps a name with a colon from being taken for a protocol.
  std::string url = "file:" + NativePath(path);
  if ((r = avio_open(&e.format->pb, url.c_str(), AVIO_FLAG_WRITE)) < 0) {
    release();
    fileErrno = SystemError(r);
    return 1;
  }
  if ((r = avformat_write_header(e.format.get(), nullptr)) < 0) {
    fail("cannot write the stream header", r, true);
    return 2;
  }
  return 0;
}

bool MpegEncoder::Stream::openScaler(const MPGParams& p) {
  int threads = std::clamp(p.threads, 1, kMaxThreads);
  if (!e.buffers.open(AV_PIX_FMT_YUV420P, e.codec->width, e.codec->height)) {
    fail("cannot hold a picture", AVERROR(ENOMEM));
    return false;
  }
  // Pictures coded at their padded size only change colours: ours, in
  // bands on the team (the same bytes for any thread count).
  if (PaddedSide(p.width) == e.codec->width && PaddedSide(p.height) == e.codec->height) {
    e.team = YuvTeam(threads);
    return true;
  }
  // One thread keeps the plain interface; more cut each picture into bands,
  // which gives the same pictures.
  e.threadedScale = threads > 1;
  e.scale.reset(sws_alloc_context());
  if (SwsContext* sws = e.scale.get()) {
    av_opt_set_int(sws, "srcw", PaddedSide(p.width), 0);
    av_opt_set_int(sws, "srch", PaddedSide(p.height), 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(sws, "dstw", e.codec->width, 0);
    av_opt_set_int(sws, "dsth", e.codec->height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "threads", threads, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) e.scale.reset();
  }
  if (!e.scale) {
    fail("cannot convert pictures of that size", 0);
    return false;
  }
  return true;
}

// Hands the held packet to the muxer, which takes it.
bool MpegEncoder::Stream::writeHeld() {
  if (e.held->size == 0) return true;
  if (int r = av_interleaved_write_frame(e.format.get(), e.held.get()); r < 0) {
    fail("cannot write the stream", r, true);
    return false;
  }
  return true;
}

// Writes every packet the encoder has ready but the last, which is held.
bool MpegEncoder::Stream::drain() {
  for (;;) {
    int r = e.groups ? e.groups->receive(e.packet.get())
                     : avcodec_receive_packet(e.codec.get(), e.packet.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      fail("cannot encode a picture", r);
      return false;
    }
    av_packet_rescale_ts(e.packet.get(), e.codec->time_base, e.format->streams[0]->time_base);
    e.packet->stream_index = 0;
    if (!writeHeld()) return false;
    av_packet_move_ref(e.held.get(), e.packet.get());
  }
}

// The held packet with the sequence end code after its data.
bool MpegEncoder::Stream::writeLastPacket() {
  if (e.held->size == 0) return true;
  int size = e.held->size;
  int r = av_new_packet(e.packet.get(), size + static_cast<int>(sizeof kSequenceEndCode));
  if (r >= 0) r = av_packet_copy_props(e.packet.get(), e.held.get());
  if (r < 0) {
    fail("cannot end the stream", r);
    return false;
  }
  std::copy(e.held->data, e.held->data + size, e.packet->data);
  std::copy(std::begin(kSequenceEndCode), std::end(kSequenceEndCode), e.packet->data + size);
  av_packet_unref(e.held.get());
  av_packet_move_ref(e.held.get(), e.packet.get());
  return writeHeld();
}

// Sends one picture (null: the end of the stream) and writes what comes out.
bool MpegEncoder::Stream::encode(AVFrame* frame) {
  int r = e.groups ? e.groups->send(frame) : avcodec_send_frame(e.codec.get(), frame);
  if (r < 0) {
    fail("cannot encode a picture", r);
    return false;
  }
  return drain();
}

// The picture with its last column and row repeated up to the padded size.
const uint8_t* MpegEncoder::Stream::padded(const uint8_t* pixels) {
  if (e.paddedWidth == e.width && e.paddedHeight == e.height) return pixels;
  e.padded.resize(static_cast<size_t>(e.paddedWidth) * 3 * e.paddedHeight);
  PadEdges(pixels, ptrdiff_t{e.width} * 3, e.width, e.height, 3, e.paddedWidth, e.paddedHeight,
           e.padded.data());
  return e.padded.data();
}

int32_t MPEGCodedSide(int32_t side) { return std::min(PaddedSide(side), kMaxCodedSide); }

double MPEGMinBitRate(int32_t width, int32_t height) {
  int64_t macroblocks =
      int64_t{(MPEGCodedSide(width) + 15) / 16} * ((MPEGCodedSide(height) + 15) / 16);
  return 2.0 * static_cast<double>(macroblocks * kCoarsestMacroblockBits + kPictureHeaderBits);
}

MpegEncoder::MpegEncoder(ErrorSink onError, PictureSource pictures)
    : stream_(std::make_unique<Stream>()) {
  stream_->onError = std::move(onError);
  stream_->pictures = std::move(pictures);
}

MpegEncoder::~MpegEncoder() = default;

bool MpegEncoder::create(const std::string& path, const MPGParams& p) {
  Stream& s = *stream_;
  Encoder& e = s.e;
  s.counts.creates += 1;
  s.fileErrno = 0;
  s.release();
  e.sound = p.sound;
  e.pictureRate = p.pictureRate;
  if (p.width < 1 || p.width > 4096 || p.height < 1 || p.height > 4096) {
    s.fail("pictures of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
               " pixels cannot be encoded", 0);
    return false;
  }
  // Planar pictures are copied, never scaled.
  if (p.planar && (MPEGCodedSide(p.width) != p.width || MPEGCodedSide(p.height) != p.height)) {
    s.fail("planar pictures of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
               " pixels cannot be encoded",
           0);
    return false;
  }
  if (!s.openCodec(p)) return false;
  if (s.openOutput(path, p.mpeg1 != 0) != 0) return false;
  if (!s.openScaler(p)) return false;
  e.width = p.width;
  e.height = p.height;
  e.paddedWidth = PaddedSide(p.width);
  e.paddedHeight = PaddedSide(p.height);
  e.programStream = !Elementary(path);
  e.planar = p.planar;
  e.framesPerPicture =
      p.framesPerPicture >= 1 && std::isfinite(p.framesPerPicture) ? p.framesPerPicture : 1.0;
  e.live = true;
  return true;
}

// The padded picture scaled to the coded size into frame; false (failed)
// when libswscale refuses.
bool MpegEncoder::Stream::scale(AVFrame* frame, const uint8_t* pixels) {
  const uint8_t* rows[1] = {padded(pixels)};
  const int stride[1] = {e.paddedWidth * 3};
  if (!e.threadedScale) {
    sws_scale(e.scale.get(), rows, stride, 0, e.paddedHeight, frame->data, frame->linesize);
    return true;
  }
  // Only the frame interface runs the scaler's threads; the source frame
  // borrows the picture.
  FramePtr source(av_frame_alloc());
  if (source) {
    source->format = AV_PIX_FMT_BGR24;
    source->width = e.paddedWidth;
    source->height = e.paddedHeight;
    source->data[0] = const_cast<uint8_t*>(rows[0]);
    source->linesize[0] = stride[0];
    source->buf[0] = av_buffer_create(source->data[0], static_cast<size_t>(stride[0]) * e.paddedHeight,
                                      [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  }
  int r = source && source->buf[0] ? sws_scale_frame(e.scale.get(), frame, source.get()) : AVERROR(ENOMEM);
  if (r < 0) fail("cannot convert the picture", r);
  return r >= 0;
}

void MpegEncoder::put() {
  Stream& s = *stream_;
  Encoder& e = s.e;
  s.counts.puts += 1;
  if (!e.live) return;
  const uint8_t* pixels = s.pictures ? s.pictures(e.next) : nullptr;
  if (!pixels) {
    s.fail("no picture for frame " + std::to_string(e.next), 0);
    return;
  }
  FramePtr frame(av_frame_alloc());
  if (!frame || !e.buffers.next(frame.get())) {
    s.fail("cannot hold a picture", AVERROR(ENOMEM));
    return;
  }
  if (e.scale) {
    if (!s.scale(frame.get(), pixels)) return;
  } else {
    YuvTarget target;
    YuvTargetOf(AV_PIX_FMT_YUV420P, frame->data, frame->linesize, e.codec->width, e.codec->height, target);
    if (e.planar)
      PlanarToYuvOnTeam(PlanarOf(pixels, e.width, e.height, false), target, e.team.get());
    else
      BgrToYuvOnTeam(pixels, ptrdiff_t{e.width} * 3, e.width, e.height, target, e.team.get());
  }
  // The encoder keeps its own reference to what it is sent, so one frame
  // serves every repeat.
  int64_t first = s.codedStart(e.next), end = s.codedStart(e.next + 1);
  e.next += 1;
  for (int64_t n = first; n < end; ++n) {
    frame->pts = n;
    if (!s.encode(frame.get())) return;
  }
  s.encodeSound(false);
}

void MpegEncoder::close() {
  Stream& s = *stream_;
  Encoder& e = s.e;
  s.counts.closes += 1;
  if (!e.live) return;
  s.encodeSound(true);
  if (!s.encode(nullptr) || !s.writeLastPacket()) return;
  AVFormatContext* format = e.format.get();
  int r = av_write_trailer(format);
  if (r >= 0 && e.programStream) avio_wb32(format->pb, kProgramEndCode);
  // Closing drops the error of its own last flush.
  if (r >= 0) avio_flush(format->pb);
  if (r >= 0) r = format->pb->error;
  if (r >= 0) r = avio_closep(&format->pb);
  if (r < 0) {
    s.fail("cannot complete the file", r, true);
    return;
  }
  s.release();
}

int MpegEncoder::fileErrno() const { return stream_->fileErrno; }

MPEGEncCounts MpegEncoder::counts() const { return stream_->counts; }

}  // namespace kiv
