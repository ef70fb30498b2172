/*
 * Checks how the data directories are derived from environment variables and how a file name is
 * joined to a directory, with results expected in Windows form. The directory tests walk a table,
 * and each row sets or unsets the variables it is about before the call, so rows do not depend on
 * one another.
 */
#include "tallowbee/persistence/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tallowbee::persistence {
namespace {

// No value unsets the variable, which differs from setting it to empty text. The change is to the
// whole process and stays after the test.
void set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

struct DataDirCase {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

// An absolute XDG_DATA_HOME wins; a missing or relative one falls back to .local/share under HOME,
// where a trailing slash adds no second separator.
const DataDirCase kApplicationDirs[] = {
    {"/var/data/u", "/home/u", R"(C:\var\data\u\com.norvale.tallowbee)"},
    {std::nullopt, "/home/u", R"(C:\home\u\.local\share\com.norvale.tallowbee)"},
    {"relative/ignored", "/home/u/", R"(C:\home\u\.local\share\com.norvale.tallowbee)"},
    {std::nullopt, "/", R"(C:\.local\share\com.norvale.tallowbee)"},
};

TEST(DataDirectory, PerUserDataFolderInWindowsForm) {
  for (const auto& c : kApplicationDirs) {
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);
    EXPECT_EQ(application_data_directory("com.norvale.tallowbee"), c.expected)
        << c.xdg_data_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

struct AcceptanceCase {
  std::optional<std::string> value;
  std::optional<std::string> expected;
};

const AcceptanceCase kAcceptanceDirs[] = {
    {std::nullopt, std::nullopt},
    {"/tmp/acceptance", R"(C:\tmp\acceptance)"},
    {R"(C:\tmp\acceptance)", R"(C:\tmp\acceptance)"},
    {"", ""},  // set but empty: refused later by open_store, never the working directory
    {"relative", "relative"},
};

TEST(DataDirectory, AcceptanceDirectoryAsHostOrWindowsPath) {
  for (const auto& c : kAcceptanceDirs) {
    set("TALLOWBEE_ACCEPTANCE_DATA_DIR", c.value);
    EXPECT_EQ(acceptance_data_directory(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(StateFilePaths, JoinKeepsOneBackslash) {
  EXPECT_EQ(state_file_path(R"(C:\d)", "scans.json"), R"(C:\d\scans.json)");
  EXPECT_EQ(state_file_path(R"(C:\d\)", "scans.json"), R"(C:\d\scans.json)");
}

}  // namespace
}  // namespace tallowbee::persistence
