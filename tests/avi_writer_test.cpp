// The AVI writer and its codec settings: what ffprobe and ffmpeg find in the
// movies we write with each installed compressor, the settings and names,
// the compressor fallbacks, OpenDML extents and failed writes.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <thread>

#include "formats/format_ids.h"
#include "formats/movie.h"
#include "formats/save_depth.h"
#include "formats/avi/avi_writer.h"
#include "image/convert.h"
#include "kiv131.h"
#include "platform/avifile.h"
#include "platform/icm.h"
#include "runtime/fault_injection.h"
#include "runtime/memory.h"
#include "runtime/not_set.h"
#include "runtime/report.h"
#include "support/movie_probe.h"
#include "support/reader_support.h"
#include "support/thread_movies.h"

namespace kiv {
namespace {

using test::Absorbed;
using test::Quote;
using test::Rgb;

// The presets of a conversion that asks for codec.
WriterPresets Avi(const char* codec, int32_t keyFrames = 15, int32_t quality = kNotSet,
                  int32_t dataRate = kNotSet) {
  WriterPresets p;
  p.aviCodec = static_cast<int32_t>(FourCC(codec));
  p.aviKeyFrames = keyFrames;
  p.aviQuality = quality;
  p.aviDataRate = dataRate;
  return p;
}

// Each movie of a test is made with presets_.
class AviTest : public ::testing::Test {
 protected:
  void TearDown() override { AVIFileSetExtentLimit(int64_t{1} << 30); }
  WriterPresets presets_ = Avi("cvid");
};

// A picture of depth bits (8, 15, 16, 24, 32) whose content moves with t;
// 8-bit pictures get a palette that paletteShift changes.
void MakeFrame(Qimg& img, int width, int height, int bits, int t, int paletteShift = 0) {
  ImgAlloc(img, width, height, bits);
  for (int i = 0; i < 256; ++i) {
    img.palette[i][0] = static_cast<uint8_t>(i * 7 + paletteShift);
    img.palette[i][1] = static_cast<uint8_t>(255 - i);
    img.palette[i][2] = static_cast<uint8_t>(i * 3);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = img.data + (static_cast<size_t>(y) * width + x) * img.bytesPerPixel;
      int r = (x * 255 / std::max(width - 1, 1) + 5 * t) & 255, g = y * 255 / std::max(height - 1, 1),
          b = (x + y) * 16 & 255;
      switch (bits) {
        case 8: p[0] = static_cast<uint8_t>((x * 5 + y * 11 + t * 3) & 255); break;
        case 15:
        case 16: {
          unsigned w = bits == 15 ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                                  : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
          p[0] = static_cast<uint8_t>(w), p[1] = static_cast<uint8_t>(w >> 8);
          break;
        }
        default: p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
      }
    }
  }
}

// Writes frames made by MakeFrame through the movie dispatch.
int32_t WriteMovie(const WriterPresets& presets, const std::string& path, int width, int height,
                   int bits, int count, double fps = 15.0, std::vector<Rgb>* written = nullptr,
                   bool shiftPalette = false) {
  QMovie movie{};
  Qimg img{};
  int32_t code = Absorbed([&] {
    MviCreate(movie, path, fps, count, presets);
    for (int i = 0; i < count; ++i) {
      MakeFrame(img, width, height, bits, i, shiftPalette ? i : 0);
      if (written) written->push_back(test::ToRgb(img));
      MviImgSave(movie, img);
    }
    MviClose(movie);
  });
  ImgFree(img);
  MviClose(movie);
  return code;
}

// Keeps the upper five bits of every channel.
Rgb FiveBits(Rgb rgb) {
  for (uint8_t& v : rgb.pixels) v &= 0xF8;
  return rgb;
}

std::string EncoderDescription(const std::string& encoder) {
  std::string out = test::RunOutput("ffmpeg -hide_banner -h encoder=" + encoder);
  size_t open = out.find('['), close = out.find("]:");
  return open == std::string::npos || close == std::string::npos ? "" : out.substr(open + 1, close - open - 1);
}

std::vector<uint8_t> FileBytes(const std::string& path) { return test::ReadFile(path); }

int CountOf(const std::vector<uint8_t>& bytes, const char* text) {
  int n = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) n += std::memcmp(&bytes[i], text, 4) == 0;
  return n;
}

TEST_F(AviTest, SettingsBecomeCompressOptions) {
  struct Case {
    const char* codec;
    int32_t quality, dataRate;
    uint32_t dwQuality, dwBytesPerSecond, dwFlags;
  } cases[] = {
      {"cvid", 75, 300, 7500, 307200, 14},
      {"cvid", kNotSet, kNotSet, 0xFFFFFFFFu, 0, 14},
      {"MRLE", 75, 300, 7500, 307200, 12},
      {"mrle", 0, 1, 0, 1024, 12},
  };
  for (const Case& c : cases) {
    AviVideoSettings d = AVIVideoSettingsFor(Avi(c.codec, 7, c.quality, c.dataRate));
    AVIMakeVideoDefaults_(d);
    const AVICOMPRESSOPTIONS& o = d.options;
    EXPECT_EQ(+o.fccType, FourCC("vids")) << c.codec;
    EXPECT_EQ(+o.fccHandler, FourCC(c.codec));
    EXPECT_EQ(+o.dwKeyFrameEvery, 7u);
    EXPECT_EQ(+o.dwQuality, c.dwQuality) << c.codec;
    EXPECT_EQ(+o.dwBytesPerSecond, c.dwBytesPerSecond) << c.codec;
    EXPECT_EQ(+o.dwFlags, c.dwFlags) << c.codec;
  }
  // An unset key-frame interval asks the compressor; without one it is 15,
  // whatever an earlier movie used.
  AVIVideoSettingsFor(Avi("cvid", 99));
  EXPECT_EQ(AVIVideoSettingsFor(Avi("XXXX", kNotSet)).keyFrames, 15);
  AviVideoSettings d = AVIVideoSettingsFor(Avi("MJPG", kNotSet, 75, 300));
  int32_t keyFrames = 0;
  ASSERT_TRUE(
      ICGetDefaultKeyFrameRate(ICOpen(kIcTypeVideo, FourCC("MJPG"), kIcModeQuery), &keyFrames));
  EXPECT_EQ(d.keyFrames, keyFrames);
  EXPECT_EQ(d.codec, FourCC("MJPG"));
  EXPECT_EQ(d.quality, 75);
  EXPECT_EQ(d.dataRate, 300);
  // No codec asked for is Cinepak with its defaults.
  AviVideoSettings none = AVIVideoSettingsFor(WriterPresets{});
  EXPECT_EQ(none.codec, FourCC("cvid"));
  EXPECT_EQ(none.keyFrames, 15);
  EXPECT_EQ(none.quality, -1);
  EXPECT_EQ(none.dataRate, 0);
}

