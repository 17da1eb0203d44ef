/*
 * Decodes the sound of a file or of a block of memory into interleaved 16-bit samples, mono or
 * stereo, at the source's own rate. The two loaders differ only in how they open the input; both
 * then go through Decode, which opens the decoder, builds a converter from its parameters, appends
 * the converted frames to the track and cuts off the start offset. A Decoding carries the libav
 * objects through these steps. The remaining functions work on a finished track: they shorten and
 * fade it, or translate between its length and a count of video frames.
 */
#include "formats/sound/sound_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "platform/libav_handles.h"
#include "platform/libav_log.h"
#include "runtime/monitor.h"
#include "runtime/report.h"

namespace kiv {
namespace {

// A sound longer than this is no soundtrack of a slideshow, and would ask
// for more memory than it deserves (1.4 GB at 48 kHz).
constexpr int64_t kMaxSoundSeconds = 2 * 3600;

struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
// The buffer is freed through the context because libavformat may have replaced the one it was
// given, and avio_context_free leaves it alone.
struct IoCloser {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

[[noreturn]] void Fail(const std::string& name, const std::string& why) {
  RaiseWith(kErrAudioConv, name + ": " + why);
}

// Bytes in memory as libavformat's input.
struct MemoryInput {
  const uint8_t* data;
  size_t size;
  // Stays between 0 and size, so the subtraction in ReadMemory cannot wrap.
  size_t at;
};

// Gives what is left when less than size remains: at 90 of 100 bytes a request for 64 returns 10,
// and the next one AVERROR_EOF.
int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto& in = *static_cast<MemoryInput*>(opaque);
  size_t n = std::min(static_cast<size_t>(size), in.size - in.at);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, in.data + in.at, n);
  in.at += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto& in = *static_cast<MemoryInput*>(opaque);
  // A question about the total size, which must not move the position.
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(in.size);
  // The mask drops flags such as AVSEEK_FORCE that libavformat may add to whence.
  int64_t base = (whence & 3) == SEEK_CUR   ? static_cast<int64_t>(in.at)
                 : (whence & 3) == SEEK_END ? static_cast<int64_t>(in.size)
                                            : 0;
  int64_t to = base + offset;
  // A target equal to the size is valid; the next read then reports the end.
  if (to < 0 || to > static_cast<int64_t>(in.size)) return AVERROR(EINVAL);
  in.at = static_cast<size_t>(to);
  return to;
}

// The decoder of the file's first sound stream, and the converter to
// interleaved 16-bit samples with one or two channels.
struct Decoding {
  InputPtr format;
  CodecContextPtr codec;
  std::unique_ptr<SwrContext, SwrCloser> swr;
  int stream = -1;
  // What the converter takes; the decoder's own fields follow the frames.
  int inRate = 0;
  int inFormat = -1;
  int inChannels = 0;
  // Last, so that it ends first: no line is routed to an object being freed.
  std::unique_ptr<LibavLogRoute> log = std::make_unique<LibavLogRoute>();
};

void OpenDecoder(Decoding& d, const std::string& name) {
  d.log->add(d.format.get());
  int error = avformat_find_stream_info(d.format.get(), nullptr);
  if (error < 0) Fail(name, AvErrorText(error));
  const AVCodec* decoder = nullptr;
  // Returns a stream index or a negative error, and finds the matching decoder along the way.
  d.stream = av_find_best_stream(d.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (d.stream == AVERROR_STREAM_NOT_FOUND) Fail(name, "no sound in the file");
  if (d.stream < 0 || !decoder) Fail(name, "no decoder for its sound");
  d.codec.reset(avcodec_alloc_context3(decoder));
  if (!d.codec) Fail(name, AvErrorText(AVERROR(ENOMEM)));
  d.log->add(d.codec.get());
  error = avcodec_parameters_to_context(d.codec.get(), d.format->streams[d.stream]->codecpar);
  if (error >= 0) error = avcodec_open2(d.codec.get(), decoder, nullptr);
  if (error < 0) Fail(name, AvErrorText(error));
  // The converter and all later time arithmetic need both values above zero.
  if (d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0)
    Fail(name, "no sample rate or channels stated");
}

void OpenConverter(Decoding& d, const std::string& name, SoundTrack& track) {
  const AVCodecContext& c = *d.codec;
  // Kept apart because the decoder may update its own fields midway; Receive compares each frame
  // with these.
  d.inRate = c.sample_rate;
  d.inFormat = c.sample_fmt;
  d.inChannels = c.ch_layout.nb_channels;
  track.rate = c.sample_rate;
  // Mono stays mono and stereo stays stereo; six channels become two.
  track.channels = std::min(c.ch_layout.nb_channels, 2);
  if (c.ch_layout.nb_channels > 2)
    ReportWarning(name + ": its " + std::to_string(c.ch_layout.nb_channels) +
                  " sound channels were mixed down to two.");
  AVChannelLayout in{}, out{};
  // An unspecified order gives only a count, so the usual layout for that count is assumed; mixing
  // needs to know which channel is which.
  if (c.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, c.ch_layout.nb_channels);
  else
    av_channel_layout_copy(&in, &c.ch_layout);
  av_channel_layout_default(&out, track.channels);
  SwrContext* swr = nullptr;
  int error = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, track.rate, &in, c.sample_fmt,
                                  c.sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  // Handed over before the error check, so that a converter that fails to initialise is still
  // freed.
  d.swr.reset(swr);
  if (error >= 0) error = swr_init(swr);
  if (error < 0) Fail(name, AvErrorText(error));
}

// Converts one decoded frame onto the end of the track; a null frame flushes what the converter
// still holds. The vector grows by the upper bound room and shrinks to what arrived: with room
// 1056 and got 1024 a stereo track grows by 2112 samples, then gives 64 back.
void Append(Decoding& d, const std::string& name, const AVFrame* frame, SoundTrack& track) {
  int room = swr_get_out_samples(d.swr.get(), frame ? frame->nb_samples : 0);
  if (room <= 0) return;
  // Checked before the memory is asked for. At 48 kHz the limit is 345,600,000 sample frames.
  if (track.Frames() + room > kMaxSoundSeconds * track.rate)
    Fail(name, "the sound is longer than 2 hours");
  size_t at = track.samples.size();
  track.samples.resize(at + static_cast<size_t>(room) * track.channels);
  // Taken after the resize, which may move the samples.
  auto* out = reinterpret_cast<uint8_t*>(track.samples.data() + at);
  int got = swr_convert(d.swr.get(), &out, room,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                        frame ? frame->nb_samples : 0);
  if (got < 0) Fail(name, AvErrorText(got));
  track.samples.resize(at + static_cast<size_t>(got) * track.channels);
}

// Frames the decoder has ready; a frame whose format changed midway ends
// the sound there (it would need another converter).
bool Receive(Decoding& d, const std::string& name, AVFrame* frame, SoundTrack& track) {
  for (;;) {
    int error = avcodec_receive_frame(d.codec.get(), frame);
    // True lets the caller go on: the decoder wants another packet or has been drained.
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
    if (error < 0) Fail(name, AvErrorText(error));
    bool same = frame->sample_rate == d.inRate && frame->format == d.inFormat &&
                frame->ch_layout.nb_channels == d.inChannels;
    if (same) Append(d, name, frame, track);
    av_frame_unref(frame);
    if (!same) return false;
  }
}

void DecodeAll(Decoding& d, const std::string& name, SoundTrack& track) {
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) Fail(name, AvErrorText(AVERROR(ENOMEM)));
  bool going = true;
  // The end of the file and a read error both stop the loop, and what was decoded up to then is
  // kept.
  while (going && av_read_frame(d.format.get(), packet.get()) >= 0) {
    if (packet->stream_index == d.stream) {
      // A damaged packet loses its own samples, not the soundtrack.
      if (avcodec_send_packet(d.codec.get(), packet.get()) >= 0)
        going = Receive(d, name, frame.get(), track);
    }
    av_packet_unref(packet.get());
  }
  // A null packet makes the decoder release the frames it holds back. After a change of format
  // they are not wanted.
  if (going && avcodec_send_packet(d.codec.get(), nullptr) >= 0)
    Receive(d, name, frame.get(), track);
  // Runs in either case, as the converter may still hold samples of the part that was accepted.
  Append(d, name, nullptr, track);
}

void DropStart(SoundTrack& track, int32_t offsetMs) {
  // 1500 ms at 44100 Hz are 66150 sample frames, 132300 samples in stereo. The product is taken in
  // 64 bits: one minute at 48 kHz already gives 2,880,000,000.
  int64_t skip = static_cast<int64_t>(offsetMs) * track.rate / 1000;
  skip = std::min(skip, track.Frames());
  track.samples.erase(track.samples.begin(), track.samples.begin() + skip * track.channels);
}

// The length is checked twice to tell a sound that yields nothing from an offset that removes all
// of it. A returned track holds at least one sample frame.
SoundTrack Decode(Decoding& d, const std::string& name, int32_t offsetMs) {
  SoundTrack track;
  OpenDecoder(d, name);
  OpenConverter(d, name, track);
  DecodeAll(d, name, track);
  if (track.Frames() == 0) Fail(name, "no sound could be decoded");
  DropStart(track, offsetMs);
  if (track.Frames() == 0) Fail(name, "the start offset lies past the end of the sound");
  return track;
}

}  // namespace

