/*
 * Checks reading and writing of private files against real files, links, pipes and devices in a
 * scratch folder. Reads must be bounded and limited to regular files, with a missing file reported
 * as an empty success instead of an error. Writes must leave owner-only files and replace whatever
 * stood at the name, without touching what a link there points to.
 */
#include "tallowbee/platform/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;

// A missing file and a failed read both give the marker text, so either one shows up as a
// mismatch.
std::string content_of(const std::string& host_path) {
  auto read = read_private_file(*host_path_to_windows(host_path), 1 << 20);
  return read && *read ? **read : "<unreadable>";
}

// Uses lstat, so a link is reported as a link and not as its target. The file type bits are
// included; 0 means there is nothing there.
uint32_t mode_of(const std::string& host_path) {
  struct stat st;
  return ::lstat(host_path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(PrivateFiles, ReadsOnlyABoundedRegularFile) {
  ScratchFolder dir;
  dir.make_file("five", "hello");
  dir.make_file("six", "hello!");
  dir.make_file("empty", "");
  dir.make_folder("folder");
  dir.make_link("five", "link");
  dir.make_link("/dev/zero", "zero");
  ASSERT_EQ(::mkfifo(dir.host("pipe").c_str(), 0600), 0);

  // An absent content together with code 0 stands for a missing file, which is a successful read
  // of nothing.
  struct Case {
    std::string windows_path;
    std::optional<std::string> content;  // when it reads
    uint32_t win32;                      // 0: reads
  };
  const Case cases[] = {
      {dir.windows("five"), "hello", 0},
      {dir.windows("empty"), "", 0},
      {dir.windows("missing"), std::nullopt, 0},
      {dir.windows("six"), std::nullopt, win32::kFileTooLarge},
      {dir.windows("link"), std::nullopt, win32::kCantResolveFilename},
      {dir.windows("zero"), std::nullopt, win32::kCantResolveFilename},
      {dir.windows("pipe"), std::nullopt, win32::kOpenFailed},  // never waits for a writer
      {dir.windows("folder"), std::nullopt, win32::kOpenFailed},
      {R"(C:\dev\null)", std::nullopt, win32::kOpenFailed},
  };
  for (const auto& c : cases) {
    // The limit is inclusive: five bytes are read, six are too many.
    auto read = read_private_file(c.windows_path, 5);
    if (c.win32 == 0) {
      ASSERT_TRUE(read.has_value()) << c.windows_path << ": " << read.error().message();
      EXPECT_EQ(*read, c.content) << c.windows_path;
    } else {
      ASSERT_FALSE(read.has_value()) << c.windows_path;
      EXPECT_EQ(read.error().code(), c.win32) << c.windows_path << ": " << read.error().message();
    }
  }
}

TEST(PrivateFiles, NewFilesAndFoldersAreOwnerOnlyAndNoLinkIsWrittenThrough) {
  ScratchFolder dir;
  ASSERT_TRUE(create_private_directories(dir.windows("a/b")).has_value());
  EXPECT_EQ(mode_of(dir.host("a")) & 0777, 0700u);
  EXPECT_EQ(mode_of(dir.host("a/b")) & 0777, 0700u);

  dir.make_file("victim", "untouched");
  dir.make_link(dir.host("victim"), "planted");
  dir.make_file("leftover", "old");  // 0644
  for (const char* name : {"planted", "leftover"}) {
    ASSERT_TRUE(write_new_private_file(dir.windows(name), "new").has_value()) << name;
    // Compares the type as well as the permissions, so a link left in place fails, and so does the
    // old 0644 mode.
    EXPECT_EQ(mode_of(dir.host(name)), S_IFREG | 0600u) << name;
    EXPECT_EQ(content_of(dir.host(name)), "new") << name;
  }
  EXPECT_EQ(content_of(dir.host("victim")), "untouched");
}

}  // namespace
}  // namespace tallowbee::platform
