/*
 * Describes a movie file by one of two routes, chosen from its first twelve bytes. A WebP file is
 * read whole into memory and walked frame by frame; anything else goes through libavformat, where
 * the stream parameters are copied first and the packets counted last, because counting reads the
 * demuxer to its end. Both routes fill one LavfDescription, or give a reason for failing. LavfInfo
 * condenses that description into a QFFInfo and raises the reason as an error.
 */
#include "formats/lavf/lavf_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "formats/lavf/lav_input.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"

namespace kiv {
namespace {

struct DemuxFreer {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxFreer>;

// libav's name functions return null for values they don't know, and a std::string must not be
// built from null.
std::string Name(const char* name) { return name ? name : ""; }

// "Unspecified" reads as not stated, which is what it means. The demuxers
// copy the file's number into the enum field unchecked, so it is read as
// the int it is and named only when it is one of the enum's values.
template <typename T>
std::string Signalled(const T& field, T unspecified, T count, const char* (*name)(T)) {
  static_assert(sizeof(T) == sizeof(int));
  int raw = 0;
  // Copying the bytes avoids loading an enum object whose value may lie outside the enum; the size
  // assertion above keeps the copy exact.
  std::memcpy(&raw, &field, sizeof raw);
  if (raw == unspecified) return std::string();
  // The bounds are tested before the cast, so the name function sees only values of the enum. A
  // colour range of 9, for example, comes out as "unknown (9)".
  const char* text = raw >= 0 && raw < count ? name(static_cast<T>(raw)) : nullptr;
  return text ? text : "unknown (" + std::to_string(raw) + ")";
}

// Leaves out untouched unless both parts are positive, so a zero rateNum still means that no rate
// was found. DescribeVideo relies on this to try its second source.
void Rate(AVRational r, LavfDescription& out) {
  if (r.num > 0 && r.den > 0) out.rateNum = r.num, out.rateDen = r.den;
}

void DescribeVideo(const AVStream& s, LavfDescription& out) {
  const AVCodecParameters& p = *s.codecpar;
  out.codec = avcodec_get_name(p.codec_id);
  out.profile = Name(avcodec_profile_name(p.codec_id, p.profile));
  out.width = p.width;
  out.height = p.height;
  // A stream without a known pixel format holds -1 here, and pixelFormat then stays empty.
  if (p.format >= 0 && p.format < AV_PIX_FMT_NB)
    out.pixelFormat = Name(av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format)));
  out.range =
      Signalled(p.color_range, AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_NB, av_color_range_name);
  out.matrix = Signalled(p.color_space, AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_NB, av_color_space_name);
  out.primaries =
      Signalled(p.color_primaries, AVCOL_PRI_UNSPECIFIED, AVCOL_PRI_NB, av_color_primaries_name);
  out.transfer =
      Signalled(p.color_trc, AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_NB, av_color_transfer_name);
  out.bitRate = p.bit_rate;
  // Only asks whether the linked libavcodec has a decoder for the codec; nothing is decoded.
  out.decodable = avcodec_find_decoder(p.codec_id) != nullptr;
  Rate(s.avg_frame_rate, out);
  if (out.rateNum == 0) Rate(s.r_frame_rate, out);
}

// 0 for a time not stated, and for one no real file has.
double Seconds(int64_t ticks, AVRational base) {
  // The "no value" marker is a huge negative number, so it must be caught before scaling.
  // Otherwise 180000 ticks of 1/90000 give 2.0 seconds; a time base with a zero denominator gives
  // infinity or NaN, which the next line turns into 0.
  const double seconds = ticks == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ticks) * av_q2d(base);
  return std::isfinite(seconds) ? seconds : 0.0;
}

void DescribeAudio(const AVFormatContext& input, LavfDescription& out) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream& s = *input.streams[i];
    const AVCodecParameters& p = *s.codecpar;
    if (p.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    double duration = Seconds(s.duration, s.time_base);
    // The stream states no duration, so the whole file's is used, which libavformat counts in
    // AV_TIME_BASE units instead of the stream's own.
    if (duration <= 0) duration = Seconds(input.duration, AV_TIME_BASE_Q);
    out.audio.push_back({avcodec_get_name(p.codec_id), p.ch_layout.nb_channels, p.sample_rate,
                         std::max(duration, 0.0)});
  }
}

// Frames and duration from the video stream's packets: the headers of a
// stream (APNG's, for one) may state neither.
bool CountPackets(AVFormatContext* input, int stream, LavfDescription& out, std::string& reason) {
  LavPacket packet(av_packet_alloc());
  if (!packet) {
    reason = "out of memory";
    return false;
  }
  // The extremes are swapped at the start, so a stream without a single timestamp leaves end below
  // first and takes the fallback after the loop.
  int64_t first = std::numeric_limits<int64_t>::max(), end = std::numeric_limits<int64_t>::min();
  while (av_read_frame(input, packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      out.frames += 1;
      if (packet->pts != AV_NOPTS_VALUE) {
        // Packets come in decoding order, so the earliest and latest times are sought instead of
        // the first and last packet. Times 0, 3000, 1000, 2000 of duration 1000 each give a span
        // from 0 to 4000.
        first = std::min(first, packet->pts);
        int64_t stop = 0;
        // Timestamps come from the file; a sum that overflows is left out of end.
        if (!__builtin_add_overflow(packet->pts, packet->duration, &stop))
          end = std::max(end, stop);
      }
    }
    // Releases the data of packets from every stream, so that the one packet can be filled again.
    av_packet_unref(packet.get());
  }
  const AVStream& s = *input->streams[stream];
  int64_t span = 0;
  if (end > first && !__builtin_sub_overflow(end, first, &span))
    out.duration = Seconds(span, s.time_base);
  else
    out.duration = std::max(Seconds(s.duration, s.time_base), 0.0);
  return true;
}

