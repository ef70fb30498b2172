/*
 * Checks parse on JSON text, both the tree it returns and the kind and byte offset of its errors.
 * Most cases sit in tables that a test loops over, with the input in the failure message. Accepted
 * input is judged by writing the tree back with to_json, so those tests depend on the writer as
 * well. The last test changes the locale of the whole process and must put it back before it can
 * fail.
 */
#include "tallowbee/json/reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/json/writer.h"

namespace tallowbee::json {
namespace {

// nested(2) is [[]]. At kMaxNestingDepth the text must be accepted, and one level more must be
// refused.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct GoodCase {
  std::string text;
  std::string rewritten;  // the tree written back compactly
};

// The rewritten text may differ from the input in whitespace and string escapes, while numbers
// keep their spelling. The surrogate pair in the third row has to become one four-byte character,
// and the escaped slash a bare one.
const GoodCase kGood[] = {
    {" \t\r\n{\"a\":1}\r\n \t", R"({"a":1})"},
    {R"({"a":1,"b":[],"a":{"a":null}})", R"({"a":1,"b":[],"a":{"a":null}})"},
    {R"(["\u00e9\ud83d\udcc1", "\/\"", true, false])", "[\"\xC3\xA9\xF0\x9F\x93\x81\",\"/\\\"\",true,false]"},
    {"\"\xEF\xBB\xBF inside is a character\"", "\"\xEF\xBB\xBF inside is a character\""},
    {"[3.0, 3e0, -0, 1E2, 0.5e-3]", "[3.0,3e0,-0,1E2,0.5e-3]"},
    {"[18446744073709551616, -9223372036854775809]", "[18446744073709551616,-9223372036854775809]"},
    {nested(kMaxNestingDepth), nested(kMaxNestingDepth)},
};

TEST(Reader, ReadsAndKeepsSourceOrderDuplicatesAndNumberText) {
  for (const auto& c : kGood) {
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
    // One comparison covers member order, duplicate keys and number spelling, since the writer
    // changes none of them.
    EXPECT_EQ(to_json(*parsed), c.rewritten) << c.text;
  }
}

struct BadCase {
  std::string text;
  ParseErrorKind kind;
  // Counted from zero. Input that ends too early fails at its length: the six bytes of {"a":1 give
  // 6.
  std::size_t offset;  // of the byte where reading failed
};

// A zero ends its number, so the 1 in [01] is a syntax error inside the array, but in -01 it is
// trailing data after a complete value. Bad UTF-8 is reported at the start of its sequence.
// Brackets inside a string do not count as nesting: in the row with the offset kMaxNestingDepth +
// 7, eight bytes come before the nested part, and the first bracket has used one level. Inputs
// with a zero byte pass their length, as a plain literal would end there.
const BadCase kBad[] = {
    {"\xEF\xBB\xBF{}", ParseErrorKind::byte_order_mark, 0},
    {"", ParseErrorKind::syntax, 0},
    {" \r\n", ParseErrorKind::syntax, 3},
    {"{\"a\":1", ParseErrorKind::syntax, 6},
    {"[1,]", ParseErrorKind::syntax, 3},
    {"{'a':1}", ParseErrorKind::syntax, 1},
    {"[NaN]", ParseErrorKind::syntax, 1},
    {"[01]", ParseErrorKind::syntax, 2},
    {"[1 true]", ParseErrorKind::syntax, 3},
    {"[1-2]", ParseErrorKind::syntax, 2},    // an unexpected value right after another
    {"[true0]", ParseErrorKind::syntax, 5},
    {R"([1 "a\"b"])", ParseErrorKind::syntax, 3},
    {"{\"a\" \"b\"}", ParseErrorKind::syntax, 5},
    {"tru", ParseErrorKind::syntax, 3},
    {"\"tab\there\"", ParseErrorKind::syntax, 4},
    {R"("\x")", ParseErrorKind::syntax, 2},
    {R"("\ud800")", ParseErrorKind::syntax, 7},
    {"{} {}", ParseErrorKind::trailing_data, 3},
    {"{}x", ParseErrorKind::trailing_data, 2},
    {"1 2", ParseErrorKind::trailing_data, 2},
    {"-01", ParseErrorKind::trailing_data, 2},
    {"{}\f", ParseErrorKind::trailing_data, 2},
    {std::string("[]\0", 3), ParseErrorKind::trailing_data, 2},
    {std::string("[\0]", 3), ParseErrorKind::syntax, 1},
    {std::string("\"a\0\"", 4), ParseErrorKind::syntax, 2},
    {"\"\xC3\"", ParseErrorKind::invalid_utf8, 1},
    {"\"\xED\xA0\x80\"", ParseErrorKind::invalid_utf8, 1},
    {"{\"a\":1}\xFF", ParseErrorKind::invalid_utf8, 7},
    {"[1e400]", ParseErrorKind::number_out_of_range, 1},
    {nested(kMaxNestingDepth + 1), ParseErrorKind::too_deep, kMaxNestingDepth},
    {"[\"[{\\\"\"," + nested(kMaxNestingDepth), ParseErrorKind::too_deep, kMaxNestingDepth + 7},
    {std::string(1'000'000, '['), ParseErrorKind::too_deep, kMaxNestingDepth},
    {std::string(1'000'000, '{'), ParseErrorKind::syntax, 1},
};

