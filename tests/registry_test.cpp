// The format registry and dispatch: type by extension, kinds, save depths,
// frame preparation, the load and movie switchboards.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/movie.h"
#include "formats/movie_target.h"
#include "formats/mpeg/mpeg_info.h"
#include "formats/registry.h"
#include "formats/save_depth.h"
#include "image/qimg.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
#include "support/test_support.h"

namespace kiv {
namespace {

// Part of an extension is enough: .gi finds GIF, .b finds BMP and .J finds JPEG, in either case of
// letters. The dot in the directory dir.x does not disturb the search. A name that ends in a dot
// still finds a type, HAV, while a name with no dot finds none.
TEST(FFType, ExtensionsBySubstringReaderTableFirst) {
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {
      {"a.JPG", kFmtJPEG},     {"a.jpeg", kFmtJPEG}, {"dir.x/a.m2v", kFmtMPEG},
      {"a.rgba", kFmtSGI},     {"a.gi", kFmtGIF},    {"a.b", kFmtBMP},
      {"name.", kFmtHAV},      {"a.ppm", kFmtPNM},   {"C:\\pics\\a.Tif", kFmtTIFF},
      {"noext", kNotSet},      {"a.txt", kNotSet},   {"a.J", kFmtJPEG},
      {"a.tar.gz", kNotSet},   {"x.bay", kFmtBAY},   {"x.wav", kFmtWAV},
  };
  for (const Case& c : cases) EXPECT_EQ(FFType(c.name), c.type) << c.name;
}

TEST(FFTypeOfHead, SignaturesThenPlausibleHeaders) {
  using namespace std::string_literals;
  // TGA has no signature at its start, so it is recognised by an 18-byte header whose fields make
  // sense together. This one is uncompressed true colour (type 2), 16 x 8 pixels of 24 bits; the
  // one below has a map of 256 entries of 24 bits and 8-bit pixels. The s suffix keeps the zero
  // bytes, at which a plain literal would end when made into a string.
  std::string tga = "\0\0\x02"s + std::string(9, '\0') + "\x10\0\x08\0\x18\0"s;
  std::string mappedTga = "\0\x01\x01\0\0\0\x01\x18\0\0\0\0\x10\0\x08\0\x08\0"s;
  // The implausible TGA heads are cut from the good one: offset 12 starts the dimensions and
  // offset 16 the depth. The literals before ftyp are split because the f would otherwise be read
  // as a further digit of the hex escape.
  struct Case {
    std::string head;
    int32_t type;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, kFmtPNG},
      {"GIF87a\x01\0"s, kFmtGIF},
      {"GIF89a"s, kFmtGIF},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, kFmtJPEG},
      {"II*\0\x08\0\0\0"s, kFmtTIFF},
      {"MM\0*\0\0\0\x08"s, kFmtTIFF},
      {"II+\0\x08\0\0\0"s, kFmtTIFF},
      {"BM\x36\x10\0\0"s, kFmtBMP},
      {"BA\x1A\0\0\0"s, kFmtBMP},
      {"\x59\xA6\x6A\x95\0\0\0\x46"s, kFmtSUN},
      {"\x01\xDA\x01\x01\0\x03"s, kFmtSGI},
      {"P1\n3 2\n"s, kFmtPNM},
      {"P4 3 2\n"s, kFmtPNM},
      {"P6\r\n"s, kFmtPNM},
      {"\x0A\x05\x01\x08\0\0"s, kFmtPCX},
      {"\x0A\0\0\x01\0\0"s, kFmtPCX},
      {"RIFF\0\0\0\0AVI LIST"s, kFmtAVI},
      {"RIFF\0\0\0\0WAVEfmt "s, kFmtWAV},
      {"\0\0\x01\xBA\x44"s, kFmtMPEG},
      {"\x80\x10\0\0\x12\xAF\x01\0"s, kFmtFLC},
      {"HAV\x1A\x01\0"s, kFmtHAV},
      {"\0\0\0\x14" "ftypqt  \0\0\x02\0"s, kFmtMOV},  // not shadowed by MP4's shorter "ftyp"
      {"\0\0\0\x18" "ftypisom"s, kFmtMP4},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81"s, kFmtMKV},
      {"RIFF\0\0\0\0WEBPVP8X"s, kFmtWEBP},
      {"\0\0\x01\xB3\x16\0"s, kFmtMPEG},
      {"\x80\x10\0\0\x12\xAF\x01\0"s, kFmtFLC},
      {"MM\0+\0\x08\0\0"s, kFmtTIFF},
      {"WEBPVP8X"s, kNotSet},  // a RIFF form without its RIFF
      {tga, kFmtTGA},
      {mappedTga, kFmtTGA},
      // TGA-like but implausible: a depth of 7, an empty picture, a map
      // flag without a mapped type.
      {tga.substr(0, 16) + "\x07\0"s, kNotSet},
      {tga.substr(0, 12) + "\0\0\x08\0\x18\0"s, kNotSet},
      {"\0\x01\x02"s + tga.substr(3), kNotSet},
      {"P7\nWIDTH 3\n"s, kNotSet},
      {"Pa"s, kNotSet},
      {"\x0A\x01\x01\x08"s, kNotSet},  // PCX has no version 1
      {"RIFF\0\0\0\0CDXA"s, kNotSet},
      {"hello, world: this is not a picture"s, kNotSet},
      {"GIF8"s, kNotSet},
      {""s, kNotSet},
  };
  // The length is passed along with the pointer, since heads contain zero bytes and some, such as
  // GIF8 or the empty one, end before a signature is complete.
  for (const Case& c : cases)
    EXPECT_EQ(FFTypeOfHead(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.type)
        << testing::PrintToString(c.head);
}

// What real tools write, under a name without an extension and under one
// no format claims: found by content, described and loaded.
TEST(UniInfo, FilesWithoutAFittingNameAreFoundByContent) {
  ASSERT_TRUE(test::HaveTool("cjpeg"));
  ASSERT_TRUE(test::HaveTool("pnmtopng"));
  std::string dir = test::TempDir();
  std::string src = dir + "/src.ppm";
  // The picture is 24 x 16 with sample values counting up modulo 251, which is no divisor of the
  // 72 samples in a row, so rows differ. Pillow and OpenCV choose the format by the ending that is
  // added to the full name, as in src.ppm.bmp.
  ASSERT_EQ(
      test::Run("/usr/bin/python3 -c 'import sys, numpy, cv2; from PIL import Image; "
                "a = (numpy.arange(24 * 16 * 3) % 251).astype(numpy.uint8).reshape(16, 24, 3); "
                "Image.fromarray(a).save(sys.argv[1]); "
                "[Image.fromarray(a).save(sys.argv[1] + e) for e in "
                "(\".bmp\", \".gif\", \".pcx\", \".sgi\", \".tga\", \".pgm\", \".tif\")]; "
                "cv2.imwrite(sys.argv[1] + \".sr\", a)' " +
                test::Quote(src)),
      0);
  // JPEG and PNG come from their own command line tools and get names of the same pattern, so the
  // loop can treat all ten files alike.
  ASSERT_EQ(test::Run("cjpeg " + test::Quote(src) + " > " + test::Quote(src + ".jpg") +
                      " && pnmtopng " + test::Quote(src) + " > " + test::Quote(src + ".png")),
            0);
  struct Case {
    const char* extension;
    int32_t type;
  } cases[] = {
      {".bmp", kFmtBMP}, {".gif", kFmtGIF},  {".pcx", kFmtPCX}, {".sgi", kFmtSGI},
      {".tga", kFmtTGA}, {".pgm", kFmtPNM},  {".sr", kFmtSUN},  {".jpg", kFmtJPEG},
      {".png", kFmtPNG}, {".tif", kFmtTIFF},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = test::ReadFile(src + c.extension);
    // A file that was not written would otherwise show up below as a failure to recognise the
    // format.
    ASSERT_FALSE(bytes.empty()) << c.extension;
    // One name has no extension and the other has one that no format uses, so for both the type
    // has to come from the bytes. The same two names are overwritten for each format.
    for (const char* name : {"/picture", "/picture.dat"}) {
      SCOPED_TRACE(std::string(c.extension) + " as " + name);
      std::string path = dir + name;
      test::WriteFile(path, bytes);
      QUniInfo info;
      ASSERT_TRUE(UniInfo(path, info));
      EXPECT_EQ(info.type, c.type);
      EXPECT_EQ(info.video.width, 24);
      EXPECT_EQ(info.video.height, 16);
      Qimg img{};
      // With kNotSet as the id, ImgLoad has to find the format itself, and must come to a reader
      // that accepts what UniInfo described.
      EXPECT_EQ(test::Absorbed([&] { ImgLoad(path, img, kNotSet); }), 0) << ErrLastText();
      ImgFree(img);
    }
  }
  // The counterpart: when neither name nor content fits, UniInfo returns false instead of guessing
  // a type.
  test::WriteFile(dir + "/notes", std::string("hello, world\n"));
  QUniInfo info;
  EXPECT_FALSE(UniInfo(dir + "/notes", info));
}

// The frame count decides for GIF, which is a movie from several frames on, and for BMP, which
// becomes a sequence. AVI, MP4 and WebP are movies even with one frame, and WAV is sound with
// none. Ids on either side of the valid range give kKindNothing.
TEST(FFKind, ByFormatAndFrames) {
  EXPECT_EQ(FFKind(kFmtGIF, 1), kKindPicture);
  EXPECT_EQ(FFKind(kFmtGIF, 12), kKindMovie);
  EXPECT_EQ(FFKind(kFmtBMP, 5), kKindSequence);
  EXPECT_EQ(FFKind(kFmtBMP, 1), kKindPicture);
  EXPECT_EQ(FFKind(kFmtAVI, 1), kKindMovie);
  EXPECT_EQ(FFKind(kFmtWAV, 0), kKindSound);
  EXPECT_EQ(FFKind(0, 1), kKindNothing);
  EXPECT_EQ(FFKind(kFmtAPNG + 1, 1), kKindNothing);
  EXPECT_EQ(FFKind(kFmtMP4, 1), kKindMovie);
  EXPECT_EQ(FFKind(kFmtWEBP, 1), kKindMovie);
}

// The second argument is the picture's depth and the result the depth to write. It need not be the
// nearest: AVI keeps 15 but raises 16 to 24, while HAV raises 15 to 16. kNotSet for GIF and 0 for
// WAV are different answers, and callers must not treat them as one.
TEST(SaveDepth, TableAndMovieDepths) {
  EXPECT_EQ(FFSaveBpp(kFmtFLC, 24), 8);
  EXPECT_EQ(FFSaveBpp(kFmtHAV, 15), 16);
  EXPECT_EQ(FFSaveBpp(kFmtMPEG, 8), 24);
  EXPECT_EQ(FFSaveBpp(kFmtAVI, 16), 24);
  EXPECT_EQ(FFSaveBpp(kFmtAVI, 15), 15);
  EXPECT_EQ(FFSaveBpp(kFmtGIF, 24), kNotSet);
  EXPECT_EQ(FFSaveBpp(kFmtWAV, 24), 0);
  EXPECT_EQ(FFSaveBpp(kFmtTGA, 7), 24);  // any other depth: the last column
  // FFMovieBpp is also given the picture's size. For these three formats its answer agrees with
  // the table's.
  EXPECT_EQ(FFMovieBpp(kFmtFLC, 320, 200, 24), 8);
  EXPECT_EQ(FFMovieBpp(kFmtHAV, 64, 64, 16), 16);
  EXPECT_EQ(FFMovieBpp(kFmtMPEG, 64, 64, 8), 24);
}

// The reader and writer tables and the routine lookups are views of one
// record per format, and agree with each other.
TEST(FormatRecords, ViewsAgree) {
  // Written out by hand and not taken from the records, so that a wrong entry there does not
  // confirm itself.
  const int32_t stills[] = {kFmtTGA, kFmtPCX, kFmtBMP, kFmtGIF, kFmtJPEG, kFmtPNG,
                            kFmtTIFF, kFmtSGI, kFmtSUN, kFmtPNM, kFmtBAY};
  // The ids are taken to run without a gap from kFmtTGA to kFmtAPNG. A format added after the last
  // one needs this bound moved, as do the tests that use kFmtAPNG + 1 as an unknown id.
  for (int32_t id = kFmtTGA; id <= kFmtAPNG; ++id) {
    const FormatRecord* r = FormatFor(id);
    // This has to be an ASSERT, because the record is dereferenced on the next line and further
    // down.
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->id, id);
    EXPECT_NE(FFInfoRoutine(id), nullptr) << id;
    const bool still = std::find(std::begin(stills), std::end(stills), id) != std::end(stills);
    EXPECT_EQ(ImgLoadRoutine(id) != nullptr, still) << id;
    // Every format is exactly one of three things: a still picture, a movie or the sound format
    // WAV.
    EXPECT_EQ(still, !IsMovieFormat(id) && id != kFmtWAV) << id;
    int readerRows = 0, writerRows = 0;
    // Adds 1 for each row of this type, so a duplicate row is caught as well as a missing one.
    for (const QFFLoad& row : kReaderTable) readerRows += row.type == id;
    for (const QFFSave& row : kWriterTable) writerRows += row.type == id;
    // A format has one reader row if its record names a reader, and otherwise none.
    EXPECT_EQ(readerRows, r->read.name ? 1 : 0) << id;
    // A movie writer has a writer row, and a stored depth or a depth query.
    if (MovieFormatFor(id)) {
      EXPECT_GE(writerRows, 1) << id;
      EXPECT_TRUE(FFSaveBpp(id, 24) != kNotSet || FFDepthQuery(id)) << id;
    }
  }
  // Ids outside the range, negative ones and kNotSet included, must give null or kNotSet from
  // every lookup and must not be used as an index.
  for (int32_t id : {0, -1, kFmtAPNG + 1, kNotSet}) {
    EXPECT_EQ(FormatFor(id), nullptr) << id;
    EXPECT_EQ(FFInfoRoutine(id), nullptr) << id;
    EXPECT_EQ(ImgLoadRoutine(id), nullptr) << id;
    EXPECT_EQ(FFSaveBpp(id, 24), kNotSet) << id;
    EXPECT_EQ(FFDepthQuery(id), nullptr) << id;
  }
}

