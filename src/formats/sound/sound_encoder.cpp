/*
 * Turns a track of 16-bit samples into encoded packets and hands them to a sink. Samples pass in
 * chunks through the converter into a FIFO, because the converter's output rarely matches the
 * frame size the encoder wants; whole encoder frames are then cut from the FIFO, sent, and the
 * finished packets drained. The positions in State carry over between calls, so EncodeTo can be
 * called repeatedly with growing ends while a movie is written. Finish comes once, after the last
 * of them, since it flushes the encoder.
 */
#include "formats/sound/sound_encoder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "platform/libav_log.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// Sample frames handed to the converter at a time.
constexpr int64_t kChunk = 4096;

[[noreturn]] void Fail(const std::string& movie, int error) {
  RaiseWith(kErrMovieCompress, movie + ": sound: " + AvErrorText(error));
}

// The list ends with a zero, and no list at all leaves the rate as it is. With 48000 and 24000 on
// offer, 44100 gives 48000 (3900 away against 20100); on a tie the earlier entry stays.
int NearestRate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return rate;
  int best = codec->supported_samplerates[0];
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
  return best;
}

// Takes whichever of S16 and planar float the encoder lists first, otherwise its first format of
// any kind. The converter adapts to the choice, so nothing else depends on it.
AVSampleFormat SampleFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_FLTP) return *f;
  return codec->sample_fmts[0];
}

}  // namespace

// Owns the libav objects. The pointers start as null so that the destructor can also clear up a
// state that was only partly built.
struct SoundEncoder::State {
  const std::string movie;
  const SoundTrack& track;
  AVCodecContext* ctx = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t fed = 0;      // track sample frames handed to the converter
  int64_t nextPts = 0;  // in the encoder's samples

  State(const std::string& m, const SoundTrack& t) : movie(m), track(t) {}
  ~State() {
    avcodec_free_context(&ctx);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  // A frame_size of 0 means the encoder accepts any count, and 1024 is then used. The value is
  // meaningful only once avcodec_open2 has run.
  int FrameSize() const { return ctx->frame_size > 0 ? ctx->frame_size : 1024; }

  void Drain(const Sink& sink) {
    for (;;) {
      int error = avcodec_receive_packet(ctx, packet);
      // Neither is a failure: EAGAIN asks for more input, EOF ends a flush.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
      if (error < 0) Fail(movie, error);
      sink(packet);
      // The packet is reused, so a sink that keeps the data needs its own reference before it
      // returns.
      av_packet_unref(packet);
    }
  }

  // Draining after each send keeps room in the encoder, so EAGAIN is not expected from the next
  // send and counts as an error. A null frame starts the flush.
  void Send(AVFrame* f, const Sink& sink) {
    int error = avcodec_send_frame(ctx, f);
    if (error < 0) Fail(movie, error);
    Drain(sink);
  }

  // Converts `count` track frames from `fed` on (or flushes, with 0) into
  // the FIFO.
  void Convert(int64_t count) {
    // An upper bound that includes samples still held in the resampler, so one swr_convert call
    // can deliver everything.
    int room = swr_get_out_samples(swr, static_cast<int>(count));
    if (room <= 0) return;
    if (av_audio_fifo_realloc(fifo, av_audio_fifo_size(fifo) + room) < 0) Fail(movie, AVERROR(ENOMEM));
    AVFrame* out = av_frame_alloc();
    if (!out) Fail(movie, AVERROR(ENOMEM));
    out->format = ctx->sample_fmt;
    out->sample_rate = ctx->sample_rate;
    out->nb_samples = room;
    int error = av_channel_layout_copy(&out->ch_layout, &ctx->ch_layout);
    if (error >= 0) error = av_frame_get_buffer(out, 0);
    // fed counts sample frames, the data is interleaved: at fed 4096 a stereo track continues at
    // sample 8192.
    const auto* in = reinterpret_cast<const uint8_t*>(track.samples.data() + fed * track.channels);
    // An earlier error is carried on in got, so that out is freed before Fail leaves the function.
    int got = error < 0 ? error
                        : swr_convert(swr, out->extended_data, room, count ? &in : nullptr,
                                      static_cast<int>(count));
    if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(out->extended_data), got);
    av_frame_free(&out);
    if (got < 0) Fail(movie, got);
    fed += count;
  }