TEST_F(AviTest, VideoAndAudioNames) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  struct Case {
    uint32_t codec;
    std::string name;
  } cases[] = {
      {0, " Full frames, uncompressed"},
      {FourCC("dib "), "(dib ) Full frames, uncompressed"},
      {FourCC("XXXX"), "(XXXX)"},
      {FourCC("CRAM"), "(CRAM) " + EncoderDescription("msvideo1")},
      {FourCC("cvid"), "(cvid) " + EncoderDescription("cinepak")},
      {FourCC("xvid"), "(xvid) " + EncoderDescription("mpeg4")},
  };
  for (const Case& c : cases) EXPECT_EQ(AVIGetVideoName(c.codec), c.name);
  EXPECT_EQ(AVIGetAudioName_(1), "(#1) PCM, uncompressed");
  EXPECT_EQ(AVIGetAudioName_(0x1234), "(#4660) Unknown audio codec");
}

// The texts of the report's entries, in order.
std::vector<std::string> Warnings() {
  std::vector<std::string> texts;
  for (const ReportEntry& e : ReportEntries()) texts.push_back(e.text);
  return texts;
}

// A compressor keeps its codec at every size; every change it makes to what
// was asked (another codec, a depth, a padded size) is reported.
TEST_F(AviTest, CompressorFallbacks) {
  const std::string unknown = "AVI: codec \"XXXX\" is unknown; Cinepak (cvid) used instead";
  struct Case {
    const char* asked;
    int width, height, bytesPerPixel;
    const char* codec;
    int32_t bits;
    bool uncompressed;
    std::vector<std::string> warnings;
  } cases[] = {
      {"XXXX", 160, 120, 3, "cvid", 24, false, {unknown}},
      {"XXXX", 162, 122, 3, "cvid", 24, false, {unknown}},
      {"XXXX", 162, 122, 2, "cvid", 24, false,
       {"AVI: Cinepak (cvid) stores 24-bit colour; 15-bit frames converted", unknown}},
      {"cvid", 322, 242, 3, "cvid", 24, false, {}},
      {"XXXX", 16384, 16384, 3, "DIB ", 24, true, {"AVI: codec \"XXXX\" is unknown; frames stored uncompressed"}},  // past Cinepak's 24-bit frame length
      {"XXXX", 16384, 16384, 2, "DIB ", 15, true, {"AVI: codec \"XXXX\" is unknown; frames stored uncompressed"}},
      {"DIB ", 160, 120, 1, "DIB ", 8, true, {}},
      {"MSVC", 160, 120, 3, "MSVC", 15, false, {"AVI: MS Video-1 (MSVC) stores 15-bit colour; 24-bit frames converted"}},
      {"CRAM", 322, 242, 2, "CRAM", 15, false,
       {"AVI: MS Video-1 (CRAM) codes whole blocks; 322 x 242 frames stored as 324 x 244 with the last column "
        "and row repeated"}},
      {"H264", 321, 241, 3, "H264", 24, false,
       {"AVI: H.264 (H264) codes whole blocks; 321 x 241 frames stored as 322 x 242 with the last column and "
        "row repeated"}},
      {"ZMBV", 160, 120, 1, "ZMBV", 8, false, {}},
      {"FFV1", 160, 120, 1, "FFV1", 24, false, {"AVI: FFV1 stores 24-bit colour; 8-bit frames converted"}},
      {"MRLE", 64, 48, 3, "cvid", 24, false, {"AVI: codec \"MRLE\" is unknown; Cinepak (cvid) used instead"}},
  };
  for (const Case& c : cases) {
    ReportClear();
    AviVideoSettings d = AVIVideoSettingsFor(Avi(c.asked));
    EXPECT_EQ(Absorbed([&] { AVISetVC(d, c.width, c.height, c.bytesPerPixel); }), 0) << c.asked;
    EXPECT_EQ(FourCCText(d.codec), c.codec) << c.asked << " " << c.width;
    EXPECT_EQ(d.bitsPerPixel, c.bits) << c.asked << " " << c.width;
    EXPECT_EQ(d.uncompressed, c.uncompressed) << c.asked;
    EXPECT_EQ(d.options.fccHandler, d.codec);
    if (c.uncompressed) EXPECT_EQ(d.options.lpParms, nullptr);
    EXPECT_EQ(Warnings(), c.warnings) << c.asked << " " << c.width << " x " << c.height;
  }
  ReportClear();
  // The state of a prepared compressor lives in its settings, which the
  // compress options point at; preparing holds no memory.
  AviVideoSettings xvid = AVIVideoSettingsFor(Avi("XVID"));
  int before = MemCount();
  ASSERT_EQ(Absorbed([&] { AVISetVC(xvid, 64, 48, 3); }), 0);
  ASSERT_EQ(Absorbed([&] { AVISetVC(xvid, 64, 48, 3); }), 0);
  EXPECT_EQ(MemCount(), before);
  EXPECT_TRUE(xvid.hasState);
  EXPECT_EQ(xvid.state.handler, FourCC("XVID"));
  EXPECT_EQ(xvid.options.lpParms, &xvid.state);
  // The depth query of FFMovieBpp answers what the compressor stores.
  EXPECT_EQ(FFMovieBpp(kFmtAVI, 64, 48, 16, Avi("DIB ")), 15);
  EXPECT_EQ(FFMovieBpp(kFmtAVI, 64, 48, 8, Avi("ZMBV")), 8);
  EXPECT_EQ(FFMovieBpp(kFmtAVI, 64, 48, 8, Avi("cvid")), 24);
  EXPECT_EQ(FFMovieBpp(kFmtAVI, 64, 48, 8), 24);
}

