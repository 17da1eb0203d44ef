// Small images for the image-operation tests.
#pragma once

#include <cstring>
#include <vector>

#include "image/qimg.h"
#include "runtime/memory.h"
#include "support/test_support.h"

namespace kiv::test {

// A Qimg that frees its pixels at the end of the test. It owns its block
// through its own field, so it is never copied or moved.
struct Image {
  Qimg q{};
  Image() = default;
  // bytes, when given, fill the pixels row by row.
  Image(int width, int height, int bits, const std::vector<uint8_t>& bytes = {}) {
    ImgAlloc(q, width, height, bits);
    if (!bytes.empty()) std::memcpy(q.data, bytes.data(), bytes.size());
  }
  ~Image() { ImgFree(q); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  std::vector<uint8_t> Bytes() const {
    return std::vector<uint8_t>(q.data, q.data + size_t(q.width) * q.height * q.bytesPerPixel);
  }
};

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline Bgr Avg(Bgr a, Bgr c) { return {(a.b + c.b) / 2, (a.g + c.g) / 2, (a.r + c.r) / 2}; }

inline std::vector<uint8_t> BytesOf(const std::vector<Bgr>& pixels) {
  std::vector<uint8_t> out;
  for (const Bgr& p : pixels) {
    out.push_back(uint8_t(p.b));
    out.push_back(uint8_t(p.g));
    out.push_back(uint8_t(p.r));
  }
  return out;
}

inline std::vector<Bgr> PixelsOf(const Qimg& img) {
  std::vector<Bgr> out;
  for (int i = 0; i < img.width * img.height; ++i) {
    const uint8_t* p = img.data + size_t(i) * 3;
    out.push_back({p[0], p[1], p[2]});
  }
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Bgr& p) {
  return os << "(" << p.b << "," << p.g << "," << p.r << ")";
}

}  // namespace kiv::test
