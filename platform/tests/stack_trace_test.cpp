/*
 * Checks that captured stack addresses can be matched to the list of loaded modules, whose names
 * carry no folders.
 */
#include "tallowbee/platform/stack_trace.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowbee::platform {
namespace {

TEST(StackTrace, AddressesFallInLoadedModulesNamedWithoutFolders) {
  const auto addresses = current_stack_addresses(0, 16);
  ASSERT_FALSE(addresses.empty());
  const auto modules = loaded_modules();
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules.front().file_name, "platform_tests");
  EXPECT_FALSE(modules.front().build_id.empty());
  for (const auto& module : modules) {
    EXPECT_EQ(module.file_name.find('/'), std::string::npos) << module.file_name;
  }
  // The caller's own frame lies in the test program.
  const auto& program = modules.front();
  // A module covers the half-open range from base to base + size, so an address equal to the end
  // belongs to something else.
  EXPECT_TRUE(addresses.front() >= program.base && addresses.front() < program.base + program.size);
  EXPECT_LE(current_stack_addresses(0, 2).size(), 2u);
}

}  // namespace
}  // namespace tallowbee::platform
