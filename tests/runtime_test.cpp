// Monitor frames, error and warning texts, tracked memory and files, and
// the small shared routines.
#include <sys/stat.h>

#include <fstream>

#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;

TEST(NumStr, WidthCodes) {
  struct Case {
    uint32_t value;
    int width;
    const char* text;
  } cases[] = {
      {1234567, 106, "1,234,567"}, {42, 106, "    42"}, {7, 203, "007"},
      {7, 3, "  7"},               {0, 0, "0"},          {1115804, 106, "1,115,804"},
      {108, 106, "   108"},        {4294967295u, 0, "4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumStr(c.value, c.width), c.text) << c.value;
  EXPECT_EQ(NumStr(static_cast<uint32_t>(-1), 0), "4294967295");
}

TEST(SharedRoutines, SmallHelpers) {
  EXPECT_EQ(DecStr("300"), 300);
  EXPECT_EQ(DecStr(""), 0);
  EXPECT_EQ(ClampInt(3, 4, 4096), 4);
  EXPECT_EQ(ClampInt(5000, 4, 4096), 4096);
  EXPECT_DOUBLE_EQ(ClampReal(9, 0.01, 5.0), 5.0);
  EXPECT_TRUE(SameReal(1.0, 1.00009));
  EXPECT_FALSE(SameReal(1.0, 1.0002));
  uint16_t w = 0x1234;
  SwapWord(w);
  EXPECT_EQ(w, 0x3412);
  uint32_t l = 0x11223344;
  SwapLong(l);
  EXPECT_EQ(l, 0x44332211u);
  const char hay[] = "ab\x21\xF9\x04xx";
  EXPECT_EQ(FindBytes(1, 7, 3, hay, "\x21\xF9\x04"), 3);
  EXPECT_EQ(FindBytes(1, 2, 3, hay, "\x21\xF9\x04"), 0);
  EXPECT_EQ(SameBytes(0, "a", "b"), 0);
  EXPECT_NE(SameBytes(1, "a", "b"), 0);
  EXPECT_EQ(RealStr(4.99, 0, 2), "4.99");
}

TEST(Messages, Tables) {
  EXPECT_EQ(ErrText(1234), "Undefined error #1234");
  EXPECT_EQ(ErrText(-1), "Undefined error #4294967295");
  EXPECT_EQ(ErrText(1001), "Undefined error #1001");
  EXPECT_EQ(ErrText(6002), "Invalid image format.");
  EXPECT_EQ(ErrText(11002), "File format not supported.");
  EXPECT_EQ(WrnText(5002), "File not exist.");
  EXPECT_EQ(WrnText(8001), "AVI audio stream not valid (decompressor not found?), ignoring audio");
  EXPECT_EQ(WrnText(77), "Undefined warning #77");
  WrnExternal("careful");
  EXPECT_EQ(WrnCode(), 1);
  EXPECT_EQ(WrnText(1), "careful");
}

TEST(Memory, PaddedSizes) {
  struct Case {
    int64_t asked, padded;
  } cases[] = {{1, 4}, {10, 12}, {30, 32}, {50, 52}, {100, 108}, {1062668, 1115804}};
  for (const Case& c : cases) {
    uint8_t* p = nullptr;
    ASSERT_EQ(Absorbed([&] { MemAlloc(p, c.asked); }), 0);
    ASSERT_EQ(MemCount(), 1);
    EXPECT_EQ(MemEntrySize(0), c.padded) << c.asked;
    MemFree(p);
    EXPECT_EQ(p, nullptr);
  }
  uint8_t* p = nullptr;
  EXPECT_EQ(Absorbed([&] { MemAlloc(p, 0); }), 2001);
  EXPECT_EQ(Absorbed([&] { MemAlloc(p, -5); }), 2001);
  EXPECT_EQ(Absorbed([&] { MemAlloc(p, int64_t{1} << 31); }), 2001);
  EXPECT_EQ(MemCount(), 0);
  EXPECT_EQ(ErrText(2001), "Memory allocation fault.");
}

TEST(Memory, NamesResizeAndRemoval) {
  uint8_t *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(Absorbed([&] {
              MemAlloc(a, 10);
              MemAlloc(b, 10);
              MemAlloc(c, 10);
            }),
            0);
  EXPECT_EQ(MemEntryName(0), "Handle #0");
  EXPECT_EQ(MemEntryName(2), "Handle #2");
  MemName(b, "PalInit", "quant");
  ASSERT_EQ(Absorbed([&] { MemAlloc(b, 100); }), 0);  // resize keeps entry and name
  EXPECT_EQ(MemEntryName(1), "PalInit: quant");
  EXPECT_EQ(MemEntrySize(1), 108);
  MemFree(a);  // entry 2 moves into slot 0
  EXPECT_EQ(MemCount(), 2);
  EXPECT_EQ(MemEntryName(0), "Handle #2");
  uint8_t* untracked = reinterpret_cast<uint8_t*>(&a);
  MemFree(untracked);  // harmless
  uint8_t* none = nullptr;
  MemFree(none);
  EXPECT_EQ(MemCount(), 2);
  // A leak report lists the later entry first and frees everything.
  std::string report = MemReport();
  EXPECT_EQ(report, "Unallocated memory:\r\n  PalInit: quant:   108\r\n\r\n  Handle #2:    12\r\n");
  EXPECT_EQ(MemCount(), 0);
}

TEST(Memory, ReportOfLargeBlockAndXchg) {
  uint8_t *p = nullptr, *q = nullptr, *never = nullptr;
  ASSERT_EQ(Absorbed([&] {
              MemAlloc(p, 1062668);
              MemAlloc(q, 4);
            }),
            0);
  MemName(p, "PalInit", "quant");
  uint8_t* oldP = p;
  ASSERT_EQ(Absorbed([&] {
              MemXchg(p, q);
              std::swap(p, q);
            }),
            0);
  EXPECT_EQ(q, oldP);
  MemFree(q);  // frees the large block, whichever entry holds it
  EXPECT_EQ(MemCount(), 1);
  EXPECT_EQ(Absorbed([&] { MemXchg(p, never); }), 2002);
  MemFree(p);
  ASSERT_EQ(Absorbed([&] { MemAlloc(p, 1062668); }), 0);
  MemName(p, "PalInit", "quant");
  EXPECT_EQ(MemReport(), "Unallocated memory:\r\n  PalInit: quant:1,115,804\r\n");
}

class FilesTest : public ::testing::Test {
 protected:
  std::string dir = test::TempDir();
};

TEST_F(FilesTest, OpenReadWriteAndIds) {
  std::string name = dir + "/a.gif";
  int32_t id = 0;
  EXPECT_EQ(Absorbed([&] { FOpen(id, name, kModeRead); }), 5001);
  EXPECT_EQ(id, kNotSet);
  EXPECT_EQ(ErrText(5001), "Cannot open file: " + name);
  test::WriteFile(name, std::string("abcd"));
  int32_t first = 0, second = 0;
  ASSERT_EQ(Absorbed([&] { FOpen(first, name, kModeRead); }), 0);
  FClose(first);
  ASSERT_EQ(Absorbed([&] { FOpen(second, name, kModeRead); }), 0);
  EXPECT_EQ(second, first + 1);  // ids are never reused
  EXPECT_EQ(FSize(second), 4);
  char buf[10];
  EXPECT_EQ(Absorbed([&] { FRead(second, buf, 10); }), 5003);
  EXPECT_EQ(FileCount(), 1);  // opened before the failing frame: stays open
  FSeek(second, 0);
  int64_t got = 0;
  FReadSome(second, buf, 10, got);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(FPos(second), 4);
  FClose(second);
  EXPECT_EQ(FSize(second), kNotSet);
  EXPECT_EQ(FPos(second), kNotSet);
}

TEST_F(FilesTest, CreateAppendAndDelete) {
  std::string name = dir + "/out.bin";
  int32_t id = 0;
  ASSERT_EQ(Absorbed([&] {
              FOpen(id, name, kModeCreate);
              FWrite(id, "xyz", 3);
              FClose(id);
              FOpen(id, name, kModeAppend);
              FWrite(id, "!", 1);
              FClose(id);
            }),
            0);
  EXPECT_EQ(test::ReadFile(name).size(), 4u);
  ::chmod(name.c_str(), 0444);
  EXPECT_EQ(Absorbed([&] { FDelete(name); }), 0);
  EXPECT_EQ(test::ReadFile(name).size(), 0u);
  EXPECT_EQ(Absorbed([&] { FDelete(dir + "/missing"); }), 0);
  EXPECT_EQ(Absorbed([&] { FDelete(dir); }), 5006);
  EXPECT_EQ(ErrText(5006), "Cannot delete file: " + dir);
  EXPECT_EQ(Absorbed([&] { FOpen(id, dir, kModeRead); }), 5001);  // directories are refused
  EXPECT_EQ(Absorbed([&] { FOpen(id, dir + "/none/x", kModeCreate); }), 5002);
  EXPECT_EQ(Absorbed([&] { FOpen(id, dir + "/none", kModeAppend); }), 5007);
}

TEST_F(FilesTest, TextFilesEndLinesWithCrLf) {
  std::string name = dir + "/t.txt";
  int32_t id = 0;
  ASSERT_EQ(Absorbed([&] {
              TxtOpen(id, name, kModeCreate);
              TxtWrite(id, "one");
              TxtClose(id);
              TxtOpen(id, name, kModeAppend);
              TxtWrite(id, "two");
              TxtClose(id);
            }),
            0);
  std::vector<uint8_t> bytes = test::ReadFile(name);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "one\r\ntwo\r\n");
}

TEST_F(FilesTest, LimitsRefuseInsteadOfOverflowing) {
  std::string name = dir + "/f";
  test::WriteFile(name, std::string("x"));
  std::vector<int32_t> ids;
  int32_t code = Absorbed([&] {
    for (int i = 0; i < kMaxFileEntries; ++i) {
      int32_t id;
      FOpen(id, name, kModeRead);
      ids.push_back(id);
    }
    int32_t extra;
    MonAbsorbNext();
    Monitored([&] { FOpen(extra, name, kModeRead); });
    EXPECT_EQ(ErrCode(), 5001);
    for (int32_t id : ids) FClose(id);
  });
  EXPECT_EQ(code, 0);
  std::vector<uint8_t*> blocks(kMaxMemEntries + 1, nullptr);
  code = Absorbed([&] {
    for (auto& b : blocks) MemAlloc(b, 8);
  });
  EXPECT_EQ(code, 2001);
  EXPECT_EQ(MemCount(), 0);  // the failing frame released the 256 it got
}

// Allocates a block and opens a file, then calls next; the deepest level
// raises 6003.
void Level(int depth, const std::string& file, std::vector<uint8_t*>& blocks) {
  Monitored([&] {
    MemAlloc(blocks[depth], 100);
    int32_t id;
    FOpen(id, file, kModeRead);
    if (depth == 2) Raise(6003);
    Level(depth + 1, file, blocks);
  });
}

TEST_F(FilesTest, ErrorThreeDeepReleasesEverything) {
  std::string file = dir + "/x";
  test::WriteFile(file, std::string("x"));
  std::vector<uint8_t*> blocks(3, nullptr);
  bool continued = false;
  MonitoredAbsorb([&] {
    Level(0, file, blocks);
    continued = true;
  });
  EXPECT_FALSE(continued);
  EXPECT_EQ(ErrCode(), 6003);
  EXPECT_EQ(MemCount(), 0);
  EXPECT_EQ(FileCount(), 0);
  EXPECT_EQ(MonDepth(), 0);
}

TEST_F(FilesTest, ReleaseAfterFreeingOlderEntriesLeaksNothing) {
  // Freeing a block (closing a file) from before a frame moves the newest
  // entry into its place; a failure of the frame must still release it.
  std::string file = dir + "/x";
  test::WriteFile(file, std::string("x"));
  uint8_t *old1 = nullptr, *old2 = nullptr, *inner1 = nullptr, *inner2 = nullptr;
  int32_t oldFile = 0, innerFile = 0, innerFile2 = 0;
  ASSERT_EQ(Absorbed([&] {
              MemAlloc(old1, 8);
              MemAlloc(old2, 8);
              FOpen(oldFile, file, kModeRead);
            }),
            0);
  EXPECT_EQ(Absorbed([&] {
              MemAlloc(inner1, 8);
              MemAlloc(inner2, 8);
              FOpen(innerFile, file, kModeRead);
              FOpen(innerFile2, file, kModeRead);
              MemFree(old1);
              FClose(oldFile);
              Raise(6003);
            }),
            6003);
  EXPECT_EQ(MemCount(), 1);
  EXPECT_TRUE(MemIsTracked(old2));
  EXPECT_EQ(FileCount(), 0);
  MemFree(old2);
}

TEST(Qimg, PixelsHaveOneOwnerThatFreesThem) {
  int before = MemCount();
  {
    Qimg owner{};
    // A failing frame leaves the pixels to their record.
    EXPECT_EQ(Absorbed([&] {
                ImgAlloc(owner, 8, 8, 24);
                Raise(kErrImgDecompress);
              }),
              kErrImgDecompress);
    ASSERT_TRUE(ImgHasPixels(owner));
    Qimg moved = std::move(owner);
    EXPECT_EQ(owner.data, nullptr);
    EXPECT_TRUE(ImgHasPixels(moved));
    // A view over them frees nothing.
    { Qimg view = ImgView(moved.data, 8, 8, 24); }
    EXPECT_EQ(MemCount(), before + 1);
  }
  EXPECT_EQ(MemCount(), before);
}

TEST(Monitor, AbsorbNextLetsTheCallerContinue) {
  int32_t seen = -1;
  int32_t code = Absorbed([&] {
    MonAbsorbNext();
    Monitored([] { Raise(9001); });
    seen = ErrCode();
  });
  EXPECT_EQ(seen, 9001);
  EXPECT_EQ(code, 0);
}

TEST(Monitor, QuietStopEndsOnlyItsRoutine) {
  bool after = false, callerGoesOn = false;
  int32_t code = Absorbed([&] {
    Monitored([&] {
      MonStop();
      after = true;
    });
    callerGoesOn = true;
    EXPECT_EQ(ErrCode(), 0);
  });
  EXPECT_FALSE(after);
  EXPECT_TRUE(callerGoesOn);
  EXPECT_EQ(code, 0);
}

TEST(Monitor, FailureAfterAQuietStopIsStillReported) {
  // A routine whose callee stopped quietly can still fail (and stop).
  bool after = false;
  int32_t code = Absorbed([&] {
    Monitored([&] {
      Monitored([] { MonStop(); });
      Raise(5004);
      after = true;
    });
  });
  EXPECT_FALSE(after);
  EXPECT_EQ(code, 5004);
  bool stopped = true;
  Absorbed([&] {
    Monitored([&] {
      Monitored([] { MonStop(); });
      MonStop();
      stopped = false;
    });
  });
  EXPECT_TRUE(stopped);
}

TEST(Monitor, ErrRaiseZeroNeverThrows) {
  bool reached = false;
  int32_t code = Absorbed([&] {
    ErrRaise(0);
    reached = true;
  });
  EXPECT_TRUE(reached);
  EXPECT_EQ(code, 0);
  ErrRaise(1234);  // outside any frame: recorded, nothing thrown
  EXPECT_EQ(ErrCode(), 1234);
}

TEST(Monitor, ForeignExceptionsBecomeErrorOne) {
  int32_t code = Absorbed([] { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(code, 1);
  std::string text = ErrText(1);
  EXPECT_EQ(text.rfind("Exception std::runtime_error in module ", 0), 0u) << text;
  EXPECT_NE(text.find("\ndisk on fire."), std::string::npos) << text;
  EXPECT_EQ(Absorbed([] { throw std::bad_alloc(); }), 1);
  EXPECT_NE(ErrText(1).find("std::bad_alloc"), std::string::npos);
  ErrExternal("libpng says no");
  EXPECT_EQ(ErrText(1), "External error: libpng says no");
}

#ifndef KIV_TRACE
TEST(Monitor, TraceIsOffAndWritesNothing) {
  EXPECT_FALSE(TraceOn());
  struct stat st {};
  bool existed = ::stat("/trace.txt", &st) == 0;
  Absorbed([] { Raise(6002); });
  EXPECT_EQ(::stat("/trace.txt", &st) == 0, existed);
}
#else
// A trace build appends every error with the chain of routines it passed
// through; several test processes may append at the same time.
TEST(Monitor, TraceAppendsTheChainOfAFailedOpen) {
  EXPECT_TRUE(TraceOn());
  std::string name = test::TempDir() + "/missing.gif";
  Qimg img{};
  EXPECT_EQ(Absorbed([&] { ImgLoad(name, img, kNotSet); }), kErrFileOpen);
  std::string message = "Cannot open file: " + name + ": No such file or directory.";
  std::string line =
      "FN(ImgLoad(" + name + ")->GIFLoad->GIFOpen->FOpen(" + name + ")): ERR #5001: " + message + "\r\n";
  std::vector<uint8_t> trace = test::ReadFile(KIV_TRACE_FILE);
  EXPECT_NE(std::string(trace.begin(), trace.end()).find(line), std::string::npos) << line;
  // The trace's own file is not what an error message quotes.
  EXPECT_EQ(ErrLastText(), message);
}
#endif

}  // namespace
}  // namespace kiv
