/*
 * Decodes the video of a file into packed RGB frames and hands them one at a time to the caller's
 * sink. DecodeMovieFrames looks at the first bytes: WebP is decoded by libwebp from memory,
 * anything else goes through libavformat and libavcodec. On that second path each video packet is
 * sent to the decoder, Drain collects the frames it yields, and RgbOut converts them. Decoder
 * carries the frame budget and the stop flag between these steps. A sink that returns false ends
 * the work early, which counts as success.
 */
#include "movie_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <webp/demux.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "runtime/picture_limit.h"

namespace kivtool {
namespace {

// The FFmpeg calls take the address of a pointer and null it; here that is only the parameter's
// copy, which is enough because unique_ptr lets go of its own.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;
struct AnimFreer {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using Anim = std::unique_ptr<WebPAnimDecoder, AnimFreer>;

std::string Text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Turns decoded frames into RGB; the converter follows size or format
// changes within the stream.
class RgbOut {
 public:
  // The sink gets a pointer into rgb_, which the next frame overwrites, so it must copy what it
  // wants to keep.
  bool Put(const AVFrame& f, const FrameSink& sink) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    if (!scaler_ || f.width != width_ || f.height != height_ || format != format_) {
      width_ = f.width, height_ = f.height, format_ = format;
      // Bicubic, as the ffmpeg tool converts: the same pixels as its decode.
      scaler_.reset(sws_getContext(width_, height_, format_, width_, height_, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!scaler_) return false;
      rgb_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3, 0);
    }
    // Packed RGB uses a single plane. The stride has no padding, so rows follow each other
    // directly: at width 5 each row takes 15 bytes.
    uint8_t* planes[4] = {rgb_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {3 * width_, 0, 0, 0};
    sws_scale(scaler_.get(), f.data, f.linesize, 0, height_, planes, strides);
    return sink(width_, height_, rgb_.data());
  }