SoundTrack LoadSoundTrack(const std::string& path, int32_t offsetMs) {
  QuietLibav();
  Decoding d;
  AVFormatContext* format = nullptr;
  int error = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (error < 0) Fail(path, AvErrorText(error));
  // Owned only from here on, since avformat_open_input frees the context itself when it fails.
  d.format.reset(format);
  return Decode(d, path, offsetMs);
}

SoundTrack DecodeSoundBytes(const uint8_t* data, size_t size, const std::string& name,
                            int32_t offsetMs) {
  QuietLibav();
  constexpr int kBuffer = 1 << 16;
  MemoryInput in{data, size, 0};
  // Must come from av_malloc, because libavformat may free or replace it.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (!buffer) Fail(name, AvErrorText(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kBuffer, 0, &in, ReadMemory, nullptr, SeekMemory));
  if (!io) {
    // Without a context nothing owns the buffer yet.
    av_free(buffer);
    Fail(name, AvErrorText(AVERROR(ENOMEM)));
  }
  // Declared after io so that it is destroyed first if a step below fails; the input refers to io
  // until it is closed.
  Decoding d;
  AVFormatContext* format = avformat_alloc_context();
  if (!format) Fail(name, AvErrorText(AVERROR(ENOMEM)));
  // Setting pb before opening marks the I/O as the caller's, so closing the input leaves it to io.
  format->pb = io.get();
  int error = avformat_open_input(&format, nullptr, nullptr, nullptr);
  if (error < 0) Fail(name, AvErrorText(error));
  d.format.reset(format);
  SoundTrack track = Decode(d, name, offsetMs);
  d = Decoding{};  // the input goes before its I/O context
  return track;
}

