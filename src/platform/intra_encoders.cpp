/*
 * Spreads the frames of one stream over several encoders in turn and hands the packets back in the
 * order the frames were sent. send queues a job, a worker thread (or the sender, where no thread
 * started) codes it, and receive takes the oldest job off the queue. The queue and its flags are
 * shared under one lock, which is released while a frame is being coded.
 */
#include "platform/intra_encoders.h"

#include <system_error>

#include "runtime/context.h"

namespace kiv {

IntraEncoders::IntraEncoders(std::vector<AVCodecContext*> contexts)
    : contexts_(std::move(contexts)), context_(&Ctx()) {
  threads_.reserve(contexts_.size());
  for (size_t k = 0; k < contexts_.size(); ++k) {
    try {
      threads_.emplace_back([this, k] { serve(k); });
    } catch (const std::system_error&) {
      break;  // the encoders without a thread code on the sender's
    }
  }
}

IntraEncoders::~IntraEncoders() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  // Workers still write to their jobs until joined, so jobs and contexts are freed only
  // afterwards; jobs not yet taken are dropped uncoded.
  for (std::thread& t : threads_) t.join();
  for (Job& job : jobs_) {
    av_frame_free(&job.frame);
    av_packet_free(&job.packet);
  }
  for (AVCodecContext*& c : contexts_) avcodec_free_context(&c);
}

void IntraEncoders::code(size_t encoder, Job& job) {
  int rc = avcodec_send_frame(contexts_[encoder], job.frame);
  if (rc >= 0) rc = avcodec_receive_packet(contexts_[encoder], job.packet);
  // A key frame's packet comes with its frame or the encoder is not one
  // of those this serves.
  job.result = rc == AVERROR(EAGAIN) ? AVERROR_BUG : rc;
  av_frame_free(&job.frame);
}

void IntraEncoders::serve(size_t encoder) {
  ContextScope scope(*context_);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    Job* mine = nullptr;
    work_.wait(guard, [&] {
      for (Job& job : jobs_)
        if (!job.taken &&
            static_cast<size_t>(job.index % static_cast<int64_t>(contexts_.size())) == encoder)
          mine = &job;
      return stopping_ || mine;
    });
    if (stopping_) return;
    mine->taken = true;
    // The job pointer stays valid unlocked: deque growth at the end moves no elements, and receive
    // removes a job only once it is done.
    guard.unlock();
    code(encoder, *mine);
    guard.lock();
    mine->done = true;
    done_.notify_all();
  }
}

int IntraEncoders::send(const AVFrame* frame) {
  std::unique_lock<std::mutex> guard(lock_);
  if (ended_) return AVERROR_EOF;
  if (!frame) {
    ended_ = true;
    return 0;
  }
  Job job;
  job.index = sent_;
  job.frame = av_frame_clone(frame);
  job.packet = av_packet_alloc();
  if (!job.frame || !job.packet) {
    av_frame_free(&job.frame);
    av_packet_free(&job.packet);
    return AVERROR(ENOMEM);
  }
  // With 4 encoders, frame 6 goes to encoder 2; had only 2 threads started, the caller would code
  // it below. Coding errors surface in receive, not here.
  const size_t encoder = static_cast<size_t>(sent_ % static_cast<int64_t>(contexts_.size()));
  jobs_.push_back(job);
  sent_ += 1;
  if (encoder < threads_.size()) {
    work_.notify_all();
    return 0;
  }
  Job& own = jobs_.back();
  own.taken = true;
  guard.unlock();
  code(encoder, own);
  guard.lock();
  own.done = true;
  return 0;
}

int IntraEncoders::receive(AVPacket* packet) {
  std::unique_lock<std::mutex> guard(lock_);
  if (jobs_.empty()) return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
  Job& oldest = jobs_.front();
  // With every encoder busy the caller waits, so that no more frames are
  // under way than there are encoders.
  if (!oldest.done && !ended_ && jobs_.size() < contexts_.size()) return AVERROR(EAGAIN);
  // With 4 encoders, 3 unfinished jobs give EAGAIN above, while a fourth, or the stream's end,
  // waits here.
  done_.wait(guard, [&] { return oldest.done; });
  const int result = oldest.result;
  if (result >= 0) av_packet_move_ref(packet, oldest.packet);
  av_packet_free(&oldest.packet);
  jobs_.pop_front();
  return result;
}

}  // namespace kiv