 private:
  Scaler scaler_;
  int width_ = 0, height_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  std::vector<uint8_t> rgb_;
};

// State of one decoding run. The one frame is reused throughout, as avcodec_receive_frame releases
// its old contents before filling it.
struct Decoder {
  Codec codec;
  Frame frame{av_frame_alloc()};
  RgbOut out;
  int64_t left;    // frames still wanted; negative: all
  bool stopped = false;  // the sink or the frame limit ended it
};

// Drains what the decoder has; false on a decoding error.
bool Drain(Decoder& d, const FrameSink& sink, std::string& error) {
  for (;;) {
    int r = avcodec_receive_frame(d.codec.get(), d.frame.get());
    // EAGAIN means the decoder wants another packet, EOF that it has been flushed empty; both are
    // normal ends of a drain.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = "cannot decode a frame (" + Text(r) + ")";
      return false;
    }
    // The test for 0 comes before Put so that a limit of 0 delivers nothing, even though a frame
    // has been decoded.
    if (d.left == 0 || !d.out.Put(*d.frame, sink)) {
      d.stopped = true;
      return true;
    }
    // With a limit of 2, left goes 2, 1, 0 and the second frame sets stopped, so the caller reads
    // no more packets. A negative limit is never counted down.
    if (d.left > 0) --d.left;
    if (d.left == 0) d.stopped = true;
  }
}

bool OpenDecoder(AVFormatContext* input, int& stream, Decoder& d, std::string& error) {
  const AVCodec* codec = nullptr;
  // The two -1 arguments leave the choice of stream to the library, which also looks up a decoder
  // for it.
  stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    error = stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "holds no video";
    return false;
  }
  d.codec.reset(avcodec_alloc_context3(codec));
  // The stream's parameters must be copied before the codec is opened, since decoders take their
  // setup data from them. The frame allocated with the Decoder is checked here too.
  if (!d.codec || !d.frame ||
      avcodec_parameters_to_context(d.codec.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(d.codec.get(), codec, nullptr) < 0) {
    error = "cannot start the video decoder";
    return false;
  }
  return true;
}

// Bytes 4 to 7 hold the RIFF size and are not compared. A file that is missing or shorter than 12
// bytes gives false, so libavformat gets to report on it.
bool StartsAsWebP(std::ifstream& file) {
  char head[12] = {};
  return file.read(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WEBP", 4) == 0;
}

// Animated WebP through libwebp: libavcodec 5 decodes no animation. The
// decoder composes each frame on the canvas, as players show it.
bool DecodeWebPFrames(std::ifstream& file, int64_t maxFrames, const FrameSink& sink,
                      std::string& error) {
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // The file is taken apart in memory; a size past the picture limit is no WebP.
  if (size <= 0 || size > kiv::PictureLimit()) {
    error = "cannot read it as a WebP file of a plausible size";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    error = "cannot read the file";
    return false;
  }
  // WebPData only points into bytes, so bytes must outlive the decoder; being declared earlier, it
  // is destroyed later.
  WebPData data = {bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimInfo info;
  Anim anim(WebPAnimDecoderNew(&data, &options));
  if (!anim || !WebPAnimDecoderGetInfo(anim.get(), &info)) {
    error = "cannot decode it as WebP";
    return false;
  }
  const int64_t pixels = int64_t{info.canvas_width} * info.canvas_height;
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
  for (int64_t n = 0; (maxFrames < 0 || n < maxFrames) && WebPAnimDecoderHasMoreFrames(anim.get()); ++n) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    // The canvas returned in rgba belongs to the decoder and holds good only until the next call,
    // so it is copied out at once.
    if (!WebPAnimDecoderGetNext(anim.get(), &rgba, &timestamp)) {
      error = "cannot decode frame " + std::to_string(n);
      return false;
    }
    // Drops the alpha byte without blending: pixel 2 moves from bytes 8-10 of the canvas to bytes
    // 6-8 of rgb.
    for (int64_t i = 0; i < pixels; ++i) std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    if (!sink(static_cast<int32_t>(info.canvas_width), static_cast<int32_t>(info.canvas_height),
              rgb.data()))
      break;
  }
  return true;
}

}  // namespace

bool DecodeMovieFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                       std::string& error) {
  // The stream lives only as long as this if statement, so the file is closed again before
  // libavformat opens it.
  if (std::ifstream file(path, std::ios::binary); StartsAsWebP(file))
    return DecodeWebPFrames(file, maxFrames, sink, error);
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input leaves nothing to free, so Input takes the pointer only after
  // success.
  if (int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0) {
    error = "cannot open as a movie (" + Text(r) + ")";
    return false;
  }
  Input input(raw);
  if (int r = avformat_find_stream_info(input.get(), nullptr); r < 0) {
    error = "cannot read the streams (" + Text(r) + ")";
    return false;
  }
  int stream = -1;
  Decoder d{};
  d.left = maxFrames;
  if (!OpenDecoder(input.get(), stream, d, error)) return false;
  Packet packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while (!d.stopped && av_read_frame(input.get(), packet.get()) >= 0) {
    bool ours = packet->stream_index == stream;
    int r = ours ? avcodec_send_packet(d.codec.get(), packet.get()) : 0;
    // Each read gives the packet a new reference, which must be dropped before the next one; the
    // decoder keeps its own where it needs the data.
    av_packet_unref(packet.get());
    // A damaged packet is skipped, as players do; what follows may decode.
    if (r < 0 && r != AVERROR_INVALIDDATA) {
      error = "cannot decode a frame (" + Text(r) + ")";
      return false;
    }
    // Emptying the decoder after each packet leaves it ready to accept the next one.
    if (ours && !Drain(d, sink, error)) return false;
  }
  if (!d.stopped) {
    // Decoders hold back frames that are shown out of coding order. The null packet makes them
    // release these, after which Drain ends at EOF.
    avcodec_send_packet(d.codec.get(), nullptr);  // the frames the decoder still holds
    if (!Drain(d, sink, error)) return false;
  }
  return true;
}

}  // namespace kivtool