// Only ever shortens: a track with fewer than frames sample frames keeps its length, and the fade
// then covers its own end.
void FitSoundTrack(SoundTrack& track, int64_t frames, int32_t fadeMs) {
  if (frames < track.Frames()) track.samples.resize(static_cast<size_t>(frames) * track.channels);
  int64_t total = track.Frames();
  // No longer than the track. 10 ms at 8000 Hz are 80 sample frames, with gains running from 79/80
  // down to 0.
  int64_t fade = std::min<int64_t>(total, static_cast<int64_t>(fadeMs) * track.rate / 1000);
  for (int64_t i = 0; i < fade; ++i) {
    // Linear to silence at the last sample frame.
    double gain = static_cast<double>(fade - 1 - i) / static_cast<double>(fade);
    int16_t* frame = track.samples.data() + (total - fade + i) * track.channels;
    for (int32_t c = 0; c < track.channels; ++c)
      frame[c] = static_cast<int16_t>(std::lround(frame[c] * gain));
  }
}

// 300 video frames at 25 fps last 12 s, which is 529200 sample frames at 44100 Hz, or the whole
// track if it is shorter.
int64_t SoundFramesFor(const SoundTrack& track, double fps, int64_t videoFrames) {
  if (fps <= 0) return 0;
  auto frames =
      static_cast<int64_t>(std::llround(static_cast<double>(videoFrames) * track.rate / fps));
  return std::min(frames, track.Frames());
}

// Rounds up so that the pictures cover the whole sound: 10.01 s at 25 fps is 250.25, hence 251
// frames.
int64_t VideoFramesFor(const SoundTrack& track, double fps) {
  // A hair below a whole frame is rounding, not a frame more.
  return static_cast<int64_t>(std::ceil(track.Seconds() * fps - 1e-9));
}

}  // namespace kiv
