// PNG reader: every standard variant written by netpbm loads with the
// encoder's samples (16-bit ones rounded to the nearest level), as do the
// PNGs of Pillow, GraphicsMagick and OpenCV; cut and damaged files fail
// with libpng's text and leave nothing open; warnings are recorded.
#include <algorithm>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "formats/png/png_rows.h"
#include "image/sample16.h"
#include "runtime/monitor.h"
#include "runtime/picture_limit.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

struct Variant {
  const char* name;
  int channels;  // of the source samples
  int maxval;
  int colours;  // 0: random samples
  const char* encode;
  int depth;  // IHDR as the encoder must write it
  int colourType;
  int interlace;
  int infoBits;  // channels x depth as stored
  int loadedBits;
};

const Variant kVariants[] = {
    {"grey1", 1, 1, 0, "pnmtopng {in} > {out}", 1, 0, 0, 1, 8},
    {"grey2", 1, 3, 0, "pnmtopng {in} > {out}", 2, 0, 0, 2, 8},
    {"grey4", 1, 15, 0, "pnmtopng {in} > {out}", 4, 0, 0, 4, 8},
    {"grey8", 1, 255, 0, "pnmtopng {in} > {out}", 8, 0, 0, 8, 8},
    {"grey16", 1, 65535, 0, "pnmtopng {in} > {out}", 16, 0, 0, 16, 8},
    {"grey-alpha8", 2, 255, 0, "pamtopng {in} > {out}", 8, 4, 0, 16, 8},
    {"grey-alpha16", 2, 65535, 0, "pamtopng {in} > {out}", 16, 4, 0, 32, 8},
    {"palette1", 3, 255, 2, "pnmtopng {in} > {out}", 1, 3, 0, 1, 8},
    {"palette2", 3, 255, 4, "pnmtopng {in} > {out}", 2, 3, 0, 2, 8},
    {"palette4", 3, 255, 16, "pnmtopng {in} > {out}", 4, 3, 0, 4, 8},
    {"palette8", 3, 255, 200, "pnmtopng {in} > {out}", 8, 3, 0, 8, 8},
    {"rgb8", 3, 255, 0, "pamtopng {in} > {out}", 8, 2, 0, 24, 24},
    {"rgb16", 3, 65535, 0, "pamtopng {in} > {out}", 16, 2, 0, 48, 24},
    {"rgba8", 4, 255, 0, "pamtopng {in} > {out}", 8, 6, 0, 32, 24},
    {"rgba16", 4, 65535, 0, "pamtopng {in} > {out}", 16, 6, 0, 64, 24},
    {"interlaced-grey1", 1, 1, 0, "pnmtopng -interlace {in} > {out}", 1, 0, 1, 1, 8},
    {"interlaced-palette4", 3, 255, 16, "pnmtopng -interlace {in} > {out}", 4, 3, 1, 4, 8},
    {"interlaced-rgb8", 3, 255, 0, "pamtopng -interlace {in} > {out}", 8, 2, 1, 24, 24},
    {"interlaced-rgba16", 4, 65535, 0, "pamtopng -interlace {in} > {out}", 16, 6, 1, 64, 24},
};

// Writes the samples through the variant's encoder and checks that it made
// the intended variant. Returns the PNG's path.
std::string Encode(const std::string& dir, const Variant& v, const test::Samples& samples) {
  std::string png = test::EncodeSamples(dir, v.name, v.encode, samples, ".png");
  std::vector<uint8_t> bytes = test::ReadFile(png);
  EXPECT_GT(bytes.size(), 33u);
  if (bytes.size() > 33) {
    EXPECT_EQ(bytes[24], v.depth) << "encoder chose another bit depth";
    EXPECT_EQ(bytes[25], v.colourType) << "encoder chose another colour type";
    EXPECT_EQ(bytes[28], v.interlace);
  }
  return png;
}