  // Encodes whole frames from the FIFO; with `all`, the last part frame
  // too, padded with silence when the encoder takes whole frames only.
  void EncodeFifo(const Sink& sink, bool all) {
    int size = FrameSize();
    while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
      int n = std::min(size, av_audio_fifo_size(fifo));
      bool small = ctx->codec->capabilities &
                   (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      // With a size of 1024 and 300 samples left, an encoder that takes short frames gets 300; any
      // other gets 1024, the last 724 of them silent.
      frame->nb_samples = small ? n : size;
      frame->format = ctx->sample_fmt;
      frame->sample_rate = ctx->sample_rate;
      av_channel_layout_uninit(&frame->ch_layout);
      int error = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
      if (error >= 0) error = av_frame_get_buffer(frame, 0);
      // The new buffer's contents are undefined. Silence goes in first and the FIFO read
      // overwrites the first n samples, which leaves the padding silent.
      if (error >= 0)
        error = av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                       ctx->ch_layout.nb_channels, ctx->sample_fmt);
      if (error < 0) Fail(movie, error);
      av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), n);
      frame->pts = nextPts;
      // Times count encoder samples, padding included: with frames of 1024 the third starts at
      // 2048.
      nextPts += frame->nb_samples;
      Send(frame, sink);
      // Drops this buffer so that the next pass allocates a new one; the encoder may still hold a
      // reference to the old.
      av_frame_unref(frame);
    }
  }
};

SoundEncoder::SoundEncoder(const std::string& movie, const SoundTrack& track, const char* encoder,
                           int64_t bitRate, bool globalHeader)
    : s_(std::make_unique<State>(movie, track)) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec)
    RaiseWith(kErrMovieNotSupported,
              movie + ": the sound encoder " + encoder + " is not installed");
  State& s = *s_;
  s.ctx = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.ctx || !s.frame || !s.packet) Fail(movie, AVERROR(ENOMEM));
  s.ctx->sample_rate = NearestRate(codec, track.rate);
  if (s.ctx->sample_rate != track.rate)
    ReportWarning("The sound was resampled from " + std::to_string(track.rate) + " Hz to " +
                  std::to_string(s.ctx->sample_rate) + " Hz, a rate " + codec->name + " encodes.");
  s.ctx->sample_fmt = SampleFormat(codec);
  av_channel_layout_default(&s.ctx->ch_layout, track.channels);
  s.ctx->bit_rate = bitRate;
  s.ctx->time_base = AVRational{1, s.ctx->sample_rate};
  // Must be set before the encoder opens, which is when it writes its headers into the context's
  // extradata.
  if (globalHeader) s.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int error = avcodec_open2(s.ctx, codec, nullptr);
  if (error < 0)
    RaiseWith(kErrMovieCompress, movie + ": sound (" + codec->name + "): " + AvErrorText(error));
  AVChannelLayout in{};
  av_channel_layout_default(&in, track.channels);
  // The channel count stays that of the track; only rate and sample format may change here.
  error = swr_alloc_set_opts2(&s.swr, &s.ctx->ch_layout, s.ctx->sample_fmt, s.ctx->sample_rate, &in,
                              AV_SAMPLE_FMT_S16, track.rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  if (error >= 0) error = swr_init(s.swr);
  s.fifo = av_audio_fifo_alloc(s.ctx->sample_fmt, track.channels, s.FrameSize());
  if (error >= 0 && !s.fifo) error = AVERROR(ENOMEM);
  if (error < 0) Fail(movie, error);
}

SoundEncoder::~SoundEncoder() = default;

AVCodecContext* SoundEncoder::context() const { return s_->ctx; }

// end is a position in the track, not a count, and is cut to the track's length. From 0 to 10000
// the chunks are 4096, 4096 and 1808. Samples short of a full encoder frame wait in the FIFO for
// the next call, and an end already passed does nothing.
void SoundEncoder::EncodeTo(int64_t end, const Sink& sink) {
  State& s = *s_;
  end = std::min(end, s.track.Frames());
  while (s.fed < end) {
    s.Convert(std::min(kChunk, end - s.fed));
    s.EncodeFifo(sink, false);
  }
}

// The order follows the data: the converter's remainder goes into the FIFO, the FIFO's last part
// frame into the encoder, and only then is the encoder flushed, as it takes no frames after that.
void SoundEncoder::Finish(const Sink& sink) {
  State& s = *s_;
  s.Convert(0);
  s.EncodeFifo(sink, true);
  s.Send(nullptr, sink);
}

}  // namespace kiv