TEST_F(AviTest, FiveByFiveFrameIsPaddedAndTurned) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string path = test::TempDir() + "/five.avi";
  presets_ = Avi("DIB ", 15, kNotSet, kNotSet);
  std::vector<Rgb> written;
  ASSERT_EQ(WriteMovie(presets_, path, 5, 5, 24, 1, 15.0, &written), 0);
  std::vector<uint8_t> file = FileBytes(path);
  const uint8_t head[8] = {'0', '0', 'd', 'b', 80, 0, 0, 0};
  auto at = std::search(file.begin(), file.end(), std::begin(head), std::end(head));
  ASSERT_NE(at, file.end()) << "no 80-byte 00db chunk";
  const uint8_t* data = &*at + 8;
  Qimg img{};
  MakeFrame(img, 5, 5, 24, 0);
  // The top picture row is the last of the buffer, with one zero pad byte.
  EXPECT_EQ(std::memcmp(data + 64, img.data, 15), 0);
  EXPECT_EQ(data[79], 0);
  EXPECT_EQ(std::memcmp(data, img.data + 4 * 15, 15), 0);
  ImgFree(img);
  std::vector<Rgb> decoded = test::DecodeVideo(path, 5, 5);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_TRUE(test::SamePixels(written[0], decoded[0]));
}

TEST_F(AviTest, FrameRatesFormatsAndDepths) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  presets_ = Avi("DIB ", 15, kNotSet, kNotSet);
  struct Case {
    double fps;
    int bits;
    uint32_t rate, scale;
    int32_t formatSize;
    int stored;
    uint32_t imageBytes;  // rows padded to 4 bytes
  } cases[] = {
      {25.0, 24, 25, 1, 40, 24, 160},      {29.97, 24, 30000, 1001, 40, 24, 160},
      {15.0, 8, 15, 1, 1064, 8, 60},       {15.0, 15, 15, 1, 40, 16, 100},
      {15.0, 16, 15, 1, 40, 24, 160},      {15.0, 32, 15, 1, 40, 24, 160},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/m" + std::to_string(c.bits) + "_" + std::to_string(c.rate) + ".avi";
    ASSERT_EQ(WriteMovie(presets_, path, 10, 5, c.bits, 2, c.fps, nullptr, true), 0) << path;
    QAVIFile avi{};
    ASSERT_EQ(Absorbed([&] { AVIOpen(avi, path); }), 0) << path;
    EXPECT_EQ(+avi.videoInfo.dwRate, c.rate) << path;
    EXPECT_EQ(+avi.videoInfo.dwScale, c.scale) << path;
    EXPECT_EQ(avi.videoFormatSize, c.formatSize) << path;
    BITMAPINFOHEADER header = ReadBitmapInfo(avi.videoFormat.span());
    const BITMAPINFOHEADER* bih = &header;
    EXPECT_EQ(+bih->biBitCount, c.stored) << path;
    EXPECT_EQ(+bih->biCompression, kBiRgb);
    EXPECT_EQ(+bih->biSizeImage, c.imageBytes) << path;
    if (c.bits == 8) {
      // The colours of the first frame, set once.
      Qimg first{};
      MakeFrame(first, 10, 5, 8, 0);
      EXPECT_EQ(+bih->biClrUsed, 256u);
      const uint8_t* table = avi.videoFormat.data() + 40;
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(table[4 * i] == first.palette[i][0] && table[4 * i + 1] == first.palette[i][1] &&
                    table[4 * i + 2] == first.palette[i][2] && table[4 * i + 3] == 0)
            << "colour " << i;
      ImgFree(first);
    }
    Absorbed([&] { AVIClose(avi); });
    auto probe = test::ProbeStream(path, "v:0", "avg_frame_rate,nb_read_frames");
    EXPECT_EQ(probe["avg_frame_rate"], std::to_string(c.rate) + "/" + std::to_string(c.scale));
    EXPECT_EQ(probe["nb_read_frames"], "2");
  }
}

// biSizeImage counts the bytes stored, rows padded to 4 bytes.
TEST(AviFormat, ImageSizeCountsRowPadding) {
  struct Case {
    int width, height, bytesPerPixel;
    uint32_t bytes;
  } cases[] = {{75, 53, 3, 12084}, {75, 53, 1, 4028}, {75, 53, 2, 8056}, {5, 5, 3, 80}, {64, 4, 3, 768}};
  for (const Case& c : cases) {
    BITMAPINFOHEADER header{};
    FillBitmapInfo_(&header, c.width, c.height, nullptr, c.bytesPerPixel);
    EXPECT_EQ(+header.biSizeImage, c.bytes) << c.width << " x " << c.height << " x " << c.bytesPerPixel;
  }
}

// The rate is stored as players show it: an exact fraction in strh, and the
// microseconds per frame of avih that follow from it; ffprobe and our own
// reader read the rate back exactly.
TEST_F(AviTest, RatesAreExactFractions) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("gst-launch-1.0"));
  std::string dir = test::TempDir();
  presets_ = Avi("DIB ", 15, kNotSet, kNotSet);
  struct Case {
    double fps;
    uint32_t rate, scale;
  } cases[] = {{24, 24, 1},       {30, 30, 1},     {29.97, 30000, 1001}, {15, 15, 1},
               {23.976, 24000, 1001}, {59.94, 60000, 1001}, {12.5, 25, 2}, {0.5, 1, 2},
               {7.3, 73, 10},     {1000, 1000, 1}, {1.0 / 3, 1, 3}};
  for (const Case& c : cases) {
    std::string path = dir + "/rate" + std::to_string(c.rate) + "_" + std::to_string(c.scale) + ".avi";
    ASSERT_EQ(WriteMovie(presets_, path, 8, 8, 24, 2, c.fps), 0) << c.fps;
    std::string fraction = std::to_string(c.rate) + "/" + std::to_string(c.scale);
    EXPECT_EQ(test::ProbeStream(path, "v:0", "r_frame_rate")["r_frame_rate"], fraction) << c.fps;
    // avih's first field, the microseconds per frame.
    std::vector<uint8_t> bytes = FileBytes(path);
    const uint8_t avih[4] = {'a', 'v', 'i', 'h'};
    auto at = std::search(bytes.begin(), bytes.end(), avih, avih + 4);
    ASSERT_NE(at, bytes.end());
    uint32_t micro = 0;
    std::memcpy(&micro, &*at + 8, 4);
    EXPECT_EQ(micro, uint32_t(std::llround(1e6 * c.scale / c.rate))) << c.fps;
    QFFInfo info{};
    ClearFFInfo(info);
    ASSERT_EQ(Absorbed([&] { AVIInfo(path, info); }), 0);
    EXPECT_DOUBLE_EQ(info.video.fps, double(c.rate) / c.scale) << c.fps;
    if (c.fps == 29.97 || c.fps == 15) {
      // GStreamer's own AVI demuxer.
      std::string caps = test::RunOutput("gst-launch-1.0 filesrc location=" + Quote(path) +
                                         " ! avidemux ! fakesink -v 2>&1");
      EXPECT_NE(caps.find("framerate=(fraction)" + fraction), std::string::npos) << c.fps;
    }
  }
}

