#include "formats/movie_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "formats/lavf/lav_input.h"
#include "formats/lavf/lavf_info.h"
#include "platform/libav_handles.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/hav/hav_reader.h"
#include "image/qimg.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {


using Codec = CodecContextPtr;
using Frame = FramePtr;
using Scaler = ScalerPtr;
struct AnimFreer {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using Anim = std::unique_ptr<WebPAnimDecoder, AnimFreer>;

// Turns decoded frames into RGB; the converter follows size or format
// changes within the stream.
class RgbOut {
 public:
  bool Put(const AVFrame& f, const FrameSink& sink) {
    const auto format = static_cast<AVPixelFormat>(f.format);
    if (!scaler_ || f.width != width_ || f.height != height_ || format != format_) {
      width_ = f.width, height_ = f.height, format_ = format;
      // Bicubic, as the ffmpeg tool converts: the same pixels as its decode.
      scaler_.reset(sws_getContext(width_, height_, format_, width_, height_, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!scaler_) {
        failed_ = true;
        return false;
      }
      rgb_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3, 0);
    }
    uint8_t* planes[4] = {rgb_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {3 * width_, 0, 0, 0};
    sws_scale(scaler_.get(), f.data, f.linesize, 0, height_, planes, strides);
    return sink(width_, height_, rgb_.data());
  }
  // No converter for the decoded format or size: an error, not the end.
  bool Failed() const { return failed_; }

 private:
  Scaler scaler_;
  int width_ = 0, height_ = 0;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  std::vector<uint8_t> rgb_;
  bool failed_ = false;
};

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
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = "cannot decode a frame (" + AvErrorText(r) + ")";
      return false;
    }
    if (d.left == 0 || !d.out.Put(*d.frame, sink)) {
      d.stopped = true;
      if (!d.out.Failed()) return true;
      error = "cannot convert its " + std::to_string(d.frame->width) + " x " +
              std::to_string(d.frame->height) + " frames to RGB";
      return false;
    }
    if (d.left > 0) --d.left;
    if (d.left == 0) d.stopped = true;
  }
}

bool OpenDecoder(AVFormatContext* input, int& stream, Decoder& d, std::string& error) {
  const AVCodec* codec = nullptr;
  stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    error = stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "holds no video";
    return false;
  }
  d.codec.reset(avcodec_alloc_context3(codec));
  if (!d.codec || !d.frame ||
      avcodec_parameters_to_context(d.codec.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(d.codec.get(), codec, nullptr) < 0) {
    error = "cannot start the video decoder";
    return false;
  }
  return true;
}

// Animated WebP through libwebp: libavcodec 5 decodes no animation. The
// decoder composes each frame on the canvas, as players show it.
bool DecodeWebPFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                      std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWebPFile(path, bytes, error)) return false;
  // The canvas the decoder allocates, from the header, against the limit first.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    error = "cannot decode it as WebP";
    return false;
  }
  if (int64_t{features.width} * features.height * 4 > PictureLimit()) {
    error = "its canvas of " + std::to_string(features.width) + " x " +
            std::to_string(features.height) + " is larger than the picture limit";
    return false;
  }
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
  for (int64_t n = 0; (maxFrames < 0 || n < maxFrames) && WebPAnimDecoderHasMoreFrames(anim.get());
       ++n) {
    uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &rgba, &timestamp)) {
      error = "cannot decode frame " + std::to_string(n);
      return false;
    }
    for (int64_t i = 0; i < pixels; ++i) std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    if (!sink(static_cast<int32_t>(info.canvas_width), static_cast<int32_t>(info.canvas_height),
              rgb.data()))
      break;
  }
  return true;
}

uint8_t Widen(unsigned value, int bits) {
  return static_cast<uint8_t>(value << (8 - bits) | value >> (2 * bits - 8));
}

// 8-bit pixels through their palette, 16-bit R5-G6-B5 words widened to
// full range, 24-bit blue, green, red reordered.
void ToRgb(const Qimg& img, std::vector<uint8_t>& rgb) {
  const size_t pixels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  rgb.resize(pixels * 3);
  const uint8_t* p = img.data;
  for (size_t i = 0; i < pixels; ++i, p += img.bytesPerPixel) {
    uint8_t* out = &rgb[3 * i];
    if (img.bytesPerPixel == 1) {
      out[0] = img.palette[p[0]][2], out[1] = img.palette[p[0]][1], out[2] = img.palette[p[0]][0];
    } else if (img.bytesPerPixel == 2) {
      const unsigned w = p[0] | p[1] << 8;
      out[0] = Widen(w >> 11, 5), out[1] = Widen(w >> 5 & 63, 6), out[2] = Widen(w & 31, 5);
    } else {
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
  }
}

// HAV through the library's own decoder, lossless.
bool DecodeHavFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                     std::string& error) {
  HAVReader reader;
  Qimg img;
  std::vector<uint8_t> rgb;
  int32_t code = CodeOf([&] {
    reader.open(path);
    for (int32_t n = 0; n < reader.header().frameCount && (maxFrames < 0 || n < maxFrames); ++n) {
      reader.frame(n, img);
      ToRgb(img, rgb);
      if (!sink(img.width, img.height, rgb.data())) break;
    }
  });
  if (code != 0) error = ErrLastText();
  return code == 0;
}

// Everything else through libav.
bool DecodeLibavFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                       std::string& error) {
  if (IsWebPFile(path)) return DecodeWebPFrames(path, maxFrames, sink, error);
  LavInput input;
  if (!OpenLavInput(path, input, error)) return false;
  int stream = -1;
  Decoder d{};
  d.left = maxFrames;
  if (!OpenDecoder(input.get(), stream, d, error)) return false;
  LavPacket packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return false;
  }
  while (!d.stopped && av_read_frame(input.get(), packet.get()) >= 0) {
    bool ours = packet->stream_index == stream;
    int r = ours ? avcodec_send_packet(d.codec.get(), packet.get()) : 0;
    av_packet_unref(packet.get());
    // A damaged packet is skipped, as players do; what follows may decode.
    if (r < 0 && r != AVERROR_INVALIDDATA) {
      error = "cannot decode a frame (" + AvErrorText(r) + ")";
      return false;
    }
    if (ours && !Drain(d, sink, error)) return false;
  }
  if (!d.stopped) {
    avcodec_send_packet(d.codec.get(), nullptr);  // the frames the decoder still holds
    if (!Drain(d, sink, error)) return false;
  }
  return true;
}

}  // namespace

bool DecodeMovieFrames(const std::string& path, int64_t maxFrames, const FrameSink& sink,
                       std::string& error) {
  QUniInfo info;
  const bool known = UniInfo(path, info) && info.video.present;
  if (known && info.type == kFmtHAV) return DecodeHavFrames(path, maxFrames, sink, error);
  // A FLIC file ends with a ring frame that returns to the first picture;
  // it is no frame of the movie.
  const int64_t frames = info.video.frames;
  if (known && info.type == kFmtFLC && frames > 0 && (maxFrames < 0 || maxFrames > frames))
    maxFrames = frames;
  return DecodeLibavFrames(path, maxFrames, sink, error);
}

}  // namespace kiv
