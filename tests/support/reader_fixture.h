// A test fixture for still-image readers: a fresh folder, one image to load
// into, and the check that every tracked block, tracked file and descriptor
// is back as it was when the test ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "image/qimg.h"
#include "runtime/fault_injection.h"
#include "runtime/monitor.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv::test {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    before_ = CurrentResources();
  }
  void TearDown() override {
    ImgFree(img_);
    Release();
    EXPECT_EQ(CurrentResources(), before_);
  }
  // What a reader keeps between calls, given back before the check.
  virtual void Release() {}
  std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // UniInfo takes path for a decodable picture of format type at bits with
  // that codec, and the load gives expected.
  void ExpectReadsAs(const std::string& path, int32_t type, int32_t bits, const char* codec,
                     const Rgb& expected) {
    QUniInfo info;
    ASSERT_TRUE(UniInfo(path, info));
    EXPECT_EQ(info.type, type);
    EXPECT_EQ(info.video.bitsPerPixel, bits);
    EXPECT_EQ(info.video.codecName, codec);
    EXPECT_TRUE(info.video.decodable);
    ASSERT_EQ(LoadImage(path, img_), 0);
    EXPECT_TRUE(SamePixels(expected, ToRgb(img_)));
  }

#ifdef KIV_FAULT_INJECTION
  // Makes the first, second, ... allocation of attempt fail until attempt
  // gets through, then its file open: each failure must end with its code
  // and leave nothing behind.
  void ExpectCleanFailures(const std::function<int32_t()>& attempt) {
    for (int n = 1; n <= 200; ++n) {
      FaultArm(n, 0);
      int32_t code = attempt();
      FaultArm(0, 0);
      if (code == 0) {
        ImgFree(img_);
        Release();
        break;
      }
      img_ = Qimg{};  // its block went with the failing frame
      Release();
      EXPECT_EQ(code, kErrMemAlloc) << "allocation " << n;
      EXPECT_EQ(CurrentResources(), before_) << "allocation " << n;
    }
    FaultArm(0, 1);
    EXPECT_EQ(attempt(), kErrFileOpen);
    FaultArm(0, 0);
    Release();
  }
#endif

  std::string dir_;
  Resources before_;
  Qimg img_{};
};

}  // namespace kiv::test
