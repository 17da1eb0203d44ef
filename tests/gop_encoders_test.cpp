// MPEG encoders coding alternate closed groups give the packets of one
// stream in its order: the first group's bytes are one encoder's (later
// groups differ only where the motion search starts from the vectors of
// the group before), key frames begin every group, and the times are one
// encoder's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "formats/mpeg/gop_encoders.h"

namespace kiv {
namespace {

// Codes the same synthetic pictures twice and compares the packet lists: once through a single
// MPEG-2 encoder whose key frames the test forces, then through GopEncoders over two and three
// contexts. Picture generates each frame from its index alone, so both runs see equal input. Drain
// empties whichever receiver it is given after every send and again after the null frame that ends
// the stream.
constexpr int kWidth = 320, kHeight = 240, kGop = 12;

AVCodecContext* OpenMpeg2(int threads) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c) return nullptr;
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->framerate = AVRational{25, 1};
  c->time_base = AVRational{1, 25};
  // Longer than the whole test stream, so this interval never starts a group; the reference run
  // gets its key frames from pict_type.
  c->gop_size = 600;
  c->max_b_frames = 2;
  c->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_QSCALE;
  // With the QSCALE flag this fixes the quantiser at 4, so picture sizes do not hang on rate
  // control carried over from earlier groups.
  c->global_quality = FF_QP2LAMBDA * 4;
  c->thread_count = threads;
  c->thread_type = FF_THREAD_SLICE;
  // A threshold this high keeps scene change detection from making the cut at frame 17 a key
  // frame; closed groups in this encoder also require it.
  av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// A moving pattern with a cut at frame 17, so that groups differ.
AVFrame* Picture(int i) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = kWidth;
  f->height = kHeight;
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  if (!f) return nullptr;
  // The shift jumps from 48 at frame 16 to 115 at frame 17, and falls to -60 at frame 52; the cast
  // to uint8_t wraps the sums.
  const int shift = i < 17 ? i * 3 : 200 - i * 5;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? kHeight / 2 : kHeight); ++y)
      for (int x = 0; x < (p ? kWidth / 2 : kWidth); ++x)
        f->data[p][y * f->linesize[p] + x] =
            uint8_t(p ? 128 + ((x + shift) >> 3) : ((x + shift) ^ y) + (i < 17 ? 0 : 90));
  f->pts = i;
  return f;
}

struct Packet {
  std::string bytes;
  int64_t pts, dts;
  bool key;
};

// Stops at any negative code, so "needs more input", end of stream and a real error look alike
// here; callers check the packet count afterwards. The bytes are copied because the unref drops
// the packet's data.
std::vector<Packet> Drain(const std::function<int(AVPacket*)>& receive, AVPacket* p) {
  std::vector<Packet> out;
  while (receive(p) >= 0) {
    out.push_back({std::string(reinterpret_cast<const char*>(p->data), size_t(p->size)), p->pts,
                   p->dts, (p->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(p);
  }
  return out;
}

TEST(GopEncoders, GroupsCodedOnThreadsMakeOneEncodersStream) {
  constexpr int kFrames = 53;  // a last group of five
  AVPacket* p = av_packet_alloc();
  std::vector<Packet> single;
  {
    AVCodecContext* c = OpenMpeg2(1);
    ASSERT_NE(c, nullptr);
    auto receive = [&](AVPacket* q) { return avcodec_receive_packet(c, q); };
    for (int i = 0; i < kFrames; ++i) {
      AVFrame* f = Picture(i);
      f->pict_type = i % kGop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      ASSERT_GE(avcodec_send_frame(c, f), 0);
      av_frame_free(&f);
      for (Packet& q : Drain(receive, p)) single.push_back(q);
    }
    ASSERT_GE(avcodec_send_frame(c, nullptr), 0);
    for (Packet& q : Drain(receive, p)) single.push_back(q);
    avcodec_free_context(&c);
  }
  ASSERT_EQ(single.size(), size_t(kFrames));
  for (int encoders : {2, 3}) {
    std::vector<AVCodecContext*> contexts;
    // Two slice threads against the reference's one, so the byte comparison covers the thread
    // count too.
    for (int k = 0; k < encoders; ++k) contexts.push_back(OpenMpeg2(2));
    for (AVCodecContext* c : contexts) ASSERT_NE(c, nullptr);
    // The test frees only this context, after groups is destroyed at the end of the inner block.
    AVCodecContext* owned = contexts.front();
    std::vector<Packet> shared;
    {
      GopEncoders groups(contexts, kGop);
      auto receive = [&](AVPacket* q) { return groups.receive(q); };
      for (int i = 0; i < kFrames; ++i) {
        AVFrame* f = Picture(i);
        ASSERT_EQ(groups.send(f), 0);
        av_frame_free(&f);
        for (Packet& q : Drain(receive, p)) shared.push_back(q);
      }
      ASSERT_EQ(groups.send(nullptr), 0);
      for (Packet& q : Drain(receive, p)) shared.push_back(q);
      EXPECT_EQ(groups.receive(p), AVERROR_EOF);
    }
    avcodec_free_context(&owned);
    ASSERT_EQ(shared.size(), single.size()) << encoders;
    for (size_t i = 0; i < single.size(); ++i) {
      if (i < size_t(kGop))
        EXPECT_TRUE(shared[i].bytes == single[i].bytes) << encoders << " packet " << i;
      // Closed groups keep their packets together, so packet 12 is picture 12 even though B-frames
      // are reordered within a group.
      EXPECT_EQ(shared[i].key, i % kGop == 0) << encoders << " packet " << i;
      EXPECT_EQ(single[i].key, i % kGop == 0) << " packet " << i;
      EXPECT_EQ(shared[i].pts, single[i].pts) << encoders << " packet " << i;
      // B-frames delay output by one picture: the coding order 0, 3, 1, 2 gets dts -1, 0, 1, 2, so
      // picture 1 has dts equal to pts.
      EXPECT_EQ(shared[i].dts, int64_t(i) - 1) << encoders << " packet " << i;
      EXPECT_LE(shared[i].dts, shared[i].pts) << encoders << " packet " << i;
    }
  }
  av_packet_free(&p);
}

}  // namespace
}  // namespace kiv
