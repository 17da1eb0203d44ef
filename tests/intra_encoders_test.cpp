// Several FFV1 encoders sharing a stream of key frames make the packets one
// encoder makes, in frame order, whatever the order they finish in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "platform/intra_encoders.h"

namespace kiv {
namespace {

// Codes the same seven generated pictures first with one FFV1 encoder and then with teams of one,
// two and three, and expects identical packets in identical order. OpenFfv1 gives every context
// the same settings, and Picture depends on its index alone, so only the sharing differs between
// the runs. Each send is followed by draining whatever is ready, and a null frame ends the stream.
constexpr int kWidth = 640, kHeight = 480, kFrames = 7;

AVCodecContext* OpenFfv1() {
  const AVCodec* codec = avcodec_find_encoder_by_name("ffv1");
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c) return nullptr;
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_BGR0;
  c->time_base = AVRational{1, 25};
  // Every frame is a key frame, so no packet depends on an earlier one and any encoder can take
  // any frame.
  c->gop_size = 1;
  c->level = 3;
  c->slices = 4;
  c->thread_count = 2;
  // Slice threads add no delay, unlike frame threads; the single encoder loop relies on getting a
  // packet straight after each send.
  c->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// Frame i: a pattern that changes from frame to frame, with noise that
// makes some frames much slower to code than others.
AVFrame* Picture(int i) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_BGR0;
  f->width = kWidth;
  f->height = kHeight;
  // Freeing also sets f to null, which the next line turns into the failure result.
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  if (!f) return nullptr;
  uint32_t state = 77u + uint32_t(i);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
      // Only odd frames get noise, so a quick even frame can overtake the slow odd one sent before
      // it.
      const uint8_t noise = i % 2 ? uint8_t(state >> 24) : 0;
      p[0] = uint8_t(x + i * 9) ^ noise;
      p[1] = uint8_t(y * 2 + i);
      p[2] = uint8_t((x ^ y) + noise);
      p[3] = 255;
    }
  f->pts = i;
  return f;
}

std::string Bytes(const AVPacket* p) {
  return std::string(reinterpret_cast<const char*>(p->data), size_t(p->size));
}

TEST(IntraEncoders, EncodersOnThreadsMakeTheOneEncodersPacketsInOrder) {
  std::vector<std::string> single;
  {
    AVCodecContext* c = OpenFfv1();
    ASSERT_NE(c, nullptr);
    AVPacket* p = av_packet_alloc();
    for (int i = 0; i < kFrames; ++i) {
      AVFrame* f = Picture(i);
      ASSERT_GE(avcodec_send_frame(c, f), 0);
      ASSERT_GE(avcodec_receive_packet(c, p), 0);
      single.push_back(Bytes(p));
      av_packet_unref(p);
      av_frame_free(&f);
    }
    av_packet_free(&p);
    avcodec_free_context(&c);
  }
  for (int encoders : {1, 2, 3}) {
    std::vector<AVCodecContext*> contexts;
    for (int k = 0; k < encoders; ++k) contexts.push_back(OpenFfv1());
    for (AVCodecContext* c : contexts) ASSERT_NE(c, nullptr);
    IntraEncoders team(contexts);
    AVPacket* p = av_packet_alloc();
    std::vector<std::string> shared;
    // Collects packets until receive reports a negative code, and hands that code back so callers
    // can tell "not yet" from "finished".
    auto drain = [&] {
      int rc;
      while ((rc = team.receive(p)) >= 0) {
        shared.push_back(Bytes(p));
        av_packet_unref(p);
      }
      return rc;
    };
    for (int i = 0; i < kFrames; ++i) {
      AVFrame* f = Picture(i);
      ASSERT_EQ(team.send(f), 0);
      av_frame_free(&f);  // the team holds its own reference
      // With three encoders at most two packets may still be owed after this drain; with one
      // encoder none may be.
      EXPECT_EQ(drain(), AVERROR(EAGAIN));
      // No more frames under way than encoders.
      EXPECT_LE(i + 1 - int(shared.size()), encoders - 1) << encoders;
    }
    // After the end is signalled, draining must deliver every packet still owed before it reports
    // the end of the stream.
    ASSERT_EQ(team.send(nullptr), 0);
    EXPECT_EQ(drain(), AVERROR_EOF);
    EXPECT_EQ(team.send(nullptr), AVERROR_EOF);
    ASSERT_EQ(shared.size(), single.size()) << encoders;
    for (size_t i = 0; i < single.size(); ++i)
      EXPECT_TRUE(shared[i] == single[i]) << encoders << " frame " << i;
    av_packet_free(&p);
  }
}

}  // namespace
}  // namespace kiv
