#include "formats/mpeg/gop_encoders.h"

#include <cstring>
#include <system_error>

#include "runtime/context.h"

namespace kiv {
namespace {

// Sets the time code of the group header in a packet (ISO/IEC 13818-2
// 6.2.2.6, the same in 11172-2): the group's first picture as hours,
// minutes, seconds and pictures at `fps` whole pictures a second, the
// drop-frame flag and the bits after the code kept.
void SetTimeCode(AVPacket* packet, int64_t picture, int fps) {
  static constexpr uint8_t kGroupStart[4] = {0x00, 0x00, 0x01, 0xB8};
  const int size = packet->size;
  for (int i = 0; i + 8 <= size && i < 512; ++i) {
    if (std::memcmp(packet->data + i, kGroupStart, 4) != 0) continue;
    uint8_t* b = packet->data + i + 4;
    const uint32_t old = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    const uint32_t code = uint32_t((picture / (int64_t{fps} * 3600)) % 24) << 20 |
                          uint32_t((picture / (int64_t{fps} * 60)) % 60) << 14 | 1u << 13 |
                          uint32_t((picture / fps) % 60) << 7 | uint32_t(picture % fps) << 1;
    // Bit 31 is the drop-frame flag; bits 30..7 the time code; bits 6 and 5
    // the closed-group and broken-link flags.
    const uint32_t value = (old & 0x80000000u) | code << 6 | (old & 0x7Fu);
    for (int k = 0; k < 4; ++k) b[k] = uint8_t(value >> (24 - 8 * k));
    return;
  }
}

}  // namespace

GopEncoders::GopEncoders(std::vector<AVCodecContext*> contexts, int gop)
    : gop_(gop), context_(&Ctx()) {
  coders_.resize(contexts.size());
  for (size_t k = 0; k < contexts.size(); ++k) coders_[k].context = contexts[k];
  threads_.reserve(coders_.size());
  for (size_t k = 0; k < coders_.size(); ++k) {
    try {
      threads_.emplace_back([this, k] { serve(k); });
    } catch (const std::system_error&) {
      break;  // the encoders without a thread code on the sender's
    }
  }
}

GopEncoders::~GopEncoders() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  for (Coder& c : coders_) {
    for (AVFrame*& f : c.frames) av_frame_free(&f);
    if (&c != &coders_.front()) avcodec_free_context(&c.context);
  }
  for (auto& [group, packets] : packets_)
    for (AVPacket*& p : packets) av_packet_free(&p);
}

int64_t GopEncoders::picturesIn(int64_t group) const {
  const int64_t left = sent_ - group * gop_;
  return ended_ && left < gop_ ? left : gop_;
}

bool GopEncoders::code(size_t index, AVFrame* frame, std::unique_lock<std::mutex>& guard) {
  Coder& c = coders_[index];
  guard.unlock();
  std::vector<AVPacket*> made;
  int rc = avcodec_send_frame(c.context, frame);
  while (rc >= 0) {
    AVPacket* p = av_packet_alloc();
    const int r = p ? avcodec_receive_packet(c.context, p) : AVERROR(ENOMEM);
    if (r >= 0 && (rc = av_packet_make_writable(p)) >= 0) {
      made.push_back(p);
      continue;
    }
    av_packet_free(&p);
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) rc = r < 0 ? r : rc;
    break;
  }
  guard.lock();
  // One packet a picture: the n-th of this encoder belongs to its
  // (n / gop)-th group, which is group index + encoders * that.
  const auto encoders = static_cast<int64_t>(coders_.size());
  for (AVPacket* p : made) {
    packets_[static_cast<int64_t>(index) + encoders * (c.packets / gop_)].push_back(p);
    c.packets += 1;
  }
  if (rc < 0 && failure_ == 0) failure_ = rc;
  made_.notify_all();
  room_.notify_all();
  return rc >= 0;
}

void GopEncoders::serve(size_t index) {
  ContextScope scope(*context_);
  Coder& c = coders_[index];
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    work_.wait(guard, [&] { return stopping_ || (!c.finished && (!c.frames.empty() || ended_)); });
    if (stopping_) return;
    if (c.frames.empty()) {
      code(index, nullptr, guard);
      c.finished = true;
      made_.notify_all();
      continue;
    }
    // The frame stays in the queue while it is coded, so that send()
    // counts it.
    AVFrame* frame = c.frames.front();
    if (!code(index, frame, guard)) c.finished = true;
    c.frames.pop_front();
    av_frame_free(&frame);
    room_.notify_all();
  }
}

int GopEncoders::send(const AVFrame* frame) {
  std::unique_lock<std::mutex> guard(lock_);
  if (failure_ != 0) return failure_;
  if (ended_) return AVERROR_EOF;
  if (!frame) {
    ended_ = true;
    work_.notify_all();
    for (size_t k = threads_.size(); k < coders_.size(); ++k) {
      code(k, nullptr, guard);
      coders_[k].finished = true;
    }
    return failure_;
  }
  const size_t index = static_cast<size_t>((sent_ / gop_) % static_cast<int64_t>(coders_.size()));
  Coder& c = coders_[index];
  // A group's worth waiting keeps the next encoder busy while this one
  // codes; more would only hold memory.
  room_.wait(guard, [&] { return failure_ != 0 || c.frames.size() < static_cast<size_t>(gop_); });
  if (failure_ != 0) return failure_;
  AVFrame* copy = av_frame_clone(frame);
  if (!copy) return AVERROR(ENOMEM);
  copy->pict_type = sent_ % gop_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  sent_ += 1;
  if (index < threads_.size()) {
    c.frames.push_back(copy);
    work_.notify_all();
    return 0;
  }
  code(index, copy, guard);
  av_frame_free(&copy);
  return failure_;
}

int GopEncoders::receive(AVPacket* packet) {
  std::unique_lock<std::mutex> guard(lock_);
  const AVRational rate = first()->framerate;
  const int fps = rate.den > 0 ? (rate.num + rate.den / 2) / rate.den : 25;
  for (;;) {
    if (failure_ != 0) return failure_;
    auto found = packets_.find(group_);
    if (found != packets_.end() && !found->second.empty()) {
      AVPacket* p = found->second.front();
      found->second.pop_front();
      if (writtenInGroup_ == 0) SetTimeCode(p, group_ * gop_, fps > 0 ? fps : 1);
      // One encoder's stream decodes each picture one picture before the
      // first is shown.
      p->dts = written_ - 1;
      written_ += 1;
      if (++writtenInGroup_ == picturesIn(group_)) {
        packets_.erase(found);
        group_ += 1;
        writtenInGroup_ = 0;
      }
      av_packet_move_ref(packet, p);
      av_packet_free(&p);
      return 0;
    }
    if (!ended_) return AVERROR(EAGAIN);
    if (group_ * gop_ >= sent_) return AVERROR_EOF;
    made_.wait(guard);
  }
}

}  // namespace kiv
