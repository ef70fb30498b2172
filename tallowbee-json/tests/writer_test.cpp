/*
 * Checks, byte for byte, the text that append_json_string and Writer produce. The string tests
 * feed tables through one helper, and the layout tests make the same series of calls in both
 * layouts so that just the whitespace differs. The final tests write trees built in code and parse
 * number texts again, which ties the writer, the Value factories and the reader together.
 */
#include "tallowbee/json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "tallowbee/json/reader.h"
#include "tallowbee/base/text.h"

namespace tallowbee::json {
namespace {

// The result includes the surrounding quotes, so the expected strings do too.
std::string written(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Views can hold a zero byte when given a length, and the literals behind them live as long as the
// program.
struct StringCase {
  std::string_view input;
  std::string_view expected;
};

// The escape set: exactly these bytes, nothing else.
const StringCase kEscapes[] = {
    {"plain", R"("plain")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {R"(C:\Users\a)", R"("C:\\Users\\a")"},
    {"\x08\x09\x0A\x0C\x0D", R"("\b\t\n\f\r")"},
    {std::string_view("\x00", 1), R"("\u0000")"},
    {"\x01", R"("\u0001")"},
    {"\x0B\x1F", R"("\u000b\u001f")"},
    {"a/b", R"("a/b")"},
    {"\x7F", "\"\x7F\""},
    {"Fotos \xC3\xA9t\xC3\xA9", "\"Fotos \xC3\xA9t\xC3\xA9\""},
    {"\xE2\x82\xAC \xF0\x9F\x93\x81", "\"\xE2\x82\xAC \xF0\x9F\x93\x81\""},
    {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
};

// The rows for 0x7F and the slash guard against escaping too much: JSON allows both unescaped.
TEST(WriterString, EscapesExactlyTheSetAndNothingElse) {
  for (const auto& c : kEscapes) EXPECT_EQ(written(c.input), c.expected) << c.input;
}

// A macro, because neighbouring literals are joined at compile time, which a variable cannot do.
// Keeping the literals apart also ends the last hex escape before a letter that could be read as
// another digit.
#define FFFD "\xEF\xBF\xBD"
// Lone surrogates and bytes that are not UTF-8: one U+FFFD per surrogate or ill-formed part.
const StringCase kRepairs[] = {
    {"a\xED\xA0\x80z", "\"a" FFFD "z\""},                  // lone high surrogate (WTF-8)
    {"\xED\xB2\x80", "\"" FFFD "\""},                       // U+DC80, a host byte 0x80
    {"\xED\xA0\xBD\xED\xB2\xA9", "\"" FFFD FFFD "\""},      // a pair is still two surrogates
    {"\x80", "\"" FFFD "\""},                               // stray continuation byte
    {"x\xE2\x82", "\"x" FFFD "\""},                         // truncated at the end
    {"\xE2\x82y", "\"" FFFD "y\""},                         // truncated before ASCII
    {"\xC0\xAF", "\"" FFFD FFFD "\""},                      // overlong lead
    {"\xE0\x80\x80", "\"" FFFD FFFD FFFD "\""},             // overlong three-byte form
    {"\xF4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},    // beyond U+10FFFF
    {"\xF5\xFF", "\"" FFFD FFFD "\""},
    {"\xED\xA0", "\"" FFFD "\""},                           // a surrogate cut short
};
#undef FFFD

// The number of replacements follows the ill-formed parts. E2 82 is the valid start of a longer
// sequence and counts once, whereas F4 cannot be followed by 90, so each of the four bytes F4 90
// 80 80 counts on its own.
TEST(WriterString, RepairsSurrogatesAndInvalidBytes) {
  for (const auto& c : kRepairs) {
    const std::string out = written(c.input);
    EXPECT_EQ(out, c.expected) << c.input;
    // Checks apart from the table that the repaired output is valid UTF-8 to its last byte.
    EXPECT_EQ(base::strict_utf8_prefix(out), out.size()) << c.input;
  }
}

// Covers the places where separators go wrong: empty containers, a container as the first element,
// and values that follow a closed one.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("id");
  w.number(std::uint32_t{7});
  w.key("big");
  w.number(std::numeric_limits<std::uint64_t>::max());
  w.key("hresult");
  // A negative 32-bit value must keep its sign when widened.
  w.number(std::int32_t{-2147024891});
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("none");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.key("ok");
  w.boolean(true);
  w.key("n");
  w.null();
  w.end_object();
  w.string("x");
  w.number(0);
  w.end_array();
  w.end_object();
}

// A Writer made without a layout is compact.
TEST(Writer, CompactLayout) {
  Writer w;
  write_sample(w);
  EXPECT_EQ(w.text(),
            R"({"id":7,"big":18446744073709551615,"hresult":-2147024891,"empty":[],"none":{},)"
            R"("list":[{"ok":true,"n":null},"x",0]})");
}

// Empty containers stay on the line of their key, and no line break follows the last brace.
TEST(Writer, PrettyLayout) {
  Writer w(Writer::Layout::pretty);
  write_sample(w);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"id\": 7,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"hresult\": -2147024891,\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"ok\": true,\n"
            "      \"n\": null\n"
            "    },\n"
            "    \"x\",\n"
            "    0\n"
            "  ]\n"
            "}");
}

TEST(Writer, TopLevelScalarsAndBuiltValues) {
  EXPECT_EQ(to_json(Value()), "null");
  // The smallest value has no positive counterpart in 64 bits, so writing it by negating first
  // would overflow.
  EXPECT_EQ(to_json(Value::from_i64(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  // Starting from an empty object gives add_member a node of the right kind. Both members called
  // name must survive, in order.
  Value object = Value::from_object({});
  object.add_member("name", Value::from_string("a\tb"));
  object.add_member("name", Value::from_array({Value::from_bool(false), Value::from_u64(3)}));
  EXPECT_EQ(to_json(object), R"({"name":"a\tb","name":[false,3]})");
  EXPECT_EQ(to_json(object, Writer::Layout::pretty),
            "{\n  \"name\": \"a\\tb\",\n  \"name\": [\n    false,\n    3\n  ]\n}");
}

// A built double must read back as the same value of the same class, or the equality of a
// built and a parsed tree breaks.
TEST(Writer, DoublesReadBackAsWritten) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole doubles are written without a point, so 1.0 becomes 1 and reads back as an unsigned
  // integer. 4503599627370497 is 2^52 + 1, where losing the last digit would show.
  const Case cases[] = {
      {0.0, "0"}, {-0.0, "-0"}, {1.0, "1"}, {-3.0, "-3"}, {0.1, "0.1"},
      {1e300, "1e+300"}, {12.5, "12.5"}, {4503599627370497.0, "4503599627370497"},
  };
  for (const auto& c : cases) {
    const Value built = Value::from_double(c.value);
    EXPECT_EQ(to_json(built), c.text) << c.text;
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    // Equality looks at class and text and not at the double, which is why the next line compares
    // that separately.
    EXPECT_EQ(built, *parsed) << c.text;
    EXPECT_EQ(built.as_double(), c.value) << c.text;
  }
  EXPECT_TRUE(Value::from_double(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(Value::from_double(-std::numeric_limits<double>::infinity()).is_null());
}

}  // namespace
}  // namespace tallowbee::json
