#include "tallowbee/json/reasons.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace tallowbee::json::reason {
namespace {

// Both strict readers name a refused number in these words, so the texts must be the
// shortest that read back and keep one layout on either side of the plain range.
TEST(FloatText, ShortestFormOnBothSidesOfThePlainRange) {
  struct Case {
    double value;
    std::string_view expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},  // 16 digits: still plain
      {1e16, "1e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.expected) << c.expected;
}

TEST(FoundString, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"4", R"(string "4")"},
      {"a\"b\\c", R"(string "a\"b\\c")"},
      {std::string_view("\n\r\t\0", 4), R"(string "\n\r\t\0")"},
      {"\x01\x1f\x7f", R"(string "\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85 \xC2\xA0", "string \"\\u{85} \xC2\xA0\""},  // C1 controls only
      {"caf\xC3\xA9", "string \"caf\xC3\xA9\""},
      {"\xFF", R"(string "\u{fffd}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_string(c.text), c.expected) << c.expected;
}

TEST(UnknownVariant, ListsTheExpectedNames) {
  constexpr std::string_view one[] = {"progress"};
  constexpr std::string_view two[] = {"launch", "manual"};
  constexpr std::string_view three[] = {"ntfs", "reFs", "fat32"};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `progress`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `launch` or `manual`");
  EXPECT_EQ(unknown_variant("x", three),
            "unknown variant `x`, expected one of `ntfs`, `reFs`, `fat32`");
}

}  // namespace
}  // namespace tallowbee::json::reason