class Frames : public ::testing::Test {
 protected:
  // Runs after a test that stopped at an ASSERT too, so the tests need not free the shared picture
  // themselves.
  void TearDown() override { ImgFree(img); }
  Qimg img{};
};

TEST_F(Frames, SaveFrameConvertsOnlyWhenTheDepthChanges) {
  // For AVI, 8 and 15 bits are written as they are, while 16 and 32 become 24. The list thus has
  // two depths that pass through and two that need a conversion.
  for (int32_t bits : {8, 15, 16, 32}) {
    ASSERT_EQ(test::Absorbed([&] { ImgAlloc(img, 8, 8, bits); }), 0);
    std::memset(img.data, 0, static_cast<size_t>(img.size));
    QSaveFrame frame;
    ASSERT_EQ(test::Absorbed([&] { FFSaveFrame(kFmtAVI, frame, img); }), 0) << bits;
    bool converted = bits == 16 || bits == 32;
    EXPECT_EQ(frame.owned, converted) << bits;
    // Without a conversion the frame points at the caller's own picture and owns nothing, so that
    // picture must stay alive and unchanged while the frame is in use. With one, the frame holds a
    // picture of its own.
    EXPECT_EQ(frame.image == &img, !converted) << bits;
    EXPECT_EQ(frame.image->bitsPerPixel, converted ? 24 : bits);
    // Called for both kinds of frame. Afterwards owned is false, so the frame no longer claims a
    // picture to release.
    FFSaveFrameDone(frame);
    EXPECT_FALSE(frame.owned);
  }
}

