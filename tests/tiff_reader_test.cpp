// TIFF reader: what netpbm, ImageMagick, Pillow, GraphicsMagick, libvips,
// OpenCV and libtiff's tools write loads with the source's samples or the
// writer's own decode; Orientation is applied; variants not read are
// refused naming the feature; cut and damaged files fail with libtiff's
// text and leave no file open.
#include "formats/tiff/tiff_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/file_info.h"
#include "image/qimg.h"
#include "runtime/monitor.h"
#include "support/reader_support.h"
#include "support/test_support.h"

namespace kiv {
namespace {

// Checks the TIFF reader with files from two sources: tables of Variant rows run outside encoders,
// and BuildTiff assembles lists of Field into files byte by byte. Random samples are made first,
// so the picture put into a file is also the reference for what comes out. A typical test writes
// the file, checks its description, loads it with LoadImage, then compares pixels or looks at the
// error, and frees the picture. Error and warning texts are fetched through global calls after a
// load, so they must be read before the next load.
struct Variant {
  const char* name;
  int channels;  // of the source samples
  // 255 gives 8-bit samples, 65535 gives 16-bit ones and 1 a bilevel picture.
  int maxval;
  // A palette row needs a limit here: 37 x 23 is 851 random RGB pixels, which could hold far more
  // colours than the 256 an 8-bit index can name.
  int colours;  // 0: random samples
  const char* encode;
  int bits;  // as described and as loaded
  const char* codec;
  const char* warning = nullptr;  // part of libtiff's warning on loading
};

// The codec texts expected in the file's description; if the wording there changes, these must
// change with it.
const char kNone[] = "None";
const char kLzw[] = "Variable-Length-Code LZW (Lempel-Ziv & Welch)";
const char kPackBits[] = "Macintosh RLE (PackBits)";

std::string Encode(const std::string& dir, const Variant& v, const test::Samples& samples) {
  return test::EncodeSamples(dir, v.name, v.encode, samples, ".tif");
}

TEST(TiffReader, SupportedVariantsLoadWithTheEncodersSamples) {
  ASSERT_TRUE(test::HaveTool("pamtotiff"));
  ASSERT_TRUE(test::HaveTool("convert"));
  // In each command {in} stands for the sample file and {out} for the TIFF to write. The 37 x 23
  // size divides evenly by nothing used here: with 5 rows per strip the 23 rows make five strips,
  // the last of only 3 rows.
  const Variant variants[] = {
      {"grey-none", 1, 255, 0, "pamtotiff -none {in} > {out}", 8, kNone},
      {"grey-lzw", 1, 255, 0, "pamtotiff -lzw {in} > {out}", 8, kLzw},
      {"grey-packbits", 1, 255, 0, "pamtotiff -packbits {in} > {out}", 8, kPackBits},
      {"grey-min-is-white", 1, 255, 0, "pamtotiff -miniswhite -lzw {in} > {out}", 8, kLzw},
      {"palette-none", 3, 255, 200, "pamtotiff -none {in} > {out}", 8, kNone},
      {"palette-lzw", 3, 255, 200, "pamtotiff -lzw {in} > {out}", 8, kLzw},
      {"palette-packbits", 3, 255, 200, "pamtotiff -packbits {in} > {out}", 8, kPackBits},
      {"rgb-none", 3, 255, 0, "pamtotiff -none {in} > {out}", 24, kNone},
      {"rgb-lzw", 3, 255, 0, "pamtotiff -lzw {in} > {out}", 24, kLzw},
      {"rgb-lzw-predictor", 3, 255, 0, "pamtotiff -lzw -predictor=2 {in} > {out}", 24, kLzw},
      {"rgb-packbits", 3, 255, 0, "pamtotiff -packbits {in} > {out}", 24, kPackBits},
      {"rgb-strips", 3, 255, 0, "pamtotiff -lzw -rowsperstrip=5 {in} > {out}", 24, kLzw},
      // netpbm leaves out the ExtraSamples field; libtiff warns and goes on.
      {"rgba-lzw", 4, 255, 0, "pamtotiff -lzw {in} > {out}", 32, kLzw, "ExtraSamples"},
      {"magick-grey", 1, 255, 0, "convert {in} -compress None tif:{out}", 8, kNone},
      {"magick-palette", 3, 255, 60, "convert {in} -type Palette -compress LZW tif:{out}", 8,
       kLzw},
      {"magick-rgb", 3, 255, 0, "convert {in} -compress RLE tif:{out}", 24, kPackBits},
      {"magick-rgba", 4, 255, 0, "convert {in} -compress LZW tif:{out}", 32, kLzw},
  };
  std::string dir = test::TempDir();
  unsigned seed = 1;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // The seed grows with each row, so the runs are repeatable while every variant gets its own
    // pixels, and a picture left from the row before would not match.
    test::Samples samples = test::RandomSamples(37, 23, v.channels, v.maxval, v.colours, seed++);
    std::string tiff = Encode(dir, v, samples);
    test::ExpectStillInfo(tiff, {10, 37, 23, v.bits, v.codec});

    Qimg img{};
    ASSERT_EQ(test::LoadImage(tiff, img), 0) << ErrLastText();
    if (v.warning)
      EXPECT_NE(WrnText(kWrnExternal).find(v.warning), std::string::npos) << WrnText(kWrnExternal);
    // Rows without an expected warning must end with code 0. Because rgba-lzw comes before the
    // ImageMagick rows, this also shows that its warning does not linger into the next load.
    EXPECT_EQ(WrnCode(), v.warning ? kWrnExternal : 0) << WrnText(kWrnExternal);
    EXPECT_EQ(img.bitsPerPixel, v.bits);
    EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
    // The RGB comparison above holds three values per pixel and cannot see alpha, so the fourth
    // sample is checked on its own.
    if (v.channels == 4) {
      // The fourth sample follows blue, green and red.
      bool same = true;
      // Indexing by i * 4 relies on rows without gaps: 37 pixels of 4 bytes make 148, already a
      // multiple of 4. Pixel 37, the first of the second row, therefore has its alpha at byte 151.
      for (int i = 0; i < 37 * 23; ++i) same &= img.data[i * 4 + 3] == samples.values[i * 4 + 3];
      EXPECT_TRUE(same);
    }
    ImgFree(img);
  }
}

// Refused until the sample path: now read with the encoder's samples.
TEST(TiffReader, VariantsBeyondTheScanlinePathLoad) {
  ASSERT_TRUE(test::HaveTool("pamtotiff"));
  ASSERT_TRUE(test::HaveTool("convert"));
  const char kAdobeDeflate[] = "Deflate compression (Adobe)";
  // The odd size reaches the partial cases: a bilevel row of 37 pixels fills 4 bytes and 5 bits of
  // a fifth, and 16 x 16 tiles need 3 across and 2 down, with only 5 columns and 7 rows used in
  // the last ones.
  const Variant variants[] = {
      {"rgb16", 3, 65535, 0, "pamtotiff -none {in} > {out}", 48, kNone},
      {"grey16", 1, 65535, 0, "pamtotiff -lzw {in} > {out}", 16, kLzw},
      {"adobe-deflate", 3, 255, 0, "convert {in} -compress Zip tif:{out}", 24, kAdobeDeflate},
      {"bilevel", 1, 1, 0, "pamtotiff -none {in} > {out}", 1, kNone},
      {"tiled", 3, 255, 0, "convert {in} -compress None -define tiff:tile-geometry=16x16 tif:{out}",
       24, kNone},
      {"planes", 3, 255, 0, "convert {in} -compress None -interlace Plane tif:{out}", 24, kNone},
      {"grey-alpha", 2, 255, 0, "convert {in} -compress None tif:{out}", 16, kNone},
  };
  std::string dir = test::TempDir();
  unsigned seed = 50;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    test::Samples samples = test::RandomSamples(37, 23, v.channels, v.maxval, v.colours, seed++);
    std::string tiff = Encode(dir, v, samples);
    // The depth is checked in the description only; unlike the test above, this one makes no claim
    // about the loaded picture's bitsPerPixel or about warnings.
    test::ExpectStillInfo(tiff, {10, 37, 23, v.bits, v.codec});
    Qimg img{};
    ASSERT_EQ(test::LoadImage(tiff, img), 0) << ErrLastText();
    EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(samples), test::ToRgb(img)));
    ImgFree(img);
  }
}