TEST(Reader, RefusesWithDistinctKindsAtTheFailingByte) {
  for (const auto& c : kBad) {
    const auto parsed = parse(c.text);
    // The messages are cut to 40 bytes because two inputs are a million bytes long.
    ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text.substr(0, 40) << ": "
                                           << parsed.error().message;
    EXPECT_EQ(parsed.error().offset, c.offset) << c.text.substr(0, 40) << ": "
                                               << parsed.error().message;
  }
}

struct NumberCase {
  std::string_view text;
  NumberClass number_class;
  // An empty optional means that the accessor must refuse the number instead of converting it.
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  double value;
};

// The rows sit on both sides of each limit: 18446744073709551615 is still unsigned, and one more
// is overflow. -0 counts as a negative integer although as_i64 gives 0, and 3.0 is a fraction
// although its value is whole.
const NumberCase kNumbers[] = {
    {"0", NumberClass::unsigned_integer, 0, 0, 0},
    {"18446744073709551615", NumberClass::unsigned_integer, UINT64_MAX, std::nullopt, 1.8446744073709552e19},
    {"18446744073709551616", NumberClass::overflow, std::nullopt, std::nullopt, 1.8446744073709552e19},
    {"-1", NumberClass::negative_integer, std::nullopt, -1, -1},
    {"-0", NumberClass::negative_integer, std::nullopt, 0, -0.0},
    {"-9223372036854775808", NumberClass::negative_integer, std::nullopt, INT64_MIN, -9.223372036854775808e18},
    {"-9223372036854775809", NumberClass::overflow, std::nullopt, std::nullopt, -9.223372036854775808e18},
    {"3.0", NumberClass::fraction, std::nullopt, std::nullopt, 3},
    {"3e0", NumberClass::fraction, std::nullopt, std::nullopt, 3},
    {"-1.5E-1", NumberClass::fraction, std::nullopt, std::nullopt, -0.15},
};

TEST(Reader, TellsNumberClassesApart) {
  for (const auto& c : kNumbers) {
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->number_class(), c.number_class) << c.text;
    // The text must match the input exactly, so -1.5E-1 keeps its capital E.
    EXPECT_EQ(parsed->number_text(), c.text);
    EXPECT_EQ(parsed->as_u64(), c.u64) << c.text;
    EXPECT_EQ(parsed->as_i64(), c.i64) << c.text;
    EXPECT_DOUBLE_EQ(parsed->as_double(), c.value) << c.text;
  }
}

TEST(Reader, DuplicateKeysStayForTheCallerToJudge) {
  const auto parsed = parse(R"({"b":1,"a":2,"b":3,"c":4})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->count("b"), 2u);
  EXPECT_EQ(parsed->find_first("b")->as_u64(), 1u);
  EXPECT_EQ(parsed->find_last("b")->as_u64(), 3u);
  // Keys are matched by exact case.
  EXPECT_EQ(parsed->find_first("B"), nullptr);
  std::string by_name;
  for (const Member* m : parsed->members_by_name()) by_name += m->key + to_json(m->value) + ";";
  // b3 instead of b1 shows that the later duplicate is chosen, and a before b that the order is by
  // name.
  EXPECT_EQ(by_name, "a2;b3;c4;");
}

// A window toolkit sets the process locale from the user's settings; a locale whose decimal
// point is a comma must not change how numbers are read or written back.
TEST(Reader, NumbersDoNotFollowTheProcessLocale) {
  namespace fs = std::filesystem;
  // mkdtemp overwrites the six X characters in place, so dir holds the real path afterwards.
  std::string dir = (fs::temp_directory_path() / "tallowbee-locale-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // localedef reads it.
  std::ofstream(fs::path(dir) / "comma.src")
      << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
  // Only LC_NUMERIC is defined, so localedef warns (and exits non-zero) but writes the locale.
  const std::string build = "localedef -c -i '" + dir + "/comma.src' -f ANSI_X3.4-1968 '" + dir +
                            "/comma' >/dev/null 2>&1";
  (void)std::system(build.c_str());
  ::setenv("LOCPATH", dir.c_str(), 1);
  // The outcome is stored and asserted later, because a failing ASSERT returns at once and would
  // skip the cleanup below.
  const bool comma = std::setlocale(LC_NUMERIC, "comma") != nullptr;
  // Must run while the comma locale is active.
  const auto parsed = parse("[3.5,-0.25e1,7]");
  // Without this, later tests in the same process would run with a comma as the decimal point.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
  ASSERT_TRUE(comma) << "could not build a test locale (localedef and the locales charmaps)";

  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(to_json(*parsed), "[3.5,-0.25e1,7]");
  EXPECT_EQ(parsed->elements()[0].number_class(), NumberClass::fraction);
  // A reader that followed the comma locale would stop at the point and see 3 here.
  EXPECT_DOUBLE_EQ(parsed->elements()[0].as_double(), 3.5);
  EXPECT_DOUBLE_EQ(parsed->elements()[1].as_double(), -2.5);
}

}  // namespace
}  // namespace tallowbee::json
