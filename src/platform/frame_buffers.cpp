#include "platform/frame_buffers.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kiv {

namespace {

// Rows aligned for any SIMD the encoders use, and room past the end for
// those that read whole vectors.
constexpr int kAlign = 64;
constexpr size_t kReadPast = 64;

}  // namespace

bool FrameBuffers::open(AVPixelFormat format, int width, int height) {
  format_ = format;
  width_ = width;
  height_ = height;
  if (av_image_fill_linesizes(linesize_, format, FFALIGN(width, kAlign)) < 0) return false;
  ptrdiff_t lines[4];
  for (int i = 0; i < 4; ++i) lines[i] = linesize_[i];
  size_t sizes[4];
  if (av_image_fill_plane_sizes(sizes, format, height, lines) < 0) return false;
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    offset_[i] = total;
    planes_[i] = sizes[i] > 0;
    total += FFALIGN(sizes[i], size_t{kAlign});
  }
  pool_.reset(av_buffer_pool_init(total + kReadPast, nullptr));
  return pool_ != nullptr;
}

bool FrameBuffers::next(AVFrame* frame) {
  av_frame_unref(frame);
  frame->format = format_;
  frame->width = width_;
  frame->height = height_;
  frame->buf[0] = av_buffer_pool_get(pool_.get());
  if (!frame->buf[0]) return false;
  for (int i = 0; i < 4; ++i) {
    frame->linesize[i] = linesize_[i];
    // An 8-bit picture's second plane is its palette, without rows.
    frame->data[i] = planes_[i] ? frame->buf[0]->data + offset_[i] : nullptr;
  }
  return true;
}

}  // namespace kiv