TEST(PngReader, StandardVariantsLoadWithTheEncodersSamples) {
  ASSERT_TRUE(test::HaveTool("pnmtopng"));
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  unsigned seed = 1;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    test::Samples samples = test::RandomSamples(37, 23, v.channels, v.maxval, v.colours, seed++);
    std::string png = Encode(dir, v, samples);

    Qimg img{};
    ASSERT_EQ(test::LoadImage(png, img), 0) << ErrLastText();
    EXPECT_EQ(img.bitsPerPixel, v.loadedBits);
    EXPECT_EQ(WrnCode(), 0) << WrnText(kWrnExternal);
    EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
    if (v.colourType == 0 && v.depth < 8) {
      // Small grey samples keep their values under a palette spanning 0..255.
      uint8_t most = *std::max_element(img.data, img.data + img.size);
      EXPECT_EQ(most, (1 << v.depth) - 1);
    }
    ImgFree(img);
    test::ExpectStillInfo(png, {9, 37, 23, v.infoBits, "Deflate compression (modified LZ77)"});
  }
}

TEST(PngReader, PicturesTallerThan4096RowsLoad) {
  ASSERT_TRUE(test::HaveTool("pnmtopng"));
  std::string dir = test::TempDir();
  test::Samples samples = test::RandomSamples(3, 5000, 3, 255, 0, 99);
  std::string png = test::EncodeSamples(dir, "tall", "pnmtopng {in} > {out}", samples, ".png");
  Qimg img{};
  ASSERT_EQ(test::LoadImage(png, img), 0) << ErrLastText();
  EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
  ImgFree(img);
}

// PNG chunks, for files the encoders would not write.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | bytes.at(offset + i);
  return value;
}

std::vector<uint8_t> Chunk(const std::string& type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk(12 + data.size());
  Put32(chunk, 0, static_cast<uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), chunk.begin() + 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  Put32(chunk, chunk.size() - 4, Crc32(&chunk[4], chunk.size() - 8));
  return chunk;
}

// Offset of the first chunk of that type (its length field).
size_t FindChunk(const std::vector<uint8_t>& png, const std::string& type) {
  auto at = std::search(png.begin(), png.end(), type.begin(), type.end());
  return at == png.end() ? 0 : static_cast<size_t>(at - png.begin()) - 4;
}

// pnmtopng with one filter on every row; alpha goes in from its own file.
// -force keeps few-coloured pictures out of a palette.
std::string FilteredEncode(const std::string& filter, int channels, bool palette) {
  std::string png = "pnmtopng -" + filter + (palette ? "" : " -force");
  if (channels % 2) return png + " {in} > {out}";
  std::string colour = channels == 4 ? "-tupletype RGB 0 1 2" : "-tupletype GRAYSCALE 0";
  std::string alpha = channels == 4 ? "3" : "1";
  return "f() { pamchannel -infile \"$1\" " + colour + " | pamtopnm > \"$2.c\" && "
         "pamchannel -infile \"$1\" -tupletype GRAYSCALE " + alpha +
         " | pamtopnm > \"$2.a\" && " + png +
         " -alpha=\"$2.a\" \"$2.c\" > \"$2\"; }; f {in} {out}";
}