// Both common suffixes are tried with the whole set of cases, and a mismatch is recorded without
// stopping the rest.
TEST(TiffReader, WhatRealWritersWriteLoadsExactly) {
  for (const char* suffix : {".tif", ".tiff"})
    for (const test::RealWriterCase& c : test::RealWriterCases(test::TempDir(), suffix)) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(test::LoadsLike(c.picture, c.reference));
    }
}

// A little-endian TIFF with one uncompressed strip after its directory, for
// files the encoders would not write.
struct Field {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
};

// Writes the low byte first and never grows the vector, so the caller must have sized it.
// Put(bytes, 4, 1000000, 4) stores 40 42 0F 00 in hex at offsets 4 to 7.
void Put(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Lays out an 8-byte header, the directory, the values too long for their entries, then the strip.
// The list is taken by value because it is extended and sorted here. Callers must not pass tags
// 273 or 279, which are added below. Nothing ties the strip's length to the claimed width and
// height, which is what lets tests build headers that promise more than the file holds.
std::vector<uint8_t> BuildTiff(std::vector<Field> fields, const std::vector<uint8_t>& strip) {
  // The strip's offset is not known yet; the 0 is replaced once the sizes are added up. One LONG
  // fits inside its entry, so filling it in later moves nothing.
  fields.push_back({273, 4, {0}});
  fields.push_back({279, 4, {static_cast<uint32_t>(strip.size())}});
  // TIFF requires directory entries in ascending tag order, while callers append theirs in any
  // order.
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
  // Two bytes of entry count, 12 per entry and 4 for the next directory's offset. The seven grey
  // fields plus the two added make 9 entries, so extra is 8 + 2 + 108 + 4 = 122, and the strip
  // starts there if no field needs outside room.
  size_t directory = 8, extra = directory + 2 + 12 * fields.size() + 4, stripAt = extra;
  // Must use the same over-4-bytes rule as the writing loop below, or the strip offset would miss
  // the strip. A colour map of 768 SHORTs adds 1536 bytes.
  for (const Field& f : fields)
    if (f.values.size() * (f.type == 3 ? 2 : 4) > 4) stripAt += f.values.size() * (f.type == 3 ? 2 : 4);
  for (Field& f : fields)
    if (f.tag == 273) f.values[0] = static_cast<uint32_t>(stripAt);
  // The zero fill does real work: it leaves the next-directory offset at 0, meaning no further
  // directory, and pads short values inside their entries.
  std::vector<uint8_t> bytes(stripAt);
  bytes[0] = bytes[1] = 'I';
  Put(bytes, 2, 42, 2);
  Put(bytes, 4, static_cast<uint32_t>(directory), 4);
  Put(bytes, directory, static_cast<uint32_t>(fields.size()), 2);
  size_t entry = directory + 2;
  for (const Field& f : fields) {
    int size = f.type == 3 ? 2 : 4;
    Put(bytes, entry, f.tag, 2);
    Put(bytes, entry + 2, f.type, 2);
    Put(bytes, entry + 4, static_cast<uint32_t>(f.values.size()), 4);
    size_t at = entry + 8;
    // An entry has 4 bytes for its values. Longer lists go to the extra area, and the entry holds
    // their offset instead; one or two SHORTs stay inside.
    if (f.values.size() * size > 4) {
      Put(bytes, at, static_cast<uint32_t>(extra), 4);
      at = extra;
      extra += f.values.size() * size;
    }
    for (uint32_t value : f.values) Put(bytes, at, value, size), at += size;
    entry += 12;
  }
  bytes.insert(bytes.end(), strip.begin(), strip.end());
  return bytes;
}

// An 8-bit picture of one sample per pixel.
std::vector<Field> GreyFields(uint32_t width, uint32_t height, uint16_t photometric) {
  // Rows per strip equals the height, so one strip covers the picture. Width and height are LONG
  // because tests claim 70000, beyond a SHORT. The bit depth must stay third, since a test
  // replaces it by index.
  return {{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8}}, {259, 3, {1}},
          {262, 3, {photometric}}, {277, 3, {1}}, {278, 4, {height}}};
}

