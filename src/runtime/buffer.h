// An owned, tracked heap block of trivially copyable elements: freed when
// the Buffer ends, on every path. Sizes are element counts; the block keeps
// the memory table's padding (runtime/memory.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/memory.h"
#include "runtime/monitor.h"

namespace kiv {

template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Buffer() = default;
  explicit Buffer(int64_t count) { resize(count); }
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Buffer() { reset(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Keeps the first min(old, new) elements; new ones are undefined. Raises
  // 2001 (the buffer unchanged) when the memory cannot be had; a count of 0
  // or less frees the block.
  void resize(int64_t count) {
    if (count <= 0) return reset();
    if (count > INT64_MAX / static_cast<int64_t>(sizeof(T))) Raise(kErrMemAlloc);
    data_ = static_cast<T*>(MemResize(data_, count * static_cast<int64_t>(sizeof(T))));
    size_ = count;
  }
  // resize, then every element zero.
  void assignZero(int64_t count) {
    resize(count);
    if (data_) std::memset(static_cast<void*>(data_), 0, static_cast<size_t>(size_) * sizeof(T));
  }
  void reset() {
    MemRelease(data_);
    data_ = nullptr;
    size_ = 0;
  }
  // Names the block in the leak report: "operation: what".
  void label(std::string_view operation, std::string_view what) const {
    MemLabel(data_, operation, what);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  int64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](int64_t i) { return data_[i]; }
  const T& operator[](int64_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::span<T> span() { return {data_, static_cast<size_t>(size_)}; }
  std::span<const T> span() const { return {data_, static_cast<size_t>(size_)}; }

 private:
  T* data_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace kiv
