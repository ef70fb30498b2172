#include "tallowbee/scanner/verbatim_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowbee::scanner {
namespace {

TEST(SimplifyVerbatimPath, EdgeCases) {
  // "\\?\C:\" is 7 units; 253 more make 260, one more 261.
  const std::string at_limit = R"(\\?\C:\)" + std::string(253, 'b');
  const std::string over_limit = at_limit + "b";
  struct Case { std::string path; bool simplifies; };
  // Device names count whatever their case, extension or blank before the dot, so "Com1 .gz" is
  // refused while com0 and console pass as ordinary names. The tab row is no raw string, so its \t
  // is a real control character.
  const Case cases[] = {
      {R"(\\?\C:\Users\user1\Documents)", true},
      {R"(\\?\C:\)", true},
      {R"(\\?\z:\x)", true},
      {R"(C:\Users)", false},
      {R"(\\?\UNC\server\share)", false},
      {R"(\\?\Volume{12345678-1234-1234-1234-123456789abc}\x)", false},
      {R"(\\?\C:)", false},
      {R"(\\?\C:\a\.\b)", false},
      {R"(\\?\C:\a\..\b)", false},
      {R"(\\?\C:\a\\b)", false},
      {R"(\\?\C:\a\)", false},
      {R"(\\?\C:\con.txt)", false},
      {R"(\\?\C:\x\NUL)", false},
      {R"(\\?\C:\x\lpt9.log)", false},
      {R"(\\?\C:\x\Com1 .gz)", false},
      {R"(\\?\C:\x\com0)", true},
      {R"(\\?\C:\x\console)", true},
      {R"(\\?\C:\dot.)", false},
      {R"(\\?\C:\space )", false},
      {R"(\\?\C:\a|b)", false},
      {"\\\\?\\C:\\tab\there", false},
      {at_limit, true},
      {over_limit, false},
  };
  for (const auto& c : cases) EXPECT_EQ(simplify_verbatim_path(c.path), c.simplifies) << c.path;
}

TEST(DisplayForm, DropsThePrefixOnlyForValidText) {
  EXPECT_EQ(display_form(R"(\\?\C:\Users)"), R"(C:\Users)");
  EXPECT_EQ(display_form(R"(\\?\UNC\s\x)"), R"(\\?\UNC\s\x)");
  // ED B2 80 would be U+DC80, half a surrogate pair, which valid UTF-8 cannot hold, so the prefix
  // has to stay.
  const std::string lone_surrogate = "\\\\?\\C:\\a\xED\xB2\x80";
  EXPECT_EQ(display_form(lone_surrogate), lone_surrogate);
}

TEST(SimplifyVerbatimPath, CountsUtf16Units) {
  std::string four_byte;  // U+1F600, two UTF-16 units each
  for (int i = 0; i < 126; ++i) four_byte += "\xF0\x9F\x98\x80";
  // 7 + 252 = 259 units, fits; one more pair makes 261.
  EXPECT_TRUE(simplify_verbatim_path(R"(\\?\C:\)" + four_byte.substr(0, 4 * 126)));
  // The added "x\" takes the place of that pair: 9 + 252 = 261 units.
  EXPECT_FALSE(simplify_verbatim_path(R"(\\?\C:\x\)" + four_byte));
}

}  // namespace
}  // namespace tallowbee::scanner