TEST_F(AviTest, RefusedFrames) {
  std::string path = test::TempDir() + "/refused.avi";
  struct Case {
    int width, height;
    int32_t code;
  } cases[] = {{3, 100, kErrFFInit}, {4097, 10, kErrFFInit}, {100, 3, kErrFFInit}};
  for (const Case& c : cases)
    EXPECT_EQ(WriteMovie(presets_, path, c.width, c.height, 24, 1), c.code) << c.width;
  // Every frame has the size and depth of the first.
  QMovie movie{};
  Qimg img{};
  double fps = 15;
  ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 2, presets_); }), 0);
  MakeFrame(img, 16, 16, 24, 0);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), 0);
  MakeFrame(img, 20, 16, 24, 1);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), kErrAviWrite);
  MakeFrame(img, 16, 16, 8, 1);
  EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), kErrAviWrite);
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  ImgFree(img);
  EXPECT_EQ(test::ProbeStream(path, "v:0", "nb_read_frames")["nb_read_frames"], "1");

  // A rate of 0 frames per second has no frame duration; the next frame
  // tries again on a file without streams.
  int before = MemCount();
  double still = 0;
  ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, still, 2, presets_); }), 0);
  MakeFrame(img, 16, 16, 24, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), kErrAviWrite);
  }
  ImgFree(img);
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  EXPECT_EQ(MemCount(), before);
}

// Frames written straight through the dispatch decode exactly from full
// frames and from the lossless compressors, at every depth.
TEST_F(AviTest, LosslessFramesDecodeExactly) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  for (const char* codec : {"DIB ", "FFV1", "HFYU", "ZMBV", "MPNG"}) {
    for (int bits : {8, 15, 24}) {
      std::string path = dir + "/" + std::string(codec, 4) + std::to_string(bits) + ".avi";
      presets_ = Avi(codec, 15, kNotSet, kNotSet);
      std::vector<Rgb> written;
      ASSERT_EQ(WriteMovie(presets_, path, 64, 48, bits, 3, 15.0, &written), 0) << path;
      EXPECT_EQ(test::DecodeWarnings(path), "") << path;
      std::vector<Rgb> decoded = test::DecodeVideo(path, 64, 48);
      ASSERT_EQ(decoded.size(), 3u) << path;
      for (size_t i = 0; i < decoded.size(); ++i) {
        if (bits == 15)
          EXPECT_TRUE(test::SamePixels(FiveBits(written[i]), FiveBits(decoded[i]))) << path << " frame " << i;
        else
          EXPECT_TRUE(test::SamePixels(written[i], decoded[i])) << path << " frame " << i;
      }
    }
  }
}

struct CodecRow {
  const char* fourcc;  // "" for the default codec
  const char* codecName;
  const char* tag;
  bool lossless;
  bool everyDepth;  // other codes of the same compressor are tried at 24 bits
  bool halfChroma;
};

const CodecRow kCodecs[] = {
    {"", "cinepak", "cvid", false, false, true},     {"cvid", "cinepak", "cvid", false, true, true},
    {"DIB", "rawvideo", "[0][0][0][0]", true, true}, {"MSVC", "msvideo1", "MSVC", false, true},
    {"CRAM", "msvideo1", "CRAM", false, false},      {"WHAM", "msvideo1", "WHAM", false, false},
    {"MJPG", "mjpeg", "MJPG", false, true, true},          {"XVID", "mpeg4", "XVID", false, true, true},
    {"DIVX", "mpeg4", "DIVX", false, false, true},   {"DX50", "mpeg4", "DX50", false, false, true},
    {"FMP4", "mpeg4", "FMP4", false, false, true},   {"H264", "h264", "H264", false, true, true},
    {"X264", "h264", "X264", false, false, true},          {"FFV1", "ffv1", "FFV1", true, true},
    {"HFYU", "huffyuv", "HFYU", true, true},         {"ZMBV", "zmbv", "ZMBV", true, true},
    {"MPNG", "png", "MPNG", true, true},
};

// The sample frames as ffmpeg reads them.
std::vector<Rgb> SourceFrames(int count) {
  std::vector<Rgb> frames;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "samples/frames/frame%02d.bmp", i);
    std::vector<Rgb> one = test::DecodeVideo(test::SourcePath(name), 160, 120);
    EXPECT_EQ(one.size(), 1u) << name;
    frames.push_back(one.empty() ? Rgb{} : one[0]);
  }
  return frames;
}

// The luma (BT.601) of every pixel, as a one-channel picture.
Rgb Luma(const Rgb& rgb) {
  Rgb y{rgb.width, rgb.height, {}};
  for (size_t i = 0; i + 2 < rgb.pixels.size(); i += 3)
    y.pixels.push_back(static_cast<uint8_t>(
        std::lround(0.299 * rgb.pixels[i] + 0.587 * rgb.pixels[i + 1] + 0.114 * rgb.pixels[i + 2])));
  return y;
}

// The lowest PSNR over the frames, of all channels or of the luma.
double MinPsnr(const std::vector<Rgb>& a, const std::vector<Rgb>& b, bool luma = false) {
  double worst = 99;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::min(worst, luma ? test::Psnr(Luma(a[i]), Luma(b[i])) : test::Psnr(a[i], b[i]));
  return worst;
}