// Every filter over every pixel size the quick way un-filters, in a picture
// one pixel wide (no left neighbour past the first) and a wider one; both
// the quick way alone and the whole load give the encoder's samples.
TEST(PngReader, EveryFilterOfEveryPixelSizeDecodesQuickly) {
  ASSERT_TRUE(test::HaveTool("pnmtopng"));
  ASSERT_TRUE(test::HaveTool("pamchannel"));
  std::string dir = test::TempDir();
  struct Kind {
    const char* name;
    int channels;
    int maxval;
    int colours;
    int colourType;
  } kinds[] = {
      {"grey", 1, 255, 0, 0},       {"grey16", 1, 65535, 0, 0},      {"grey-alpha", 2, 255, 0, 4},
      {"grey-alpha16", 2, 65535, 0, 4}, {"rgb", 3, 255, 0, 2},       {"rgb16", 3, 65535, 0, 2},
      {"rgba", 4, 255, 0, 6},       {"rgba16", 4, 65535, 0, 6},      {"palette", 3, 255, 200, 3},
  };
  const char* filters[] = {"nofilter", "sub", "up", "avg", "paeth"};
  // 300 rows: enough colours for an 8-bit palette.
  const int sizes[][2] = {{1, 300}, {37, 23}};
  unsigned seed = 40;
  for (const Kind& k : kinds)
    for (const char* filter : filters)
      for (const auto& size : sizes) {
        SCOPED_TRACE(std::string(k.name) + " " + filter + " " + std::to_string(size[0]));
        test::Samples samples =
            test::RandomSamples(size[0], size[1], k.channels, k.maxval, k.colours, seed++);
        std::string png =
            test::EncodeSamples(dir, "filtered", FilteredEncode(filter, k.channels, k.colours > 0),
                                samples, ".png");
        std::vector<uint8_t> bytes = test::ReadFile(png);
        ASSERT_GT(bytes.size(), 33u);
        ASSERT_EQ(bytes[25], k.colourType);
        ASSERT_EQ(bytes[24], k.maxval > 255 ? 16 : 8);

        Qimg img{};
        ASSERT_EQ(test::LoadImage(png, img), 0) << ErrLastText();
        test::Rgb expected = test::ExpectedRgb(samples);
        EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img)));
        // The same rows from the quick way alone, so that a decline to
        // libpng cannot hide a fault.
        std::vector<uint8_t> chunks(bytes.begin() + static_cast<long>(FindChunk(bytes, "IDAT")),
                                    bytes.end());
        PngLayout layout{static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                         bytes[24], k.colourType};
        std::vector<uint8_t> quick(img.size);
        ASSERT_TRUE(PngRowsDecode(chunks.data(), chunks.size(), layout, quick.data()));
        EXPECT_TRUE(std::equal(quick.begin(), quick.end(), img.data));
        ImgFree(img);
      }
}

// A 37 x 23 RGB picture and its samples.
std::vector<uint8_t> GoodPng(const std::string& dir, test::Samples& samples) {
  samples = test::RandomSamples(37, 23, 3, 255, 0, 5);
  std::string png = Encode(dir, kVariants[11], samples);
  return test::ReadFile(png);
}

// The picture with its IHDR replaced (CRC made right).
std::vector<uint8_t> WithHeader(std::vector<uint8_t> png, uint32_t width, uint32_t height,
                                int depth, int colourType) {
  std::vector<uint8_t> data(13);
  Put32(data, 0, width);
  Put32(data, 4, height);
  data[8] = static_cast<uint8_t>(depth);
  data[9] = static_cast<uint8_t>(colourType);
  std::vector<uint8_t> ihdr = Chunk("IHDR", data);
  std::copy(ihdr.begin(), ihdr.end(), png.begin() + 8);
  return png;
}

TEST(PngReader, BadFilesFailWithLibpngTextAndNothingLeftOpen) {
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  test::Samples samples;
  std::vector<uint8_t> good = GoodPng(dir, samples);
  size_t idat = FindChunk(good, "IDAT");
  ASSERT_GT(idat, 0u);

  std::vector<uint8_t> headerCrc = good;
  headerCrc[32] ^= 1;
  std::vector<uint8_t> dataCrc = good;
  dataCrc[idat + 20] ^= 0x10;
  // Damaged deflate data under a right CRC: only the inflater notices.
  std::vector<uint8_t> deflate = good;
  uint32_t idatSize = Get32(good, idat);
  for (size_t i = idat + 8 + 2; i < idat + 8 + idatSize; ++i) deflate[i] = 0xFF;
  Put32(deflate, idat + 8 + idatSize, Crc32(&deflate[idat + 4], idatSize + 4));

  // The image data chunk holding half its data, the end chunk after it.
  std::vector<uint8_t> halfData(good.begin(), good.begin() + static_cast<long>(idat));
  std::vector<uint8_t> half = Chunk(
      "IDAT", {good.begin() + static_cast<long>(idat + 8),
               good.begin() + static_cast<long>(idat + 8 + idatSize / 2)});
  halfData.insert(halfData.end(), half.begin(), half.end());
  std::vector<uint8_t> end = Chunk("IEND", {});
  halfData.insert(halfData.end(), end.begin(), end.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
    const char* text;  // of error 1
  } cases[] = {
      {"image data ends before the file", halfData, kErrImgTruncated,
       "Image data truncated: PNG data ends at row "},
      {"not a png", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, kErrImgInvalid, ""},
      {"two bytes", {0x89, 'P'}, kErrImgInvalid, ""},
      {"empty", {}, kErrImgInvalid, ""},
      {"signature only",
       {good.begin(), good.begin() + 8},
       kErrImgTruncated,
       "Image data truncated: PNG: Read Error"},
      {"cut in the image data",
       {good.begin(), good.begin() + static_cast<long>(idat + 40)},
       kErrImgTruncated,
       "Image data truncated: PNG data ends at row 0 of 23: Read Error"},
      {"no end chunk", {good.begin(), good.end() - 12}, kErrImgTruncated, "PNG: Read Error"},
      {"header CRC", headerCrc, kErrImgCorrupted, "Image data corrupted: PNG: IHDR: CRC error"},
      {"image data CRC", dataCrc, kErrImgCorrupted, "Image data corrupted: PNG: row "},
      {"damaged deflate data", deflate, kErrImgCorrupted, "IDAT: invalid"},
      {"colour type 5", WithHeader(good, 37, 23, 8, 5), kErrImgCorrupted, "Invalid IHDR data"},
      {"width 0", WithHeader(good, 0, 23, 8, 2), kErrImgCorrupted, "Invalid IHDR data"},
      {"too tall for the file", WithHeader(good, 37, 900000, 8, 2), kErrImgDecompress, ""},
      {"over the picture limit", WithHeader(good, 1000000, 1000000, 8, 2), kErrImgTooLarge,
       "1000000 x 1000000 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.png";
    test::WriteFile(path, c.bytes);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), c.code) << ErrLastText();
    EXPECT_NE(ErrLastText().find(c.text), std::string::npos) << ErrLastText();
    EXPECT_FALSE(ImgValid(img));
    EXPECT_EQ(test::CurrentResources(), before);
  }
}

