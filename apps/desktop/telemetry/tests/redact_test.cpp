/*
 * Pins down, by exact expected output, how strings and JSON values are redacted: which text is
 * replaced, which members are removed and where long, wide or deep values are cut. Most checks go
 * through two helpers that build a value, run redact_value on it in place from depth 0 and return
 * the result as text. Text rules are applied one after another, so an earlier rule can change what
 * a later one sees. The tests share no state and can run in any order.
 */
#include "tallowbee/telemetry/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::telemetry {
namespace {

// Goes in as a JSON string value, so the text meets the length cut as well as the replacement
// rules.
std::string redacted(std::string text) {
  json::Value value = json::Value::from_string(std::move(text));
  redact_value(value, 0);
  return value.as_string();
}

// `text` must be valid JSON, because the parse result is dereferenced straight away.
std::string redacted_json(std::string_view text) {
  json::Value value = *json::parse(text);
  redact_value(value, 0);
  return json::to_json(value);
}

// Built at run time: a secret-shaped literal in the source would trip a secret scanner.
std::string key_like(std::string_view kind, std::string_view tail) {
  // For example, "live" and "abc123" give sk_live_abc123.
  return std::string("sk_") + std::string(kind) + "_" + std::string(tail);
}

TEST(RedactText, RulesInOrder) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A Windows path runs on over spaces, since folder names may hold them, and ends at a comma,
  // semicolon or line break; so " then more words" is swallowed while ", then more" stays. A Unix
  // path ends at a space as well, and only some roots count: /home, /tmp and /Volumes are replaced
  // here, /usr and /srv are kept.
  const Case cases[] = {
      {R"(open C:\Users\olwen\a.txt, then more)", "open [Filtered path], then more"},
      {R"(open C:\Users\olwen\a.txt then more words)", "open [Filtered path]"},
      {"a D:/x/y\nnext line", "a [Filtered path]\nnext line"},
      // Share and verbatim forms name a user's folders as a drive letter does.
      {R"(open \\nas\home\olwen\Budget.xlsx, then more)", "open [Filtered path], then more"},
      {R"(at \\?\UNC\nas\home\olwen\a.txt;rest)", "at [Filtered path];rest"},
      {R"(at \\?\C:\Users\olwen\a.txt;rest)", "at [Filtered path];rest"},
      {R"(at \\.\D:\x)", "at [Filtered path]"},
      {R"(escaped \\ and \\\\ stay)", R"(escaped \\ and \\\\ stay)"},
      {"read /home/olwen/a.txt failed", "read [Filtered path] failed"},
      {"keep /usr/lib/x and /srv/y", "keep /usr/lib/x and /srv/y"},
      {"at /Volumes/Disk;rest", "at [Filtered path];rest"},
      // The Windows-path rule sees a scheme's last letter, colon and slash first, so an
      // address never reaches the URL rule whole.
      {"get https://example.test/a?b=1 now", "get http[Filtered path]"},
      {"mail olwen.m+x@example.co.uk today", "mail [Filtered email] today"},
      {"Authorization: Bearer abc.def-123 ok", "Authorization: [Filtered secret] ok"},
      {"set TALLOWBEE_demo=1", "set [Filtered secret]=1"},
      {"tallowbee_ACCEPTANCE_DATA_DIR", "[Filtered secret]"},
      {key_like("live", "abc123") + " and " + key_like("test", "x"),
       "[Filtered secret] and [Filtered secret]"},
      {"plain text stays", "plain text stays"},
      {"caf\xC3\xA9 /tmp/\xC3\xA9t\xC3\xA9 fin", "caf\xC3\xA9 [Filtered path] fin"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted(c.input), c.expected) << c.input;
}

// Only ASCII letters fold: a long s or a Kelvin sign does not make a secret start.
TEST(RedactText, CaseFoldingIsAsciiOnly) {
  // Unicode case folding maps these two characters to s and k, so a Unicode-aware comparison would
  // take both texts for the start of a key.
  EXPECT_EQ(redacted("\xC5\xBFk_live_abc"), "\xC5\xBFk_live_abc");
  EXPECT_EQ(redacted("s\xE2\x84\xAA_live_abc"), "s\xE2\x84\xAA_live_abc");
}

TEST(RedactValue, LengthsCountScalarValuesAndCutsAreNotRedoneAfterRewrites) {
  // The limit is 2000 characters. The next case has 2000 characters in 4000 bytes and comes back
  // whole, which a limit in bytes would not allow.
  EXPECT_EQ(redacted(std::string(2500, 'a')).size(), 2000u);
  std::string two_byte;
  for (int i = 0; i < 2000; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(redacted(two_byte), two_byte);
  // The "x" is character 2001 and is the only thing dropped.
  EXPECT_EQ(redacted(two_byte + "x"), two_byte);
  // The cut keeps "/tmp/abcd"; its rewrite makes the text longer than the cut, and stays.
  const std::string long_text = std::string(1990, 'a') + " /tmp/abcde";
  // The input has 1990 + 11 = 2001 characters, so the cut drops the "e". The marker then replaces
  // 9 characters with 15, and the result has 2006.
  EXPECT_EQ(redacted(long_text), std::string(1990, 'a') + " [Filtered path]");
}

TEST(RedactValue, ArraysKeepTheirFirstTwoHundred) {
  std::string numbers = "[";
  for (int i = 0; i < 250; ++i) numbers += (i ? "," : "") + std::to_string(i);
  numbers += "]";
  json::Value value = *json::parse(numbers);
  redact_value(value, 0);
  ASSERT_EQ(value.elements().size(), 200u);
  // The last element is 199, so the tail was dropped and the order kept.
  EXPECT_EQ(value.elements().back().as_u64(), 199u);
}

TEST(RedactValue, DepthTwelveIsTruncated) {
  std::string nested = "1";
  // Builds from the inside out: k0 is the outermost object at depth 0 and k12 the innermost at
  // depth 12. The whole k12 object is replaced, so the marker becomes the value of k11.
  for (int i = 12; i >= 0; --i) nested = R"({"k)" + std::to_string(i) + R"(":)" + nested + "}";
  std::string expected = R"("[Truncated]")";
  for (int i = 11; i >= 0; --i) expected = R"({"k)" + std::to_string(i) + R"(":)" + expected + "}";
  EXPECT_EQ(redacted_json(nested), expected);
  // Arrays count towards depth as objects do, and an array at depth twelve is replaced even when
  // it is empty.
  EXPECT_EQ(redacted_json("[[[[[[[[[[[[[]]]]]]]]]]]]]"), R"([[[[[[[[[[[["[Truncated]"]]]]]]]]]]]])");
}

TEST(RedactValue, SensitiveMembersGoAndOthersAreRewritten) {
  // A sensitive name removes the member whatever its value is, a number or an array included.
  // Other members stay, with their strings rewritten, and an object that loses its last member
  // remains as {}.
  EXPECT_EQ(redacted_json(R"({"Authorization":"x","db_password":"y","username":"/home/u/a",)"
                          R"("filename":"C:\\a.txt","volume_serial":7,"volume_id":7,)"
                          R"("AccessToken":1,"Path":"p","paths":"kept","nested":{"cookies":[1]}})"),
            R"({"username":"[Filtered path]","filename":"[Filtered path]","volume_id":7,)"
            R"("paths":"kept","nested":{}})");
}

TEST(IsSensitiveKey, ListedNamesAndWords) {
  struct Case {
    std::string_view key;
    bool sensitive;
  };
  // Case is ignored and a listed word may stand between underscores, as in my_secret_value. A
  // longer word that merely contains one does not count: "user" is sensitive, "username" is not.
  const Case cases[] = {
      {"user", true},          {"USER", true},        {"username", false},
      {"drive_letter", true},  {"request_cookies", true}, {"cookies", true},
      {"my_secret_value", true}, {"Credentials", true}, {"tokens", true},
      {"file_names", false},   {"server", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_key(c.key), c.sensitive) << c.key;
}

}  // namespace
}  // namespace tallowbee::telemetry