// kiv convert to .avi with every compressor of the table at 8, 16 and 24
// bits: ffprobe finds the codec, the frames, the size and the rate we wrote;
// ffmpeg decodes every frame, exactly for full frames and lossless codecs.
TEST(AviConvert, EveryCodecAtEveryDepth) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  std::string masks;
  for (int i = 1; i <= 4; ++i) masks += test::SourcePath("samples/frames/frame0" + std::to_string(i) + ".bmp;");
  std::vector<Rgb> source = SourceFrames(4);
  // The same conversion to FLC holds the driver's 8-bit frames with their
  // shared palette.
  std::string flc = dir + "/palettized.flc";
  ASSERT_EQ(test::Run(Quote(KIV_TOOL) + " convert " + Quote(masks) + " " + Quote(flc) + " --bpp 8 >/dev/null"), 0);
  std::vector<Rgb> palettized = test::DecodeVideo(flc, 160, 120);
  ASSERT_GE(palettized.size(), 4u);
  for (const CodecRow& row : kCodecs) {
    for (int bpp : {8, 16, 24}) {
      if (!row.everyDepth && bpp != 24) continue;
      std::string out = dir + "/" + (row.fourcc[0] ? row.fourcc : "default") + std::to_string(bpp) + ".avi";
      std::string command = Quote(KIV_TOOL) + " convert " + Quote(masks) + " " + Quote(out) + " --bpp " +
                            std::to_string(bpp) + (row.fourcc[0] ? std::string(" --avi-codec ") + row.fourcc : "");
      ASSERT_EQ(test::Run(command + " >/dev/null"), 0) << command;
      auto probe = test::ProbeStream(out, "v:0", "codec_name,codec_tag_string,width,height,nb_read_frames,avg_frame_rate,pix_fmt");
      EXPECT_EQ(probe["codec_name"], row.codecName) << out;
      EXPECT_EQ(probe["codec_tag_string"], row.tag) << out;
      EXPECT_EQ(probe["width"], "160") << out;
      EXPECT_EQ(probe["height"], "120") << out;
      EXPECT_EQ(probe["nb_read_frames"], "4") << out;
      EXPECT_EQ(probe["avg_frame_rate"], "15/1") << out;
      EXPECT_EQ(test::DecodeWarnings(out), "") << out;
      std::vector<Rgb> decoded = test::DecodeVideo(out, 160, 120);
      ASSERT_EQ(decoded.size(), 4u) << out;
      const std::string& pix = probe["pix_fmt"];
      if (row.lossless) {
        for (size_t i = 0; i < decoded.size(); ++i) {
          if (pix == "pal8") {
            EXPECT_TRUE(test::SamePixels(palettized[i], decoded[i])) << out << " frame " << i;
          } else if (pix == "rgb555le") {
            EXPECT_TRUE(test::SamePixels(FiveBits(source[i]), FiveBits(decoded[i]))) << out << " frame " << i;
          } else {
            EXPECT_TRUE(test::SamePixels(source[i], decoded[i])) << out << " frame " << i;
          }
        }
      } else {
        // Cinepak and MPEG-4 Visual halve the chroma resolution, which
        // alone keeps these saturated frames near 26 dB: their luma is held
        // to the bound.
        double psnr = MinPsnr(source, decoded), lumaPsnr = MinPsnr(source, decoded, true);
        std::printf("PSNR %-8s %2d bits: %.2f dB, luma %.2f dB\n", row.fourcc[0] ? row.fourcc : "default",
                    bpp, psnr, lumaPsnr);
        EXPECT_GE(row.halfChroma ? lumaPsnr : psnr, 30.0) << out;
      }
    }
  }
}

// One FourCC of every compressor, with how its header states a padded size.
struct SmallCodec {
  const char* fourcc;
  const char* codecName;
  int block;          // the side the header rounds up to; 1: the frame's own
  bool lossless;
} const kSmallCodecs[] = {
    {"cvid", "cinepak", 1, false}, {"MSVC", "msvideo1", 4, false}, {"MJPG", "mjpeg", 1, false},
    {"XVID", "mpeg4", 1, false},   {"H264", "h264", 2, false},     {"FFV1", "ffv1", 1, true},
    {"HFYU", "huffyuv", 1, true},  {"ZMBV", "zmbv", 1, true},      {"MPNG", "png", 1, true},
    {"DIB ", "rawvideo", 1, true},
};

int RoundUp(int side, int block) { return (side + block - 1) / block * block; }

// Every compressor codes every frame size from 4 to 16 on each side with
// its own codec (the sanitizer runs watch for overruns); ffmpeg decodes a
// choice of them at the size the header states, with the frame intact.
TEST_F(AviTest, EveryCompressorAtEverySmallSize) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  const std::pair<int, int> decodedSizes[] = {{4, 16}, {5, 13}, {6, 14}, {7, 11}, {8, 8},
                                              {9, 6},  {13, 5}, {14, 6}, {16, 4}};
  // Each side takes every value from 4 to 16 against the other side's
  // smallest, odd and largest values.
  std::vector<std::pair<int, int>> sizes;
  for (int side = 4; side <= 16; ++side) {
    for (int other : {4, 5, 7, 16}) {
      sizes.emplace_back(side, other);
      if (side != other) sizes.emplace_back(other, side);
    }
  }
  for (const SmallCodec& c : kSmallCodecs) {
    for (auto [width, height] : sizes) {
      presets_ = Avi(c.fourcc, 15, kNotSet, kNotSet);
      ASSERT_EQ(WriteMovie(presets_, dir + "/small.avi", width, height, 24, 2), 0)
          << c.fourcc << " " << width << " x " << height;
      AviVideoSettings d = AVIVideoSettingsFor(presets_);
      ASSERT_EQ(Absorbed([&] { AVISetVC(d, width, height, 3); }), 0);
      ASSERT_EQ(FourCCText(d.codec), c.fourcc) << width << " x " << height;
    }
    std::vector<std::string> paths;
    std::vector<std::vector<Rgb>> written;
    for (auto [width, height] : decodedSizes) {
      paths.push_back(dir + "/" + std::string(c.fourcc, 3) + std::to_string(width) + "x" + std::to_string(height) +
                      ".avi");
      written.emplace_back();
      presets_ = Avi(c.fourcc, 15, kNotSet, kNotSet);
      ASSERT_EQ(WriteMovie(presets_, paths.back(), width, height, 24, 2, 15.0, &written.back()), 0)
          << paths.back();
    }
    EXPECT_EQ(test::ProbeStream(paths[0], "v:0", "codec_name")["codec_name"], c.codecName);
    std::vector<std::string> decoded = test::DecodeVideosRaw(paths);
    for (size_t n = 0; n < paths.size(); ++n) {
      auto [width, height] = decodedSizes[n];
      int w = RoundUp(width, c.block), h = RoundUp(height, c.block);
      size_t frameBytes = size_t(w) * h * 3;
      ASSERT_EQ(decoded[n].size(), 2 * frameBytes) << paths[n] << ": not two frames of " << w << " x " << h;
      for (size_t i = 0; i < 2; ++i) {
        // The frame's own pixels, without the repeated edge.
        Rgb own{width, height, {}};
        const char* frame = decoded[n].data() + i * frameBytes;
        for (int y = 0; y < height; ++y)
          own.pixels.insert(own.pixels.end(), frame + 3 * (y * w), frame + 3 * (y * w + width));
        if (c.lossless)
          EXPECT_TRUE(test::SamePixels(written[n][i], own)) << paths[n];
        else
          EXPECT_GT(test::Psnr(written[n][i], own), 14.0) << paths[n];
      }
    }
  }
}