bool DescribeThroughLavf(const std::string& path, LavfDescription& out, std::string& reason) {
  LavInput input;
  if (!OpenLavInput(path, input, reason)) return false;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) {
    reason = "holds no video";
    return false;
  }
  out.container = Name(input->iformat->name);
  DescribeVideo(*input->streams[stream], out);
  // When the video stream states no bit rate, the file's overall rate stands in, which includes
  // any other streams.
  if (out.bitRate <= 0) out.bitRate = std::max<int64_t>(input->bit_rate, 0);
  DescribeAudio(*input, out);
  return CountPackets(input.get(), stream, out, reason);
}

// The frame's own bitstream tells lossless (VP8L) from lossy (VP8).
void DescribeWebPFrame(const WebPIterator& frame, LavfDescription& out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK)
    return;
  // libwebp reports format 1 for lossy and 2 for lossless.
  const bool lossless = features.format == 2;
  out.profile = lossless ? "lossless" : "lossy";
  out.pixelFormat = lossless ? "argb" : features.has_alpha ? "yuva420p" : "yuv420p";
  if (!lossless) out.range = "tv", out.matrix = "bt470bg";  // VP8 is BT.601, limited range
}

bool DescribeWebP(const std::string& path, LavfDescription& out, std::string& reason) {
  std::vector<uint8_t> bytes;
  if (!ReadWebPFile(path, bytes, reason)) return false;
  // The demuxer refers to these bytes without copying them, so the vector must outlive it; being
  // declared earlier, it is destroyed later.
  WebPData data = {bytes.data(), bytes.size()};
  Demux demux(WebPDemux(&data));
  if (!demux) {
    reason = "is no readable WebP file";
    return false;
  }
  out.container = "webp";
  out.codec = "webp";
  out.decodable = true;  // by libwebp
  out.width = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  out.height = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  out.loop = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
  WebPIterator frame;
  int64_t totalMs = 0;
  // libwebp numbers frames from 1. The first frame alone sets profile and pixel format; the loop
  // then counts it and those after it.
  if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    DescribeWebPFrame(frame, out);
    do {
      out.frames += 1;
      totalMs += std::max(frame.duration, 0);
    } while (WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
  }
  out.duration = static_cast<double>(totalMs) / 1000.0;
  // A single picture, or frames without durations, gets no rate. Ten frames over 400 ms give 10000
  // / 400, reduced to 25/1.
  if (totalMs > 0 && out.frames > 1) {
    int num = 0, den = 0;
    av_reduce(&num, &den, out.frames * 1000, totalMs, std::numeric_limits<int32_t>::max());
    out.rateNum = num, out.rateDen = den;
  }
  if (out.frames == 0) {
    reason = "holds no frame";
    return false;
  }
  return true;
}

// Counts beyond 32 bits stop at the largest int32_t instead of wrapping.
int32_t Saturated(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool IsWebPFile(const std::string& path) {
  char head[12] = {};
  std::ifstream file(path, std::ios::binary);
  // A file shorter than twelve bytes fails the read and is no WebP. Bytes 4 to 7 hold the size and
  // are not compared.
  return file.read(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WEBP", 4) == 0;
}

bool ReadWebPFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
  // Opened at its end, so the position is the file's size; the read below must seek back to the
  // start first.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  if (size < 0) {
    reason = "cannot be read";
    return false;
  }
  // Tested before the resize, so an oversized file never costs its memory.
  if (size > PictureLimit()) {
    reason = "is a WebP file larger than the picture limit";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    reason = "cannot be read";
    return false;
  }
  return true;
}

bool DescribeLavf(const std::string& path, LavfDescription& out, std::string& reason) {
  // The describers add to frames and append to audio, so both must start empty even when the
  // caller reuses out.
  out = LavfDescription{};
  out.loop = -1;
  return IsWebPFile(path) ? DescribeWebP(path, out, reason)
                          : DescribeThroughLavf(path, out, reason);
}

void LavfInfo(const std::string& path, QFFInfo& info) {
  LavfDescription d;
  std::string reason;
  if (!DescribeLavf(path, d, reason)) RaiseWith(kErrMovieOpen, path + " " + reason);
  QFFInfoVideo& v = info.video;
  v.width = d.width;
  v.height = d.height;
  // kiv frames gives 8-bit red, green and blue whatever is stored.
  v.bitsPerPixel = 24;
  v.bytesPerPixel = 3;
  v.frames = Saturated(d.frames);
  // An unknown rate is 0/0, which gives 0 fps here instead of a division by zero.
  v.fps = d.rateDen > 0 ? static_cast<double>(d.rateNum) / d.rateDen : 0.0;
  v.codecName = d.codec;
  v.present = true;
  v.decodable = d.decodable;
  if (d.audio.empty()) return;
  // The library delivers no sound of these files; the first stream is named.
  const LavfAudioStream& a = d.audio.front();
  QFFInfoAudio& au = info.audio;
  au.present = true;
  au.codecName = a.codec;
  au.fileFormat.nChannels = static_cast<uint16_t>(std::clamp(a.channels, 0, 65535));
  au.fileFormat.nSamplesPerSec = static_cast<uint32_t>(std::max(a.rate, 0));
  // Sample frames, not samples of every channel: 2.5 seconds at 48000 give 120000. Clamping while
  // still a double keeps the conversion to int32_t in range.
  au.samples = static_cast<int32_t>(std::clamp(a.duration * std::max(a.rate, 0), 0.0,
                                               double{std::numeric_limits<int32_t>::max()}));
}

}  // namespace kiv
