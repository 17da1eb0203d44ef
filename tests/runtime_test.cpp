// Monitor frames, error and warning texts, tracked memory and files, and
// the small shared routines.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "formats/image_load.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"
#include "support/test_support.h"

namespace kiv {
namespace {

using test::Absorbed;

// The cases spell out the width code: 3 pads to three places with blanks, 203 pads to three with
// zeros, 106 pads to six and groups thousands, and 0 adds nothing. The width is a minimum, so
// 1234567 under 106 comes out nine characters long, uncut.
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
  // The letter x is no hex digit, so it ends the escape \x04; a digit or a letter from a to f in
  // its place would be drawn into the escape.
  const char hay[] = "ab\x21\xF9\x04xx";
  // Positions count from 1: the pattern starts at hay[2] and is reported as 3, which leaves 0 free
  // to mean not found. Searching only 2 bytes stops before it.
  EXPECT_EQ(FindBytes(1, 7, 3, hay, "\x21\xF9\x04"), 3);
  EXPECT_EQ(FindBytes(1, 2, 3, hay, "\x21\xF9\x04"), 0);
  // Zero means equal here, as with memcmp, so the result must not be read as a yes. Comparing no
  // bytes counts as equal.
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
  // The padded sizes fit asked + asked / 20 in whole numbers, rounded up to a multiple of 4: 50
  // gives 52, which stays, while 100 gives 105 and then 108. The next test quotes sizes that
  // follow the same rule.
  struct Case {
    int64_t asked, padded;
  } cases[] = {{1, 4}, {10, 12}, {30, 32}, {50, 52}, {100, 108}, {1062668, 1115804}};
  const int before = MemCount();
  for (const Case& c : cases) {
    Buffer<uint8_t> b;
    ASSERT_EQ(Absorbed([&] { b.resize(c.asked); }), 0);
    ASSERT_EQ(MemCount(), before + 1);
    EXPECT_EQ(MemBlockSize(b.data()), c.padded) << c.asked;
  }
  EXPECT_EQ(MemCount(), before);
  Buffer<uint8_t> b;
  // 2^31 is one more than a signed 32-bit size can hold. The request is refused with 2001, b stays
  // empty and no entry is added.
  EXPECT_EQ(Absorbed([&] { b.resize(int64_t{1} << 31); }), 2001);
  EXPECT_EQ(Absorbed([] { MemAcquire(0); }), 2001);
  EXPECT_EQ(Absorbed([] { MemAcquire(-5); }), 2001);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(MemCount(), before);
  EXPECT_EQ(ErrText(2001), "Memory allocation fault.");
}

TEST(Memory, LabelsSurviveAResizeAndTheReportFreesWhatIsLeft) {
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(Absorbed([&] {
              a = MemAcquire(10);
              b = MemAcquire(10);
              c = MemAcquire(10);
            }),
            0);
  // These checks use absolute slots and counts, so they need an empty table at the start. An
  // unlabelled block is named after the number it got when acquired, not after its slot, as the
  // name in slot 0 shows once a is released.
  EXPECT_EQ(MemEntryName(0), "Handle #0");
  EXPECT_EQ(MemEntryName(2), "Handle #2");
  MemLabel(b, "PalInit", "quant");
  ASSERT_EQ(Absorbed([&] { b = MemResize(b, 100); }), 0);  // a resize keeps entry and label
  EXPECT_EQ(MemEntryName(1), "PalInit: quant");
  EXPECT_EQ(MemEntrySize(1), 108);
  MemRelease(a);  // entry 2 moves into slot 0
  EXPECT_EQ(MemCount(), 2);
  EXPECT_EQ(MemEntryName(0), "Handle #2");
  int untracked = 0;
  MemRelease(&untracked);  // harmless
  MemRelease(nullptr);
  EXPECT_EQ(MemCount(), 2);
  // A leak report lists the later entry first and frees everything.
  EXPECT_EQ(MemReport(), "Unallocated memory:\r\n  PalInit: quant:   108\r\n\r\n  Handle #2:    12\r\n");
  // The report has freed the blocks behind b and c, so neither pointer may be used or released
  // from here on.
  EXPECT_EQ(MemCount(), 0);
  // The size column is at least six wide: 108 gets three blanks, while 1,115,804 takes nine
  // characters and so follows the colon directly.
  ASSERT_EQ(Absorbed([&] { a = MemAcquire(1062668); }), 0);
  MemLabel(a, "PalInit", "quant");
  EXPECT_EQ(MemReport(), "Unallocated memory:\r\n  PalInit: quant:1,115,804\r\n");
  (void)c;
}

TEST(Memory, BuffersMoveAndFreeOnEveryPath) {
  const int before = MemCount();
  // Declared outside the failing frame so that it outlives it. inner hands its block over before
  // the error, whereas lost still owns one when Raise unwinds the frame and must give it back.
  Buffer<int32_t> kept;
  EXPECT_EQ(Absorbed([&] {
              Buffer<int32_t> inner(16);
              inner[15] = 7;
              kept = std::move(inner);
              Buffer<int32_t> lost(16);
              Raise(kErrImgDecompress);
            }),
            kErrImgDecompress);
  EXPECT_EQ(MemCount(), before + 1);  // the one moved out survives the failure
  EXPECT_EQ(kept.size(), 16);
  EXPECT_EQ(kept[15], 7);
  kept.resize(32);  // a resize keeps what fits
  EXPECT_EQ(kept[15], 7);
  kept.reset();
  EXPECT_EQ(MemCount(), before);
}

class FilesTest : public ::testing::Test {
 protected:
  std::string dir = test::TempDir();
};

TEST_F(FilesTest, OpenReadWriteAndIds) {
  std::string name = dir + "/a.gif";
  File missing;
  EXPECT_EQ(Absorbed([&] { missing.open(name, kModeRead); }), 5001);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(ErrText(5001), "Cannot open file: " + name);
  test::WriteFile(name, std::string("abcd"));
  int32_t first = 0;
  {
    File f;
    ASSERT_EQ(Absorbed([&] { f.open(name, kModeRead); }), 0);
    // Saved before f closes at the end of its block. second then opens while no other file is
    // open, so a new number cannot be put down to the old one still being in use.
    first = f.id();
  }
  File second;
  ASSERT_EQ(Absorbed([&] { second.open(name, kModeRead); }), 0);
  EXPECT_EQ(second.id(), first + 1);  // ids are never reused
  EXPECT_EQ(second.size(), 4);
  char buf[10];
  // read() wants the full count, so 10 bytes from a file of 4 are an error, whereas readSome()
  // below returns the 4 it finds. The seek in between puts the position back to the start.
  EXPECT_EQ(Absorbed([&] { second.read(buf, 10); }), 5003);
  EXPECT_EQ(FileCount(), 1);  // a failure closes nothing its owner holds
  second.seek(0);
  EXPECT_EQ(second.readSome(buf, 10), 4);
  EXPECT_EQ(second.pos(), 4);
  const int32_t id = second.id();
  second.close();
  EXPECT_EQ(FSize(id), kNotSet);
  // An id that is not open is an error, not a read of nothing.
  EXPECT_EQ(Absorbed([&] { FRead(id, buf, 1); }), 5003);
  EXPECT_EQ(ErrDetail(), "the file is not open");
}

TEST_F(FilesTest, CreateAppendAndDelete) {
  std::string name = dir + "/out.bin";
  ASSERT_EQ(Absorbed([&] {
              File out(name, kModeCreate);
              out.write("xyz", 3);
              out.open(name, kModeAppend);  // closes, then opens again
              out.write("!", 1);
            }),
            0);
  EXPECT_EQ(test::ReadFile(name).size(), 4u);
  ::chmod(name.c_str(), 0444);
  // The file is read-only by now, yet must go: on POSIX systems deletion depends on the
  // directory's permissions, not the file's. A path that does not exist counts as deleted too, but
  // a directory gives 5006.
  EXPECT_EQ(Absorbed([&] { FDelete(name); }), 0);
  EXPECT_EQ(test::ReadFile(name).size(), 0u);
  EXPECT_EQ(Absorbed([&] { FDelete(dir + "/missing"); }), 0);
  EXPECT_EQ(Absorbed([&] { FDelete(dir); }), 5006);
  EXPECT_EQ(ErrText(5006), "Cannot delete file: " + dir);
  File f;
  EXPECT_EQ(Absorbed([&] { f.open(dir, kModeRead); }), 5001);  // directories are refused
  EXPECT_EQ(Absorbed([&] { f.open(dir + "/none/x", kModeCreate); }), 5002);
  EXPECT_EQ(Absorbed([&] { f.open(dir + "/none", kModeAppend); }), 5007);
  EXPECT_EQ(FileCount(), 0);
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

// The limits hold per thread: one thread at its limit leaves another free.
TEST_F(FilesTest, LimitsRefuseInsteadOfOverflowingPerThread) {
  std::string name = dir + "/f";
  test::WriteFile(name, std::string("x"));
  auto fill = [&](int32_t& fileCode, int32_t& memoryCode) {
    // The vector takes up all kMaxFileEntries entries, and extra is the one too many. The
    // exception then destroys the vector, which closes its files before the memory part starts.
    fileCode = Absorbed([&] {
      std::vector<File> files(kMaxFileEntries);
      for (File& f : files) f.open(name, kModeRead);
      File extra(name, kModeRead);
    });
    memoryCode = Absorbed([&] {
      std::vector<Buffer<uint8_t>> blocks(kMaxMemEntries + 1);
      for (auto& b : blocks) b.resize(8);
    });
  };
  // Row 0 belongs to this thread and row 1 to the other, so the two never write the same element,
  // and the join comes before the rows are read.
  int32_t codes[2][2] = {};
  std::thread other([&] { fill(codes[1][0], codes[1][1]); });
  fill(codes[0][0], codes[0][1]);
  other.join();
  for (auto& c : codes) {
    EXPECT_EQ(c[0], 5001);
    EXPECT_EQ(c[1], 2001);
  }
  EXPECT_EQ(FileCount(), 0);  // the owners closed and freed what they got
  EXPECT_EQ(MemCount(), 0);
}

// Holds a block and a file, then calls next; the deepest level raises 6003.
void Level(int depth, const std::string& file) {
  // Depths 0, 1 and 2 each open a frame, so three blocks and three files are held when the error
  // is raised. Each frame passes it on after its own locals are destroyed.
  Monitored([&] {
    Buffer<uint8_t> block(100);
    File f(file, kModeRead);
    if (depth == 2) Raise(6003);
    Level(depth + 1, file);
  });
}

TEST_F(FilesTest, ErrorThreeDeepReleasesEverything) {
  std::string file = dir + "/x";
  test::WriteFile(file, std::string("x"));
  bool continued = false;
  MonitoredAbsorb([&] {
    Level(0, file);
    continued = true;
  });
  EXPECT_FALSE(continued);
  EXPECT_EQ(ErrCode(), 6003);
  EXPECT_EQ(MemCount(), 0);
  EXPECT_EQ(FileCount(), 0);
  EXPECT_EQ(MonDepth(), 0);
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

TEST(Monitor, CodeOfLetsTheCallerContinue) {
  int32_t seen = -1;
  int32_t code = Absorbed([&] {
    // CodeOf turns the error into a return value, so the enclosing frame carries on and ends with
    // 0. The detail text can still be read after that.
    seen = CodeOf([] { Monitored([] { RaiseWith(9001, "detail"); }); });
    EXPECT_EQ(ErrDetail(), "detail");
  });
  EXPECT_EQ(seen, 9001);
  EXPECT_EQ(code, 0);
}

TEST(Monitor, QuietStopEndsOnlyItsRoutine) {
  bool after = false, callerGoesOn = false;
  int32_t code = Absorbed([&] {
    Monitored([&] {
      // MonStop() leaves the routine at once, skipping the line below, but records no error, so
      // the caller resumes after Monitored.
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
      // The inner stop must be used up by its own frame; if it lingered, the failure or stop that
      // follows could be mistaken for it.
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
  // A std::bad_alloc thrown directly is foreign as well: it gives 1, not the 2001 of a refused
  // MemAcquire.
  EXPECT_EQ(Absorbed([] { throw std::bad_alloc(); }), 1);
  EXPECT_NE(ErrText(1).find("std::bad_alloc"), std::string::npos);
  ErrExternal("libpng says no");
  EXPECT_EQ(ErrText(1), "External error: libpng says no");
}

#ifndef KIV_TRACE
TEST(Monitor, TraceIsOffAndWritesNothing) {
  EXPECT_FALSE(TraceOn());
  struct stat st {};
  // A trace file may already exist, so the test compares its presence before and after an error
  // rather than demanding that it be absent.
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