// Sizes the block coders cannot code as they are keep their codec through
// kiv (no fall-back to full frames): Cinepak's header keeps the size asked
// for, MS Video-1's and H.264's state the padded size, and the report says
// so.
TEST(AviConvert, CodecsKeepTheirCodecAtAwkwardSizes) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  std::string masks;
  for (int i = 1; i <= 4; ++i) masks += test::SourcePath("samples/frames/frame0" + std::to_string(i) + ".bmp;");
  struct Case {
    const char* fourcc;
    const char* codecName;
    int width, height, storedWidth, storedHeight;
  } cases[] = {
      {"cvid", "cinepak", 322, 242, 322, 242},  {"cvid", "cinepak", 321, 241, 321, 241},
      {"MSVC", "msvideo1", 322, 242, 324, 244}, {"CRAM", "msvideo1", 321, 241, 324, 244},
      {"WHAM", "msvideo1", 322, 242, 324, 244}, {"H264", "h264", 322, 242, 322, 242},
      {"H264", "h264", 321, 241, 322, 242},     {"X264", "h264", 323, 242, 324, 242},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.fourcc) + " " + std::to_string(c.width) + " x " + std::to_string(c.height);
    std::string out = dir + "/" + c.fourcc + std::to_string(c.width) + ".avi";
    std::string command = Quote(KIV_TOOL) + " convert " + Quote(masks) + " " + Quote(out) + " --avi-codec " +
                          c.fourcc + " --size " + std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
    auto probe = test::ProbeStream(out, "v:0", "codec_name,codec_tag_string,width,height,nb_read_frames");
    EXPECT_EQ(probe["codec_name"], c.codecName) << label;
    EXPECT_EQ(probe["codec_tag_string"], c.fourcc) << label;
    EXPECT_EQ(probe["width"], std::to_string(c.storedWidth)) << label;
    EXPECT_EQ(probe["height"], std::to_string(c.storedHeight)) << label;
    EXPECT_EQ(probe["nb_read_frames"], "4") << label;
    EXPECT_EQ(test::DecodeWarnings(out), "") << label;
    // Compressed, not 300 KB of full frames each.
    EXPECT_LT(std::filesystem::file_size(out), 4u * c.width * c.height) << label;
  }

  // Through the exports, the report names the padded size.
  kiv_opt opt;
  kiv_init_opt(&opt);
  opt.avi_codec = static_cast<int>(FourCC("MSVC"));
  opt.width = 322;
  opt.height = 242;
  std::string out = dir + "/report.avi";
  ASSERT_EQ(kiv_convert_opt(masks.c_str(), out.c_str(), NOT_SET, &opt), KIV_OK) << kiv_get_status_msg();
  std::vector<std::string> texts;
  for (int i = 0; i < kiv_report_count(); ++i) texts.push_back(kiv_report_text(i));
  const std::string padded = "AVI: MS Video-1 (MSVC) codes whole blocks; 322 x 242 frames stored as 324 x 244 "
                             "with the last column and row repeated";
  EXPECT_NE(std::find(texts.begin(), texts.end(), padded), texts.end()) << ::testing::PrintToString(texts);
}

// The default codec at heights of one and two rows of blocks, where
// libavcodec's Cinepak encoder once coded no strip at all.
TEST(AviConvert, CinepakAtSmallHeights) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  ASSERT_TRUE(test::HaveTool("convert"));
  std::string dir = test::TempDir();
  // An 8 x 8 icon with no options at all.
  std::string icon = dir + "/icon.png";
  ASSERT_EQ(test::Run("convert -size 8x8 gradient:red-blue " + Quote(icon)), 0);
  ASSERT_EQ(test::Run(Quote(KIV_TOOL) + " convert " + Quote(icon) + " " + Quote(dir + "/icon.avi") + " >/dev/null 2>&1"), 0);
  auto probe = test::ProbeStream(dir + "/icon.avi", "v:0", "codec_name,width,height,nb_read_frames");
  EXPECT_EQ(probe["codec_name"], "cinepak");
  EXPECT_EQ(probe["width"] + "x" + probe["height"], "8x8");
  EXPECT_EQ(probe["nb_read_frames"], "1");
  std::string masks;
  for (int i = 1; i <= 3; ++i) masks += test::SourcePath("samples/frames/frame0" + std::to_string(i) + ".bmp;");
  for (const char* size : {"4x4", "8x8", "640x8", "100x4", "4096x4", "4x12"}) {
    std::string out = dir + "/cinepak" + size + ".avi";
    ASSERT_EQ(test::Run(Quote(KIV_TOOL) + " convert " + Quote(masks) + " " + Quote(out) + " --size " + size +
                        " >/dev/null 2>&1"),
              0)
        << size;
    probe = test::ProbeStream(out, "v:0", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(probe["codec_name"], "cinepak") << size;
    EXPECT_EQ(probe["width"] + "x" + probe["height"], size);
    EXPECT_EQ(probe["nb_read_frames"], "3") << size;
    EXPECT_EQ(test::DecodeWarnings(out), "") << size;
  }
}

// The key-frame flags of the movie's video packets: "K__K".
std::string KeyFlags(const std::string& path) {
  return test::RunOutput("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                         Quote(path) + " | cut -c1 | tr -d '\\n'");
}

// Movies of several codecs and key-frame rates written on threads at once
// are byte for byte the movies written one after the other, and a movie's
// settings are its own: one that asks for nothing after one that asked for
// XVID with a key frame every 2 frames is Cinepak with Cinepak's rate.
TEST_F(AviTest, MoviesOnThreadsAreTheMoviesOneAfterTheOther) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  struct Case {
    const char* codec;  // "" asks for nothing
    int32_t keyFrames;
    int bits;
    const char* flags;
    const char* codecName;
  } cases[] = {
      {"XVID", 2, 24, "K_K_K_K", "mpeg4"},    {"", kNotSet, 24, "K______", "cinepak"},
      {"cvid", 3, 24, "K__K__K", "cinepak"},  {"MSVC", kNotSet, 15, "K______", "msvideo1"},
      {"ZMBV", 4, 8, "K___K__", "zmbv"},      {"MJPG", kNotSet, 24, "KKKKKKK", "mjpeg"},
      {"DIB ", 5, 24, "KKKKKKK", "rawvideo"},
  };
  const size_t n = std::size(cases);
  auto presets = [](const Case& c) { return c.codec[0] ? Avi(c.codec, c.keyFrames) : WriterPresets{}; };
  auto path = [&](const char* kind, size_t i) { return dir + "/" + kind + std::to_string(i) + ".avi"; };
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(WriteMovie(presets(cases[i]), path("one", i), 64, 48, cases[i].bits, 7), 0) << i;
  std::vector<int32_t> codes(n, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] { codes[i] = WriteMovie(presets(cases[i]), path("many", i), 64, 48, cases[i].bits, 7); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_EQ(FileBytes(path("many", i)), FileBytes(path("one", i))) << cases[i].codec;
    EXPECT_EQ(KeyFlags(path("one", i)), cases[i].flags) << i << " " << cases[i].codec;
    EXPECT_EQ(test::ProbeStream(path("one", i), "v:0", "codec_name")["codec_name"], cases[i].codecName) << i;
  }
}

