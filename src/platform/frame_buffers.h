// Picture buffers an encoder's frames take turns in. An encoder with frame
// threads keeps the frames it was given for a while, so each new frame
// needed a new buffer: fresh pages from the system, zeroed by the kernel,
// 6 MB a 1080p frame. A pool hands back the buffers the encoder let go.
#pragma once

#include <cstddef>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kiv {

class FrameBuffers {
 public:
  // False when the format has no planes libavutil knows or memory is short.
  bool open(AVPixelFormat format, int width, int height);
  // Makes frame (emptied first) a picture of the open format in buffers of
  // the pool; false when memory is short.
  bool next(AVFrame* frame);

 private:
  struct PoolFree {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
  };
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0, height_ = 0;
  int linesize_[4] = {};
  size_t offset_[4] = {};  // of each plane in the frame's one buffer
  bool planes_[4] = {};
  std::unique_ptr<AVBufferPool, PoolFree> pool_;
};

}  // namespace kiv
