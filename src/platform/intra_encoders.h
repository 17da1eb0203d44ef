// Several encoders of one stream of key frames, each coding every n-th
// frame on a thread of its own. FFV1 has slice threads only, and they keep
// about five cores busy at 1080p whatever the slice count; when every frame
// is a key frame each packet depends on its frame alone, so the stream is
// byte for byte the one a single encoder makes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kiv {

class RunContext;

class IntraEncoders {
 public:
  // Owns the contexts, opened alike; their threads start at once (fewer
  // when the system refuses threads, at least the calling thread's work).
  explicit IntraEncoders(std::vector<AVCodecContext*> contexts);
  ~IntraEncoders();
  IntraEncoders(const IntraEncoders&) = delete;
  IntraEncoders& operator=(const IntraEncoders&) = delete;

  // As avcodec_send_frame: codes a reference to the frame; null ends the
  // stream.
  int send(const AVFrame* frame);
  // As avcodec_receive_packet, in frame order: EAGAIN while the next
  // packet is being coded and an encoder is free, AVERROR_EOF after the
  // last one.
  int receive(AVPacket* packet);
  // The first encoder, whose settings and extradata all share.
  AVCodecContext* first() const { return contexts_.front(); }

 private:
  struct Job {
    int64_t index = 0;  // of the frame in the stream
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int result = 0;
    bool taken = false;  // by its encoder
    bool done = false;
  };
  void serve(size_t encoder);
  void code(size_t encoder, Job& job);

  std::vector<AVCodecContext*> contexts_;
  RunContext* context_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<Job> jobs_;  // the frames sent and not yet received, in order
  int64_t sent_ = 0;
  bool ended_ = false, stopping_ = false;
};

}  // namespace kiv
