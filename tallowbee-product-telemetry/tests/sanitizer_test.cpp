/*
 * Checks the telemetry sanitizer through tables of inputs and expected answers. Texts go to
 * contains_sensitive_text, to the two safe-text predicates and, as a build, to the runtime context
 * check. Typed values go through sanitize_property_value, which must hand a value back equal or
 * replace it by Absent. The tests share only constants and small builders, so they can run in any
 * order.
 */
#include "tallowbee/product_telemetry/sanitizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tallowbee/product_telemetry/runtime_context.h"

namespace tallowbee::product_telemetry {
namespace {

// Forty lowercase hexadecimal digits. The context test appends one more and expects the 41
// characters to be refused.
constexpr std::string_view kBuild = "0123456789abcdef0123456789abcdef01234567";

struct TextCase {
  std::string text;
  bool sensitive;
};

// Built at run time: a secret-shaped literal in the source would trip a secret scanner.
std::string live_key(std::string_view tail) { return std::string("sk_") + "live_" + std::string(tail); }

TEST(ContainsSensitiveText, EachRule) {
  const TextCase cases[] = {
      {"scan_start_failed", false},
      {"budget.XLSX opened", true},                       // canary, any case
      {"olwen marrowby", true},
      {live_key("abc"), true},                            // key-like prefix
      {"Bearer abc123", true},
      {"bearer", false},                                  // the prefix includes its space
      {"x/HOME/y", true},                                 // Unix prefix anywhere, any case
      {"/homely", false},
      {"/root/build", false},                             // Linux roots the list leaves out
      {"d:/x", true},                                     // drive letter, colon, slash
      {R"(at D:\)", true},
      {"1:/x", false},
      {"a@b.c", true},                                    // e-mail-like piece
      {"@b.c", false},
      {"a@bc", false},
      {"@a@b.c", false},
      {"failed (a@b.c)", true},                           // parentheses cut pieces
      {"x,a@b.c", true},
      {"a\xE2\x80\x83@b.c", false},                       // an em space cuts before the @
      {"ab\xC3\xA9@b.c", true},
      {"see https://example.test/path?q=1", true},        // URL with a query
      {"HTTP://example.test/a?b", true},
      {"http example?", false},
      // Any scheme's last letter, its colon and slash read as a drive path, so a URL without
      // a query is still sensitive: no short identifier ever holds one.
      {"https://example.test/path", true},
      {"release.1+2", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(contains_sensitive_text(c.text), c.sensitive) << c.text;
}

TEST(ContainsSensitiveText, EveryCanaryAndNothingNearIt) {
  const auto canaries = telemetry_canaries();
  // The count catches a dropped canary, which the loop below would not notice, and the assertion
  // stops the test before canaries[0] could be read from an empty list.
  ASSERT_EQ(canaries.size(), 9u);
  EXPECT_EQ(canaries[0].size(), 22u);
  for (const auto& canary : canaries) {
    // The words around the canary show that it is searched for inside a longer text, not compared
    // with the whole.
    EXPECT_TRUE(contains_sensitive_text("prefix " + canary + " suffix")) << canary;
  }
  // One letter short of a name the table above finds sensitive: a canary counts only when it is
  // complete.
  EXPECT_FALSE(contains_sensitive_text("Olwen Marrowb"));
  EXPECT_FALSE(contains_sensitive_text("workstation-042"));
}

TEST(SafeTexts, TokensAndPropertyValues) {
  const std::string release = std::string(kReleasePrefix) + std::string(kBuild);
  struct Case {
    std::string text;
    bool token80;
    bool property;
  };
  // Lengths sit on both sides of each limit: 80 and 81 letters for the token, 120 and 121 for the
  // property value. Slash and colon are allowed in a property but not in a token, yet x:c:/y fails
  // as both because c:/ reads as a drive path.
  const Case cases[] = {
      {release, true, true},
      {"tallowbee-desktop +" + std::string(kBuild), false, false},
      {"", false, false},
      {std::string(80, 'a'), true, true},
      {std::string(81, 'a'), false, true},
      {std::string(120, 'a'), false, true},
      {std::string(121, 'a'), false, false},
      {"scan_start_failed", true, true},
      {"update.check", true, true},
      {"native.panic_hook", true, true},
      {"a/b:c", false, true},
      {"x:c:/y", false, false},
      {R"(a\b)", false, false},
      {"caf\xC3\xA9", false, false},
      {"/home/u", false, false},
      {"a@b.c", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_token(c.text, 80), c.token80) << c.text;
    EXPECT_EQ(is_safe_property_value(c.text), c.property) << c.text;
  }
}

TEST(SafeTexts, RuntimeContextChecksOnlyReleaseAndBuild) {
  auto context = runtime_context(kBuild, false);
  EXPECT_TRUE(is_safe_runtime_context(context));
  // A backslash makes a property value unsafe in the table above, so a pass here shows that this
  // field reaches no such check.
  context.tallowbee_product = "not checked at all / \\";
  EXPECT_TRUE(is_safe_runtime_context(context));
  context.tallowbee_build = std::string(kBuild) + "0";
  EXPECT_FALSE(is_safe_runtime_context(context));
  context = runtime_context("", false);
  EXPECT_FALSE(is_safe_runtime_context(context));
}

TEST(SanitizePropertyValue, KeepsOrClears) {
  const double inf = std::numeric_limits<double>::infinity();
  // The sign matters for doubles only: the integer -5 is kept, while -1.0 is cleared below.
  const DiagnosticValue kept[] = {
      DiagnosticValue{-0.0}, DiagnosticValue{0.0}, DiagnosticValue{1e300},
      DiagnosticValue{std::int64_t{-5}}, DiagnosticValue{true},
      DiagnosticValue{std::string("scan_run")}, DiagnosticValue{Absent{}},
  };
  // Doubles compare -0.0 and 0.0 as equal, so the first row shows that negative zero is not
  // cleared, not that its sign survives.
  for (const auto& v : kept) EXPECT_EQ(sanitize_property_value(v), v) << v.index();
  const DiagnosticValue cleared[] = {
      DiagnosticValue{-1.0}, DiagnosticValue{inf}, DiagnosticValue{-inf},
      DiagnosticValue{std::nan("")}, DiagnosticValue{std::string(R"(C:\Windows)")},
      DiagnosticValue{std::string()},
  };
  for (const auto& v : cleared) {
    EXPECT_TRUE(std::holds_alternative<Absent>(sanitize_property_value(v))) << v.index();
  }
}

}  // namespace
}  // namespace tallowbee::product_telemetry
