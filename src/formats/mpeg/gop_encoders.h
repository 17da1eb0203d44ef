// Several MPEG video encoders coding alternate groups of pictures, each on
// a thread of its own. One encoder's slice threads keep about two and a half
// cores busy at 1080p: its motion search between slices, its rate control
// and each picture's set-up run on one thread. Closed groups depend on no
// picture outside them, so groups coded side by side and written in order
// make one stream; the times the encoders give and the groups' time codes
// are set as one encoder coding all the groups would set them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kiv {

class RunContext;

class GopEncoders {
 public:
  // Takes the contexts, opened alike with closed groups, no scene-change
  // detection and groups longer than `gop` (gop_size):
  // send() makes every `gop`-th frame a key frame, which begins a group.
  // All but the first context are freed here; the first stays the
  // caller's and must outlive this. Frames are sent with times 0, 1, 2 ...
  GopEncoders(std::vector<AVCodecContext*> contexts, int gop);
  ~GopEncoders();
  GopEncoders(const GopEncoders&) = delete;
  GopEncoders& operator=(const GopEncoders&) = delete;

  // As avcodec_send_frame (null ends the stream); waits while the encoder
  // of the frame's group has a group's worth of frames still to code.
  int send(const AVFrame* frame);
  // As avcodec_receive_packet, in the order of one encoder's stream:
  // EAGAIN while the next packet is being coded, AVERROR_EOF after the last.
  int receive(AVPacket* packet);
  // The first encoder, whose settings all share.
  AVCodecContext* first() const { return coders_.front().context; }

 private:
  struct Coder {
    AVCodecContext* context = nullptr;
    std::deque<AVFrame*> frames;  // sent, not yet coded
    int64_t packets = 0;          // made so far
    bool finished = false;        // flushed, or failed
  };
  void serve(size_t index);
  // Codes a frame (null: flushes) and files the packets; false on failure.
  bool code(size_t index, AVFrame* frame, std::unique_lock<std::mutex>& guard);
  int64_t picturesIn(int64_t group) const;

  const int gop_;
  std::vector<Coder> coders_;
  RunContext* context_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable work_, room_, made_;
  std::map<int64_t, std::deque<AVPacket*>> packets_;  // made and not yet given, by group
  int64_t sent_ = 0;                                  // frames
  int64_t group_ = 0;                                 // the group receive() is writing
  int64_t written_ = 0;                               // packets receive() gave, all groups
  int64_t writtenInGroup_ = 0;
  int failure_ = 0;
  bool ended_ = false, stopping_ = false;
};

}  // namespace kiv