TEST_F(Frames, SaveFrameRefusesWhatCannotBeWritten) {
  struct Case {
    // The first two sizes are refused for AVI, with a width of 3 and one of 4097. The third is an
    // ordinary size, but GIF has no depth to save in, as FFSaveBpp answers kNotSet for it.
    int32_t format, width, height;
  } cases[] = {{kFmtAVI, 3, 100}, {kFmtAVI, 4097, 10}, {kFmtGIF, 16, 16}};
  for (const Case& c : cases) {
    ASSERT_EQ(test::Absorbed([&] { ImgAlloc(img, c.width, c.height, 24); }), 0);
    QSaveFrame frame;
    EXPECT_EQ(test::Absorbed([&] { FFSaveFrame(c.format, frame, img); }), 11001) << c.width;
  }
  // Size and depth are acceptable here, but no pixels were allocated. The missing data alone must
  // lead to the refusal.
  Qimg empty{};
  empty.width = empty.height = 16;
  empty.bitsPerPixel = 24;
  QSaveFrame frame;
  EXPECT_EQ(test::Absorbed([&] { FFSaveFrame(kFmtAVI, frame, empty); }), 11001);
  EXPECT_EQ(ErrText(11001), "FF initialization failed.");
}

TEST_F(Frames, LoadByTheGivenIdWhateverTheName) {
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  std::string gif = dir + "/x.bmp";
  // The gif: prefix makes ImageMagick write GIF in spite of the .bmp ending, so name and content
  // disagree on purpose.
  ASSERT_EQ(test::Run("convert -size 8x6 xc:red " + test::Quote("gif:" + gif)), 0);
  EXPECT_EQ(test::Absorbed([&] { ImgLoad(gif, img, kFmtGIF); }), 0);
  EXPECT_EQ(img.bitsPerPixel, 8);
  EXPECT_EQ(img.width, 8);
  // Movies, sound and unknown ids have no still-image reader.
  for (int32_t id : {int32_t{kFmtAVI}, int32_t{kFmtWAV}, int32_t{kFmtHAV}, 99})
    EXPECT_EQ(test::Absorbed([&] { ImgLoad(gif, img, id); }), 6002) << id;
  // No id is given and the extension is unknown, and the test does not create the file. The answer
  // is still 6002, the same as for an id without a still-image reader.
  EXPECT_EQ(test::Absorbed([&] { ImgLoad(dir + "/x.qqq", img, kNotSet); }), 6002);
}