TEST(TiffReader, PaletteMapsOf8And16BitValues) {
  test::Samples indices = test::RandomSamples(37, 23, 1, 255, 0, 3);
  std::vector<uint8_t> strip(indices.values.begin(), indices.values.end());
  // One random grey picture serves as the map: its three rows of 256 match the TIFF order of all
  // reds, then all greens, then all blues.
  test::Samples map = test::RandomSamples(256, 3, 1, 255, 0, 4);  // red, green, blue rows
  // The last case tells taking the high byte from dividing by 257: colour 200 is stored as 200 x
  // 256 + 77 = 51277, whose high byte is 200, while a truncated division gives 199.
  struct Case {
    const char* name;
    uint32_t scale;  // stored value = colour x scale + extra
    uint32_t extra;
    int checkpal;
  } cases[] = {
      {"8-bit map", 1, 0, 8},
      {"16-bit map", 257, 0, 16},
      {"16-bit map, low bytes differing", 256, 77, 16},
  };
  std::string dir = test::TempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field colourMap{320, 3, {}};
    for (uint16_t v : map.values) colourMap.values.push_back(v * c.scale + c.extra);
    std::vector<Field> fields = GreyFields(37, 23, 3);
    fields.push_back(colourMap);
    std::string path = dir + "/palette.tif";
    test::WriteFile(path, BuildTiff(fields, strip));

    std::vector<uint16_t> red(colourMap.values.begin(), colourMap.values.begin() + 256);
    std::vector<uint16_t> green(colourMap.values.begin() + 256, colourMap.values.begin() + 512);
    std::vector<uint16_t> blue(colourMap.values.begin() + 512, colourMap.values.end());
    EXPECT_EQ(checkpal_(256, red.data(), green.data(), blue.data()), c.checkpal);

    test::Rgb expected{37, 23, {}};
    // The expected colour is the one before scaling, found at channel x 256 + index, so all three
    // maps must load as the same picture.
    for (uint16_t index : indices.values)
      for (int channel = 0; channel < 3; ++channel)
        expected.pixels.push_back(static_cast<uint8_t>(map.values[channel * 256 + index]));
    Qimg img{};
    ASSERT_EQ(test::LoadImage(path, img), 0) << ErrLastText();
    EXPECT_EQ(img.bitsPerPixel, 8);
    EXPECT_TRUE(test::SamePixels(expected, test::ToRgb(img)));
    ImgFree(img);
  }
}

