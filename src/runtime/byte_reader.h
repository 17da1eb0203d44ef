// The one way untrusted bytes are read: a cursor over a span that checks
// every read against what is left. Fields are read one by one in the byte
// order the format states, so no packed structure, host layout or host byte
// order is assumed. A read past the end raises the caller's error code with
// "<what>: ends early" as its detail (runtime/monitor.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/monitor.h"

namespace kiv {

class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, int32_t errorCode, std::string_view what = {})
      : bytes_(bytes), code_(errorCode), what_(what) {}

  // Unsigned or signed integers of sizeof(T) bytes.
  template <class T>
  T le() {
    static_assert(std::is_integral_v<T>);
    const uint8_t* p = need(sizeof(T));
    std::make_unsigned_t<T> v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<decltype(v)>(v << 8 | p[i]);
    return static_cast<T>(v);
  }
  template <class T>
  T be() {
    static_assert(std::is_integral_v<T>);
    const uint8_t* p = need(sizeof(T));
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>(v << 8 | p[i]);
    return static_cast<T>(v);
  }
  uint8_t u8() { return *need(1); }

  std::span<const uint8_t> take(size_t n) {
    const uint8_t* p = need(n);
    return {p, n};
  }
  void skip(size_t n) { need(n); }
  // Moves to an absolute offset inside the bytes (raises when outside).
  void seek(size_t offset) {
    if (offset > bytes_.size()) fail();
    pos_ = offset;
  }

  size_t left() const { return bytes_.size() - pos_; }
  size_t pos() const { return pos_; }
  size_t size() const { return bytes_.size(); }
  int32_t code() const { return code_; }
  // Raises the reader's code with a detail of the caller's.
  [[noreturn]] void fail(std::string_view detail) const {
    RaiseWith(code_, what_.empty() ? std::string(detail) : what_ + ": " + std::string(detail));
  }

 private:
  const uint8_t* need(size_t n) {
    if (n > left()) fail();
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] void fail() const { fail("ends early"); }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  int32_t code_;
  std::string what_;
};

}  // namespace kiv