// The quick way takes what follows the image data only when it is plain;
// otherwise libpng reads the file and has its say.
TEST(PngReader, WhatFollowsTheImageDataIsCheckedAsLibpngDoes) {
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  test::Samples samples;
  std::vector<uint8_t> good = GoodPng(dir, samples);
  size_t idat = FindChunk(good, "IDAT");
  uint32_t idatSize = Get32(good, idat);
  size_t idatEnd = idat + 12 + idatSize;
  auto insertAt = [&](size_t at, const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> png = good;
    png.insert(png.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
    return png;
  };
  std::vector<uint8_t> text = Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  std::vector<uint8_t> badText = text;
  badText.back() ^= 1;
  // The image data in two chunks, and in two with a text between them.
  std::vector<uint8_t> first = Chunk("IDAT", {good.begin() + static_cast<long>(idat + 8),
                                              good.begin() + static_cast<long>(idat + 8 + 9)});
  std::vector<uint8_t> rest =
      Chunk("IDAT", {good.begin() + static_cast<long>(idat + 17),
                     good.begin() + static_cast<long>(idat + 8 + idatSize)});
  std::vector<uint8_t> split(good.begin(), good.begin() + static_cast<long>(idat));
  split.insert(split.end(), first.begin(), first.end());
  std::vector<uint8_t> apart = split;
  apart.insert(apart.end(), text.begin(), text.end());
  for (std::vector<uint8_t>* png : {&split, &apart}) {
    png->insert(png->end(), rest.begin(), rest.end());
    png->insert(png->end(), good.begin() + static_cast<long>(idatEnd), good.end());
  }
  // A wrong Adler-32 under right CRCs.
  std::vector<uint8_t> adler = good;
  adler[idatEnd - 5] ^= 1;
  Put32(adler, idatEnd - 4, Crc32(&adler[idat + 4], idatSize + 4));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
    const char* text;  // of error 1, or of warning 1
  } cases[] = {
      {"text after the image data", insertAt(idatEnd, text), 0, ""},
      {"image data in two chunks", split, 0, ""},
      {"damaged text after the image data", insertAt(idatEnd, badText), 0, "tEXt: CRC error"},
      // libpng ends the image data at the first other chunk.
      {"text between image data chunks", apart, kErrImgTruncated, "Not enough image data"},
      {"wrong Adler-32", adler, kErrImgCorrupted, "IDAT: incorrect data check"},
      // libpng lets an unknown critical chunk after the image data pass.
      {"critical chunk after the image data", insertAt(idatEnd, Chunk("QQQQ", {1})), 0, ""},
      {"chunk name not a name", insertAt(idatEnd, Chunk("t3Xt", {1})), kErrImgCorrupted,
       "invalid chunk type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/after.png";
    test::WriteFile(path, c.bytes);
    Qimg img{};
    ASSERT_EQ(test::LoadImage(path, img), c.code) << ErrLastText();
    if (c.code != 0) {
      EXPECT_NE(ErrLastText().find(c.text), std::string::npos) << ErrLastText();
      continue;
    }
    if (*c.text)
      EXPECT_EQ(WrnText(kWrnExternal), c.text);
    else
      EXPECT_EQ(WrnCode(), 0) << WrnText(kWrnExternal);
    EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
    ImgFree(img);
  }
}

// A 16000 x 16000 picture is 768 MB at 24 bits: within the default limit
// it is decoded if the file can hold it; over a lower limit it is refused
// from the header, naming the claimed size and the limit.
TEST(PngReader, ClaimedSizeCheckedBeforeDecoding) {
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  test::Samples samples;
  std::string path = dir + "/claims.png";
  test::WriteFile(path, WithHeader(GoodPng(dir, samples), 16000, 16000, 8, 2));
  Qimg img{};
  EXPECT_EQ(test::LoadImage(path, img), kErrImgDecompress) << ErrLastText();
  SetPictureLimit(int64_t{256} << 20);
  EXPECT_EQ(test::LoadImage(path, img), kErrImgTooLarge);
  SetPictureLimit(kDefaultPictureLimit);
  EXPECT_EQ(ErrDetail(), "claims 16000 x 16000 pixels (733 MiB), over the limit of 256 MiB");
}

// png_set_scale_16 is the shared rule: every 16-bit value, in a 256 x 256
// grey picture holding each once.
TEST(PngReader, SixteenBitSamplesRoundAsTheSharedRule) {
  ASSERT_TRUE(test::HaveTool("pnmtopng"));
  test::Samples all{256, 256, 1, 65535, {}};
  for (uint32_t v = 0; v < 65536; ++v) all.values.push_back(static_cast<uint16_t>(v));
  std::string png =
      test::EncodeSamples(test::TempDir(), "all", "pnmtopng {in} > {out}", all, ".png");
  Qimg img{};
  ASSERT_EQ(test::LoadImage(png, img), 0) << ErrLastText();
  ASSERT_EQ(img.size, 65536);
  int wrong = 0;
  for (uint32_t v = 0; v < 65536; ++v) wrong += img.data[v] != Sample16To8(v);
  EXPECT_EQ(wrong, 0);
  ImgFree(img);
}

TEST(PngReader, WhatRealWritersWriteLoadsExactly) {
  for (const test::RealWriterCase& c : test::RealWriterCases(test::TempDir(), ".png")) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::LoadsLike(c.picture, c.reference));
  }
}

