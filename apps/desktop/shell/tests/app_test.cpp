/*
 * Checks that demo mode is requested by an exact --demo argument at any position or by a variable
 * holding exactly 1.
 */
#include "tallowbee/shell/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowbee::shell {
namespace {

TEST(StartupEnvironment, DemoDecision) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> variable;
    bool demo;
  };
  // The first row shows the argument winning over a variable of 0; the rows with a variable alone
  // show that a trailing space or the word true does not count.
  const Case cases[] = {
      {{"tallowbee", "--demo"}, "0", true},
      {{"tallowbee", "--x", "--demo", "--y"}, std::nullopt, true},
      {{"--demo"}, std::nullopt, true},  // the program path is an argument too
      {{"tallowbee", "--Demo"}, std::nullopt, false},
      {{"tallowbee", "--demo=1"}, std::nullopt, false},
      {{"tallowbee"}, "1", true},
      {{"tallowbee"}, "1 ", false},
      {{"tallowbee"}, "true", false},
      {{"tallowbee"}, "", false},
      {{"tallowbee"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(demo_requested_by(c.arguments, c.variable), c.demo)
        << ::testing::PrintToString(c.arguments) << " " << c.variable.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tallowbee::shell
