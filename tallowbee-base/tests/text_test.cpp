#include "tallowbee/base/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tallowbee::base {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view text;
  std::size_t prefix;  // bytes of strict UTF-8 before the first fault
};

// Every reader of outside text relies on this one check: the boundaries of the well-formed
// table, the surrogates WTF-8 lets through, and a fault behind a run of ASCII words.
constexpr Case kCases[] = {
    {""sv, 0},
    {"plain ascii text"sv, 16},
    {"caf\xC3\xA9"sv, 5},
    {"\xC0\x80"sv, 0},                      // overlong NUL
    {"\xE0\x9F\xBF"sv, 0},                  // overlong 3-byte form
    {"\xED\x9F\xBF"sv, 3},                  // U+D7FF, the last before the surrogates
    {"a\xED\xA0\x80"sv, 1},                 // a lone high surrogate
    {"\xED\xBF\xBF"sv, 0},                  // a lone low surrogate
    {"\xF4\x8F\xBF\xBF"sv, 4},              // U+10FFFF
    {"\xF4\x90\x80\x80"sv, 0},              // above U+10FFFF
    {"ab\xE2\x82"sv, 2},                    // cut off at the end
    {"0123456789abcdef\xFF"sv, 16},         // after two whole words of ASCII
    {"01234567\xE2\x82\xAC" "89abcdef"sv, 19},
};

TEST(StrictUtf8, WellFormedPrefix) {
  for (const auto& c : kCases) {
    EXPECT_EQ(strict_utf8_prefix(c.text), c.prefix) << testing::PrintToString(c.text);
    EXPECT_EQ(is_strict_utf8(c.text), c.prefix == c.text.size()) << testing::PrintToString(c.text);
  }
}

TEST(AsciiLowered, LowersOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lowered("GPT Partition \xC3\x84Z"), "gpt partition \xC3\x84z");
}

}  // namespace
}  // namespace tallowbee::base