TEST(PngReader, HeaderDecidesDecodable) {
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  test::Samples samples;
  std::vector<uint8_t> good = GoodPng(dir, samples);
  std::string path = dir + "/huge.png";
  test::WriteFile(path, WithHeader(good, 1000000, 1000000, 16, 6));
  test::ExpectStillInfo(
      path, {9, 1000000, 1000000, 64, "Deflate compression (modified LZ77)", false});
}

TEST(PngReader, WarningsAreRecordedAndLoadingGoesOn) {
  ASSERT_TRUE(test::HaveTool("pamtopng"));
  std::string dir = test::TempDir();
  test::Samples samples;
  std::vector<uint8_t> png = GoodPng(dir, samples);
  // A text chunk whose CRC is wrong is dropped with a warning.
  std::vector<uint8_t> text = Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  text.back() ^= 1;
  png.insert(png.begin() + 33, text.begin(), text.end());
  std::string path = dir + "/warned.png";
  test::WriteFile(path, png);
  Qimg img{};
  ASSERT_EQ(test::LoadImage(path, img), 0) << ErrLastText();
  EXPECT_EQ(WrnCode(), kWrnExternal);
  EXPECT_EQ(WrnText(kWrnExternal), "tEXt: CRC error");
  EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
  ImgFree(img);
}

}  // namespace
}  // namespace kiv
