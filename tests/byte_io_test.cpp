/*
 * Checks that writer and reader agree on explicit byte order, and that overruns raise the error
 * code and label given to the reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/byte_reader.h"
#include "runtime/byte_writer.h"
#include "support/test_support.h"

namespace kiv {
namespace {

TEST(ByteIO, FieldsRoundTripInBothOrdersWhateverTheHost) {
  ByteWriter w;
  w.le<uint16_t>(0x1234).be<uint32_t>(0xA1B2C3D4u).le<int32_t>(-2).u8(7).zeros(2);
  // Low byte first, 0x1234 becomes 34 12 and -2 becomes FE FF FF FF.
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xFE, 0xFF, 0xFF,
                                             0xFF, 7, 0, 0}));
  // Nothing marks the fields, so reads must repeat the order and widths of the writes.
  ByteReader r(w.bytes(), kErrImgHeader);
  EXPECT_EQ(r.le<uint16_t>(), 0x1234);
  EXPECT_EQ(r.be<uint32_t>(), 0xA1B2C3D4u);
  EXPECT_EQ(r.le<int32_t>(), -2);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.take(2).size(), 2u);
  EXPECT_EQ(r.left(), 0u);
}

TEST(ByteIO, ReadingPastTheEndRaisesTheCallersCodeAndNamesWhat) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  struct Case {
    const char* what;
    void (*read)(ByteReader&);
  } cases[] = {
      {"le32 of three bytes", [](ByteReader& r) { r.le<uint32_t>(); }},
      {"take past the end", [](ByteReader& r) { r.take(4); }},
      {"skip past the end", [](ByteReader& r) { r.skip(5); }},
      {"seek past the end", [](ByteReader& r) { r.seek(4); }},
  };
  for (const Case& c : cases) {
    // A fresh reader starts at offset 0, so take(4) and seek(4) overshoot the three bytes by one.
    ByteReader r(bytes, kErrImgTruncated, "SGI header");
    EXPECT_EQ(test::Absorbed([&] { c.read(r); }), kErrImgTruncated) << c.what;
    EXPECT_EQ(ErrDetail(), "SGI header: ends early") << c.what;
  }
}

}  // namespace
}  // namespace kiv
