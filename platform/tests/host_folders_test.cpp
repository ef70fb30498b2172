/*
 * Reads the host's well-known folders and checks them in Windows form, along with the list of
 * subtrees to be protected. The environment is set first, because the profile and trash folders
 * are derived from it.
 */
#include "tallowbee/platform/host_folders.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tallowbee::platform {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(HostFolders, ProfileIsHomeAndWindowsOnlyFoldersAreAbsent) {
  ::setenv("HOME", "/home/user1", 1);
  ::unsetenv("XDG_DATA_HOME");
  const HostFolders folders = read_host_folders();
  EXPECT_EQ(folders.user_profile_folder, R"(C:\home\user1)");
  EXPECT_EQ(home_folder(), folders.user_profile_folder);
  // These folders have no counterpart on the host, so they stay unset instead of holding an
  // invented path.
  EXPECT_FALSE(folders.windows_folder);
  EXPECT_FALSE(folders.program_data_folder);
  EXPECT_TRUE(folders.program_files_folders.empty());
  ASSERT_TRUE(folders.install_folder);
  EXPECT_TRUE(folders.install_folder->starts_with("C:\\"));

  const auto& trees = folders.protected_subtrees;
  for (const char* tree : {R"(C:\bin)", R"(C:\usr)", R"(C:\etc)", R"(C:\var\lib)", R"(C:\proc)",
                           R"(C:\root)", R"(C:\home\user1\.local\share\Trash)"}) {
    EXPECT_TRUE(contains(trees, tree)) << tree;
  }
  // The trash folder at the top of a volume carries the numeric id of the effective user.
  EXPECT_TRUE(contains(trees, "C:\\.Trash-" + std::to_string(geteuid())));
  EXPECT_TRUE(contains(trees, R"(C:\.Trash)"));
  // Not every system has /lib64, so it must be listed exactly when it exists.
  EXPECT_EQ(contains(trees, R"(C:\lib64)"), ::access("/lib64", F_OK) == 0);
  EXPECT_FALSE(contains(trees, R"(C:\proc\.Trash)"));
}

}  // namespace
}  // namespace tallowbee::platform