// Settings written straight into the records, however wild, are clamped
// before any arithmetic (the sanitizer runs catch an overflow).
TEST_F(AviTest, WildSettingsAreClamped) {
  struct Case {
    int32_t keyFrames, quality, dataRate;
    uint32_t dwKeyFrameEvery, dwQuality, dwBytesPerSecond;
  } cases[] = {
      {INT32_MIN, INT32_MIN, 3000000, 0, 0, 3072000000u},
      {INT32_MAX, INT32_MAX, INT32_MAX, uint32_t(INT32_MAX), 10000, UINT32_MAX},
      {-5, -1, -7, 0, 0xFFFFFFFFu, 0},
  };
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    AviVideoSettings d = AVIVideoSettingsFor(Avi("cvid", c.keyFrames, c.quality, c.dataRate));
    AVIMakeVideoDefaults_(d);
    EXPECT_EQ(+d.options.dwKeyFrameEvery, c.dwKeyFrameEvery) << c.keyFrames;
    EXPECT_EQ(+d.options.dwQuality, c.dwQuality) << c.quality;
    EXPECT_EQ(+d.options.dwBytesPerSecond, c.dwBytesPerSecond) << c.dataRate;
    // The same values in the record itself.
    d.keyFrames = c.keyFrames;
    d.quality = c.quality;
    d.dataRate = c.dataRate;
    AVIMakeVideoDefaults_(d);
    EXPECT_EQ(+d.options.dwBytesPerSecond, c.dwBytesPerSecond) << c.dataRate;
    presets_ = Avi("cvid", c.keyFrames, c.quality, c.dataRate);
    EXPECT_EQ(WriteMovie(presets_, dir + "/wild.avi", 16, 16, 24, 3), 0) << c.quality;
  }
  // A host's record written field by field.
  kiv_opt opt;
  kiv_init_opt(&opt);
  opt.avi_quality = INT32_MIN;
  opt.avi_datarate = 3000000;
  opt.avi_key_frame_rate = INT32_MIN;
  std::string out = dir + "/host.avi";
  std::string masks = test::SourcePath("samples/frames/frame01.bmp");
  EXPECT_EQ(kiv_convert_opt(masks.c_str(), out.c_str(), NOT_SET, &opt), KIV_OK) << kiv_get_status_msg();
  EXPECT_EQ(test::ProbeStream(out, "v:0", "codec_name")["codec_name"], "cinepak");
}

// Key frames come every n frames; quality and data rate steer the size.
TEST_F(AviTest, KeyFramesQualityAndDataRate) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string dir = test::TempDir();
  for (const char* codec : {"cvid", "MSVC", "XVID", "H264", "ZMBV", "FFV1"}) {
    std::string path = dir + "/key" + codec + ".avi";
    presets_ = Avi(codec, 3, kNotSet, kNotSet);
    ASSERT_EQ(WriteMovie(presets_, path, 64, 48, 24, 7), 0) << codec;
    std::string flags = test::RunOutput("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                        Quote(path) + " | cut -c1 | tr -d '\\n'");
    EXPECT_EQ(flags, "K__K__K") << codec;
  }
  // Bytes per second of the movie.
  auto rate = [&](const char* codec, int32_t quality, int32_t dataRate, int frames) {
    std::string path = dir + "/q" + codec + std::to_string(quality) + "_" + std::to_string(dataRate) + ".avi";
    presets_ = Avi(codec, 15, quality, dataRate);
    EXPECT_EQ(WriteMovie(presets_, path, 160, 120, 24, frames), 0) << path;
    return double(std::filesystem::file_size(path)) * 15 / frames;
  };
  for (const char* codec : {"cvid", "MJPG", "XVID", "H264"}) {
    double low = rate(codec, 10, kNotSet, 8), high = rate(codec, 95, kNotSet, 8);
    std::printf("%s quality 10: %.0f B/s, 95: %.0f B/s\n", codec, low, high);
    EXPECT_GT(high, 1.5 * low) << codec;
  }
  // A data rate is a target for the rate control, which needs some frames.
  struct Target {
    const char* codec;
    int32_t low, high;  // KB/s
  } targets[] = {{"MJPG", 64, 200}, {"XVID", 20, 200}, {"H264", 20, 200}};
  for (const Target& t : targets) {
    double low = rate(t.codec, kNotSet, t.low, 45), high = rate(t.codec, kNotSet, t.high, 45);
    std::printf("%s %d KB/s: %.0f B/s, %d KB/s: %.0f B/s\n", t.codec, t.low, low, t.high, high);
    EXPECT_LT(low, 1.25 * t.low * 1024) << t.codec;
    EXPECT_GT(high, 1.5 * low) << t.codec;
  }
}

// Past the extent limit the writer goes on in RIFF AVIX extents with
// OpenDML indexes; every frame stays readable.
TEST_F(AviTest, LongMoviesGoOnInOpenDmlExtents) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  struct Case {
    const char* codec;
    int64_t limit;
    int frames;
  } cases[] = {{"DIB ", 150000, 12}, {"XVID", 6000, 30}};
  for (const Case& c : cases) {
    std::string path = dir + "/long" + std::string(c.codec, 4) + ".avi";
    AVIFileSetExtentLimit(c.limit);
    presets_ = Avi(c.codec, 5, kNotSet, kNotSet);
    std::vector<Rgb> written;
    ASSERT_EQ(WriteMovie(presets_, path, 160, 120, 24, c.frames, 15.0, &written), 0) << c.codec;
    EXPECT_GE(CountOf(FileBytes(path), "AVIX"), 2) << c.codec;
    EXPECT_EQ(test::ProbeStream(path, "v:0", "nb_read_frames")["nb_read_frames"], std::to_string(c.frames));
    EXPECT_EQ(test::DecodeWarnings(path), "") << c.codec;
    std::vector<Rgb> decoded = test::DecodeVideo(path, 160, 120);
    ASSERT_EQ(decoded.size(), size_t(c.frames)) << c.codec;
    if (c.codec[0] == 'D')
      for (int i = 0; i < c.frames; ++i) EXPECT_TRUE(test::SamePixels(written[size_t(i)], decoded[size_t(i)])) << i;
    QFFInfo info{};
    ClearFFInfo(info);
    EXPECT_EQ(Absorbed([&] { AVIInfo(path, info); }), 0);
    EXPECT_EQ(info.video.frames, c.frames) << c.codec;
  }
}