// Pillow's TIFF decoding applies part of the orientation itself, so libvips
// is the oracle here.
TEST(TiffReader, OrientationTurnsThePictureUprightAsLibvipsDoes) {
  ASSERT_TRUE(test::HaveTool("vips"));
  // Unequal sides and random pixels make a wrong turn or mirroring show up.
  test::Samples grey = test::RandomSamples(7, 4, 1, 255, 0, 12);
  std::vector<uint8_t> strip(grey.values.begin(), grey.values.end());
  std::string dir = test::TempDir();
  for (uint32_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    std::vector<Field> fields = GreyFields(7, 4, 1);
    fields.push_back({274, 3, {orientation}});
    std::string path = dir + "/o" + std::to_string(orientation) + ".tif";
    test::WriteFile(path, BuildTiff(fields, strip));
    // Orientations 5 to 8 exchange rows and columns, so the description must already give the
    // upright size, 4 x 7 instead of 7 x 4.
    bool swap = orientation >= 5;
    test::ExpectStillInfo(path, {10, swap ? 4 : 7, swap ? 7 : 4, 8, kNone});
    ASSERT_TRUE(
        test::Shell("vips autorot " + test::Quote(path) + " " + test::Quote(path + ".ppm")));
    EXPECT_TRUE(test::LoadsLike(path, path + ".ppm"));
  }
}

