// Natural name order: digit runs by value, then case-insensitive, then
// byte order, so that sorting is a strict weak order over distinct names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/natural_order.h"

namespace kiv {
namespace {

TEST(NaturalOrder, PairsCompareAsAPersonReads) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"n1.png", "n2.png", -1},       {"n2.png", "n10.png", -1},     {"n10.png", "n9.png", 1},
      {"frame007.bmp", "frame7.bmp", 1},  // equal value: fewer leading zeros first
      {"frame007.bmp", "frame08.bmp", -1},
      {"A1.png", "a2.png", -1},       {"a1.png", "A1.png", 1},       // case only: byte order
      {"x", "x", 0},                  {"x", "x1", -1},               {"", "a", -1},
      {"a99999999999999999999999", "a100000000000000000000000", -1},  // longer than 64 bits
      {"v1.2.10", "v1.2.9", 1},       {"img_2_b", "img_2_a", 1},     {"9", "a", -1},
  };
  for (const Case& c : cases) {
    int got = NaturalCompare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    int back = NaturalCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(NaturalOrder, SortsAFolderOfFrames) {
  std::vector<std::string> names = {"n10.bmp", "N3.bmp", "n1.bmp", "n02.bmp", "n2.bmp", "n100.bmp", "n1.BMP"};
  std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return NaturalBefore(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"n1.BMP", "n1.bmp", "n2.bmp", "n02.bmp", "N3.bmp",
                                             "n10.bmp", "n100.bmp"}));
}

}  // namespace
}  // namespace kiv