// Writes past the file-size limit of the process fail as a full disk
// would.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    Set(bytes);
  }
  ~FileSizeLimit() { Set(RLIM_INFINITY); }
  static void Set(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
};

TEST_F(AviTest, AFailedWriteClaimsOnlyTheFramesItHolds) {
  ASSERT_TRUE(test::HaveTool("ffmpeg"));
  std::string dir = test::TempDir();
  std::string path = dir + "/full.avi";
  presets_ = Avi("DIB ", 15, kNotSet, kNotSet);
  test::Resources before = test::CurrentResources();
  QMovie movie{};
  Qimg img{};
  double fps = 15;
  std::vector<Rgb> written;
  {
    FileSizeLimit limit(200000);  // room for three 160x120 frames
    ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 6, presets_); }), 0);
    for (int i = 0; i < 6; ++i) {
      MakeFrame(img, 160, 120, 24, i);
      int32_t code = Absorbed([&] { MviImgSave(movie, img); });
      if (code == 0) written.push_back(test::ToRgb(img));
      EXPECT_TRUE(code == 0 || code == kErrAviWrite) << code;
    }
  }
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(Absorbed([&] { MviClose(movie); }), 0);
  ImgFree(img);
  EXPECT_EQ(test::CurrentResources(), before);
  EXPECT_EQ(test::ProbeStream(path, "v:0", "nb_read_frames")["nb_read_frames"], "3");
  std::vector<Rgb> decoded = test::DecodeVideo(path, 160, 120);
  ASSERT_EQ(decoded.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(test::SamePixels(written[i], decoded[i])) << i;

  // When not even the index fits, the close fails and the headers still
  // claim no frame.
  std::string complete = dir + "/complete.avi";
  ASSERT_EQ(WriteMovie(presets_, complete, 160, 120, 24, 2), 0);
  {
    FileSizeLimit limit(std::filesystem::file_size(complete) - 50);
    ASSERT_EQ(Absorbed([&] { MviCreate(movie, path, fps, 2, presets_); }), 0);
    MakeFrame(img, 160, 120, 24, 0);
    EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), 0);
    EXPECT_EQ(Absorbed([&] { MviImgSave(movie, img); }), 0);
    EXPECT_EQ(Absorbed([&] { MviClose(movie); }), kErrAviWrite);
    ImgFree(img);
  }
  MviClose(movie);
  EXPECT_EQ(test::CurrentResources(), before);
  QAVIFile avi{};
  EXPECT_EQ(Absorbed([&] { AVIOpen(avi, path); }), kErrAviOpen);
  Absorbed([&] { AVIClose(avi); });
}

#ifdef KIV_FAULT_INJECTION
// Every allocation and every file open of a movie can fail: the call fails
// with that failure, the movie closes, nothing is left behind, and the file
// holds the frames written before.
TEST_F(AviTest, EveryAllocationCanFail) {
  ASSERT_TRUE(test::HaveTool("ffprobe"));
  std::string path = test::TempDir() + "/faults.avi";
  test::Resources before = test::CurrentResources();
  for (const char* codec : {"DIB ", "XVID"}) {
    for (int memory : {0, 1}) {
      for (int n = 1;; ++n) {
        presets_ = Avi(codec, 15, kNotSet, kNotSet);
        QMovie movie{};
        Qimg img{};
        double fps = 15;
        int frames = 0;
        FaultArm(memory ? n : 0, memory ? 0 : n);
        int32_t code = Absorbed([&] { MviCreate(movie, path, fps, 3, presets_); });
        for (int i = 0; i < 3 && code == 0; ++i) {
          code = Absorbed([&] {
            MakeFrame(img, 32, 24, 24, i);
            MviImgSave(movie, img);
          });
          frames += code == 0;
        }
        int32_t closed = Absorbed([&] { MviClose(movie); });
        int calls = memory ? FaultMemAllocCalls() : FaultFOpenCalls();
        FaultArm(0, 0);
        ImgFree(img);
        EXPECT_EQ(test::CurrentResources(), before) << codec << " failure " << n;
        EXPECT_TRUE(code == 0 || code == kErrMemAlloc || code == kErrAviWrite || code == kErrAviCreate ||
                    code == kErrFileCreate)
            << codec << " failure " << n << ": " << code;
        if (closed == 0 && movie.type == 0 && std::filesystem::exists(path) && frames > 0)
          EXPECT_EQ(test::ProbeStream(path, "v:0", "nb_read_frames")["nb_read_frames"], std::to_string(frames))
              << codec << " failure " << n;
        std::filesystem::remove(path);
        if (calls < n) {
          EXPECT_EQ(frames, 3);
          break;
        }
      }
    }
  }
}
#endif

// Each libavcodec compressor with one thread writes the packets it always
// did; with more it is deterministic, and the lossless ones decode alike.
// H.264 had x264's own thread count, so its packets are held to no sum.
TEST(AviConvert, ThreadCountsAgree) {
  test::ExpectThreadCountsAgree({
      {"mjpg.avi", "--avi-codec MJPG", false, "6b537c9720806cf14de607db476075fd"},
      {"xvid.avi", "--avi-codec XVID", false, "a18cf2be2c219efc1daf9abf7e7dcfd8"},
      {"h264.avi", "--avi-codec H264", false, nullptr},
      {"ffv1.avi", "--avi-codec FFV1", true, "c0afad57bed0606125298615b9776626"},
      {"hfyu.avi", "--avi-codec HFYU", true, "63771de1d5adaf9e2466b9715a2e2c6b"},
      {"mpng.avi", "--avi-codec MPNG", true, "c838fc85ea98902b8dc4937212ca9391"},
  });
}

}  // namespace
}  // namespace kiv