TEST(TiffReader, VariantsNotReadAreRefusedNamingTheFeature) {
  struct Case {
    const char* name;
    std::vector<Field> changes;  // replace the grey picture's fields
    const char* detail;
  } cases[] = {
      {"64-bit floats", {{258, 3, {64}}, {339, 3, {3}}}, "TIFF: 64-bit floating-point samples"},
      {"16-bit floats", {{258, 3, {16}}, {339, 3, {3}}}, "TIFF: 16-bit floating-point samples"},
      {"signed samples", {{258, 3, {16}}, {339, 3, {2}}}, "TIFF: signed samples"},
      {"12-bit samples", {{258, 3, {12}}}, "TIFF: 12-bit samples"},
      {"codec not built in", {{259, 3, {32947}}}, "TIFF: Kodak DCS encoding"},
  };
  std::string dir = test::TempDir();
  // Large enough for the deepest case, 8 bytes per pixel at 64 bits, so a refusal cannot come from
  // missing data.
  std::vector<uint8_t> strip(37 * 23 * 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Field> fields = GreyFields(37, 23, 1);
    for (const Field& change : c.changes)
      for (Field& f : fields)
        if (f.tag == change.tag) f = change;
    // The grey fields have no tag 339 (sample format) to replace, so it is appended. This looks
    // only at the last change, so a case must list 339 last and may not have an empty list.
    if (c.changes.back().tag == 339) fields.push_back(c.changes.back());
    std::string path = dir + "/variant.tif";
    test::WriteFile(path, BuildTiff(fields, strip));
    QUniInfo info;
    // Describing the file must still succeed; only the decodable flag says that a load will be
    // refused.
    ASSERT_TRUE(UniInfo(path, info));
    EXPECT_FALSE(info.video.decodable);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), kErrImgVariant);
    EXPECT_EQ(ErrDetail(), c.detail);
    EXPECT_EQ(test::CurrentResources(), before);
  }
}

// libtiff reads a palette picture whose map it cannot read as grey; the
// sample path's strips say where the data ends.
TEST(TiffReader, CutColourMapAndCutSamplesAreNamed) {
  std::string dir = test::TempDir();
  std::vector<uint8_t> indices(37 * 23, 7);
  std::vector<Field> palette = GreyFields(37, 23, 3);
  // An 8-bit index needs 3 x 256 = 768 values; these 48 cover 16 colours.
  palette.push_back({320, 3, std::vector<uint32_t>(48, 1000)});  // 16 entries for 8 bits
  std::string cutMap = dir + "/cut-map.tif";
  test::WriteFile(cutMap, BuildTiff(palette, indices));
  test::ExpectStillInfo(cutMap, {10, 37, 23, 8, kNone, false});
  Qimg img{};
  EXPECT_EQ(test::LoadImage(cutMap, img), kErrImgCorrupted);
  EXPECT_EQ(ErrDetail(), "TIFF: the colour map is cut short or missing");

  std::vector<Field> grey16 = GreyFields(37, 23, 1);
  grey16[2] = {258, 3, {16}};
  std::vector<uint8_t> bytes = BuildTiff(grey16, std::vector<uint8_t>(37 * 23 * 2, 0x80));
  // The whole file is 122 + 1702 = 1824 bytes; 1774 remain, still above the 1702 the samples need,
  // so the fault is found while reading the strip.
  bytes.resize(bytes.size() - 50);  // still more bytes than the samples: no header lie
  std::string cut = dir + "/cut16.tif";
  test::WriteFile(cut, bytes);
  test::Resources before = test::CurrentResources();
  EXPECT_EQ(test::LoadImage(cut, img), kErrImgTruncated);
  // rfind with position 0 can only match at the start, so this is a prefix test; the text after it
  // is left open.
  EXPECT_EQ(ErrDetail().rfind("TIFF: strip 0: ", 0), 0u) << ErrDetail();
  EXPECT_EQ(test::CurrentResources(), before);
}

TEST(TiffReader, WarningsAreRecordedAndLoadingGoesOn) {
  test::Samples grey = test::RandomSamples(37, 23, 1, 255, 0, 8);
  std::vector<Field> fields = GreyFields(37, 23, 1);
  // A tag libtiff does not know, which it reports by number; the pixels must come through
  // unchanged.
  fields.push_back({65000, 3, {1}});
  std::string path = test::TempDir() + "/unknown-tag.tif";
  test::WriteFile(path, BuildTiff(fields, {grey.values.begin(), grey.values.end()}));
  Qimg img{};
  ASSERT_EQ(test::LoadImage(path, img), 0) << ErrLastText();
  EXPECT_EQ(WrnCode(), kWrnExternal);
  EXPECT_NE(WrnText(kWrnExternal).find("65000"), std::string::npos) << WrnText(kWrnExternal);
  EXPECT_TRUE(test::SamePixels(test::ExpectedRgb(grey), test::ToRgb(img)));
  ImgFree(img);
}