TEST(Movie, DispatchByExtension) {
  std::string dir = test::TempDir();
  // Counted before the first movie and compared after the last, so a block left behind by any of
  // the four formats shows.
  int blocks = MemCount();
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {{"m.flc", kFmtFLC}, {"m.m2v", kFmtMPEG}, {"m.hav", kFmtHAV}, {"m.avi", kFmtAVI}};
  for (const Case& c : cases) {
    QMovie movie;
    double fps = 25;
    ASSERT_EQ(test::Absorbed([&] { MviCreate(movie, dir + "/" + c.name, fps, 3); }), 0) << c.name;
    EXPECT_EQ(movie.type, c.type);
    EXPECT_TRUE(MviView(movie).writing) << c.name;
    // Three frames were announced and none was saved, so the close may well report an error. Its
    // code is ignored on purpose; what counts is that the record is empty afterwards, which type 0
    // shows.
    test::Absorbed([&] { MviClose(movie); });
    EXPECT_EQ(movie.type, 0);
    MviClose(movie);  // closing twice is harmless
  }
  EXPECT_EQ(MemCount(), blocks);
}

TEST(Movie, RefusalsAndEmptyRecords) {
  std::string dir = test::TempDir();
  QMovie movie;
  double fps = 15;
  // BMP is a known format but not a movie format, so the create is refused with 9001 and the
  // record stays at type 0.
  EXPECT_EQ(test::Absorbed([&] { MviCreate(movie, dir + "/m.bmp", fps, 1); }), 9001);
  EXPECT_EQ(movie.type, 0);
  MviClose(movie);  // a record whose create failed: nothing happens
  // So also when a frame around the create absorbs the failure.
  int blocks = MemCount();
  // CodeOf takes the error inside, so the outer Absorbed sees none and returns 0. The record must
  // therefore be cleaned up by the create itself and not by an outer frame noticing the failure.
  EXPECT_EQ(test::Absorbed([&] {
              EXPECT_EQ(CodeOf([&] { MviCreate(movie, dir + "/missing/m.hav", fps, 1); }),
                        kErrFileCreate);
            }),
            0);
  EXPECT_EQ(movie.type, 0);
  EXPECT_EQ(movie.writer, nullptr);
  EXPECT_EQ(MemCount(), blocks);
  Qimg img{};
  ASSERT_EQ(test::Absorbed([&] { ImgAlloc(img, 16, 16, 24); }), 0);
  // The record is empty at this point, and saving into it is refused with an error.
  EXPECT_EQ(test::Absorbed([&] { MviImgSave(movie, img); }), 9002);
  // An MPEG movie of no frames is not writing.
  ASSERT_EQ(test::Absorbed([&] { MviCreate(movie, dir + "/m.mpg", fps, 0); }), 0);
  // The create succeeds with a frame count of 0, yet saving a frame gives the same 9002 as the
  // empty record. The close is still needed, since this record was really opened.
  EXPECT_EQ(test::Absorbed([&] { MviImgSave(movie, img); }), 9002);
  EXPECT_EQ(ErrText(9002), "Cannot write to movie file.");
  test::Absorbed([&] { MviClose(movie); });
  ImgFree(img);
}