TEST(TiffReader, BadFilesFailWithLibtiffTextAndNothingLeftOpen) {
  ASSERT_TRUE(test::HaveTool("pamtotiff"));
  std::string dir = test::TempDir();
  test::Samples grey = test::RandomSamples(37, 23, 1, 255, 0, 9);
  std::vector<uint8_t> strip(grey.values.begin(), grey.values.end());
  std::vector<uint8_t> good = BuildTiff(GreyFields(37, 23, 1), strip);
  // netpbm writes the directory after the strips: cutting it loses the
  // directory, damaging a strip spoils the LZW codes.
  Variant rgb{"rgb", 3, 255, 0, "pamtotiff -lzw {in} > {out}", 24, kLzw};
  std::vector<uint8_t> lzw = test::ReadFile(Encode(dir, rgb, test::RandomSamples(37, 23, 3, 255, 0, 10)));
  // Keeps the fill below, which ends at byte 400, inside the vector.
  ASSERT_GT(lzw.size(), 500u);
  std::vector<uint8_t> damaged = lzw;
  std::fill(damaged.begin() + 100, damaged.begin() + 400, 0xFF);
  // The first byte tells the byte order, M for high byte first, and with it how to read the
  // directory offset in bytes 4 to 7.
  bool motorola = lzw[0] == 'M';
  size_t lzwDirectory = motorola ? (lzw[4] << 24 | lzw[5] << 16 | lzw[6] << 8 | lzw[7])
                                 : (lzw[7] << 24 | lzw[6] << 16 | lzw[5] << 8 | lzw[4]);
  ASSERT_LT(lzwDirectory + 20, lzw.size());
  std::vector<uint8_t> badOffset = good;
  Put(badOffset, 4, 1000000, 4);

  // The two oversized cases fall on either side of the picture limit: 30000 x 30000 at one byte is
  // about 858 MiB and fails only against the 851 bytes of data, while 70000 x 70000 is refused for
  // its size. The cut directory keeps its count, one entry and half of the second: 2 + 12 + 6 = 20
  // bytes.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
    const char* text;  // part of libtiff's text for error 1
  } cases[] = {
      {"not a tiff",
       {'h', 'e', 'l', 'l', 'o', ' ', 't', 'i', 'f', 'f'},
       kErrExternal,
       "Not a TIFF"},
      {"empty", {}, kErrExternal, "header"},
      {"directory beyond the end", badOffset, kErrExternal, "directory"},
      {"directory cut",
       {lzw.begin(), lzw.begin() + static_cast<long>(lzwDirectory + 20)},
       kErrExternal,
       ""},
      {"strip cut",
       {good.begin(), good.end() - 100},
       kErrImgTruncated,
       "Image data truncated: TIFF: strip 0: TIFFFillStrip: Read error on strip 0"},
      {"damaged LZW codes", damaged, kErrImgCorrupted, "Image data corrupted: TIFF: strip 0: "},
      {"too large for the file", BuildTiff(GreyFields(30000, 30000, 1), strip), kErrImgDecompress,
       ""},
      {"over the picture limit", BuildTiff(GreyFields(70000, 70000, 1), strip), kErrImgTooLarge,
       "claims 70000 x 70000 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/bad.tif";
    test::WriteFile(path, c.bytes);
    test::Resources before = test::CurrentResources();
    Qimg img{};
    EXPECT_EQ(test::LoadImage(path, img), c.code) << ErrLastText();
    if (c.code == kErrExternal) EXPECT_EQ(ErrLastText().rfind("External error: ", 0), 0u);
    // An empty text is found in any string, so for those cases only the code, and the prefix for
    // external errors, is checked.
    EXPECT_NE(ErrLastText().find(c.text), std::string::npos) << ErrLastText();
    // A failed load must leave no valid picture behind, which is why nothing is freed here.
    EXPECT_FALSE(ImgValid(img));
    EXPECT_EQ(test::CurrentResources(), before);
  }
  // Opening a pipe would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir + "/pipe.tif").c_str(), 0600), 0);
  Qimg img{};
  EXPECT_EQ(test::LoadImage(dir + "/pipe.tif", img), kErrImgOpen);
  test::WriteFile(dir + "/huge.tif", BuildTiff(GreyFields(70000, 70000, 1), strip));
  // A picture too large to load can still be described, with its claimed size given in full.
  test::ExpectStillInfo(dir + "/huge.tif", {10, 70000, 70000, 8, kNone, false});
}

}  // namespace
}  // namespace kiv