// MPEG information scans the file in windows of 64 KiB: a sequence header
// and the pictures after it are found wherever a window boundary cuts them.
TEST(MPGInfo, StartCodesAcrossTheReadWindow) {
  std::string path = test::TempDir() + "/cut.m1v";
  // A sequence header code followed by the size in two 12-bit fields: 14 00 F0 is 0x140 = 320 wide
  // and 0x0F0 = 240 high.
  const std::vector<uint8_t> header = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  // 64 KiB is 65536 bytes and the header has 12. At 65520 the header and the first picture's start
  // code end exactly at the boundary. The following steps move the boundary back through the code
  // and the header byte by byte, until at 65536 the header opens the second window.
  for (int at = 65520; at <= 65536; ++at) {
    SCOPED_TRACE(at);
    // The filler has no zero bytes, so it cannot form a start code, alone or together with the
    // bytes next to it.
    std::vector<uint8_t> bytes(static_cast<size_t>(at), 0xAA);
    bytes.insert(bytes.end(), header.begin(), header.end());
    // Three picture start codes, 00 00 01 00, each with a filler byte after it. A code counted
    // twice or lost at the boundary would change the expected 3 frames.
    for (int picture = 0; picture < 3; ++picture) bytes.insert(bytes.end(), {0, 0, 1, 0, 0xAA});
    test::WriteFile(path, bytes);
    QFFInfo info;
    ASSERT_EQ(test::Absorbed([&] { MPGInfo(path, info); }), 0);
    EXPECT_TRUE(info.video.present);
    EXPECT_EQ(info.video.width, 320);
    EXPECT_EQ(info.video.height, 240);
    EXPECT_EQ(info.video.frames, 3);
  }
}

// A fatal signal removes the movie files still being written by every
// conversion, and a conversion that ends first leaves the others' watched.
TEST(MovieTarget, ADefaultSignalRemovesEveryPendingMovie) {
  const struct {
    const char* name;
    bool firstEnds;
  } cases[] = {{"both pending", false}, {"the first one ended", true}};
  for (const auto& c : cases) {
    // Each case gets a directory of its own, so files left by one cannot affect the listing of the
    // other.
    const std::string dir = test::TempDir() + "/signal_" + std::to_string(c.firstEnds);
    ASSERT_EQ(test::Run("mkdir -p " + test::Quote(dir)), 0);
    // The signal is meant to end the process, so it is raised in a child and the test program
    // lives on to look at the result.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGTERM, SIG_DFL);
      MovieTarget a, b;
      // The second target is begun on another thread: the list of pending files has to hold for
      // the whole process and not just for the thread that raises the signal. The join below makes
      // sure both are registered before that happens.
      std::thread other([&] { test::Absorbed([&] { TargetBegin(b, dir + "/b.hav"); }); });
      test::Absorbed([&] { TargetBegin(a, dir + "/a.avi"); });
      other.join();
      // Here a is finished before the signal, and its removal from the list must leave b on it.
      if (c.firstEnds) TargetDiscard(a);
      ::raise(SIGTERM);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child has to die of SIGTERM itself, so the cleanup must let the signal's default action
    // follow. If the child survived the raise, it would leave with exit code 3 and fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << " " << status;
    // The -A option also lists names that begin with a dot, so a temporary file under a hidden
    // name would be noticed too.
    EXPECT_EQ(test::RunOutput("ls -A " + test::Quote(dir)), "") << c.name;
  }
}

}  // namespace
}  // namespace kiv
