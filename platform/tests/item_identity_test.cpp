#include "tallowbee/platform/item_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/file_identity.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;

uint64_t inode_of(const std::string& host_path) {
  struct stat st;
  EXPECT_EQ(::lstat(host_path.c_str(), &st), 0) << host_path;
  return st.st_ino;
}

TEST(ItemIdentity, ReadsTheItemItselfNeverALinkTarget) {
  ScratchFolder dir;
  dir.make_folder("folder");
  dir.make_file("folder/a.bin", std::string(5000, 'a'));
  dir.make_link("folder", "to-folder");
  dir.make_link("folder/a.bin", "to-file");
  ASSERT_EQ(::link(dir.host("folder/a.bin").c_str(), dir.host("second-name").c_str()), 0);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'123, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.host("folder/a.bin").c_str(), times, 0), 0);

  struct Case {
    std::string relative;
    bool is_directory;
    uint32_t link_count;
  };
  const Case cases[] = {
      {"folder", true, 2},
      {"folder/a.bin", false, 2},
      {"second-name", false, 2},
      {"to-folder", false, 1},  // the link, not the folder it leads to
      {"to-file", false, 1},
  };
  UniqueFd root(::open(dir.host().c_str(), O_RDONLY | O_DIRECTORY));
  const uint32_t serial = *volume_serial_of(root.get());
  for (const auto& c : cases) {
    auto identity = read_host_item_identity(dir.windows(c.relative));
    ASSERT_TRUE(identity) << c.relative << ": " << identity.error().error.message();
    EXPECT_EQ(identity->is_directory, c.is_directory) << c.relative;
    EXPECT_EQ(identity->link_count, c.link_count) << c.relative;
    EXPECT_EQ(identity->volume_serial, serial) << c.relative;
    EXPECT_EQ(identity->file_id, file_id_from_inode(inode_of(dir.host(c.relative)))) << c.relative;
  }
  const auto link = read_host_item_identity(dir.windows("to-file"));
  EXPECT_EQ(link->logical_bytes + link->allocated_bytes, 0u);  // a link holds no data
  auto file = read_host_item_identity(dir.windows("second-name"));
  EXPECT_EQ(file->logical_bytes, 5000u);
  EXPECT_GE(file->allocated_bytes, 4096u);
  EXPECT_EQ(file->last_write_time, (1'700'000'123LL + 11'644'473'600LL) * 10'000'000LL);
}

TEST(ItemIdentity, AFolderNeedsOnlyToStartListingWithinTheLimit) {
  ScratchFolder dir;
  dir.make_folder("empty");
  dir.make_folder("full");
  for (int i = 0; i < 50; ++i) dir.make_file("full/f" + std::to_string(i));
  EXPECT_TRUE(read_host_item_identity(dir.windows("empty")));
  EXPECT_TRUE(read_host_item_identity(dir.windows("full")));
  // With no time at all the first step already ends the listing, and the read still succeeds.
  EXPECT_TRUE(read_host_item_identity(dir.windows("full"), std::chrono::nanoseconds(0)));
}

TEST(ItemIdentity, AnItemThatIsGoneIsNotFound) {
  ScratchFolder dir;
  dir.make_file("file");
  for (const char* relative : {"missing", "missing/below", "file/below"}) {
    auto identity = read_host_item_identity(dir.windows(relative));
    ASSERT_FALSE(identity) << relative;
    EXPECT_TRUE(identity.error().error.not_found()) << relative << ": " << identity.error().error.message();
    EXPECT_FALSE(identity.error().while_listing);
  }
  // A link on the way is no way to the item.
  dir.make_folder("real");
  dir.make_file("real/x");
  dir.make_link("real", "via");
  auto through = read_host_item_identity(dir.windows("via/x"));
  ASSERT_FALSE(through);
  EXPECT_FALSE(through.error().error.not_found());
}

TEST(ItemIdentity, AnUnlistableFolderFailsWhileListing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  ScratchFolder dir;
  dir.make_folder("locked");
  ASSERT_EQ(::chmod(dir.host("locked").c_str(), 0), 0);
  auto identity = read_host_item_identity(dir.windows("locked"));
  ::chmod(dir.host("locked").c_str(), 0755);
  ASSERT_FALSE(identity);
  EXPECT_TRUE(identity.error().while_listing);
  EXPECT_EQ(identity.error().error.code(), win32::kAccessDenied);
}

TEST(VolumeRoot, IsTheDeepestMountAboveThePath) {
  EXPECT_EQ(volume_root_of("C:\\"), "C:\\");
  EXPECT_EQ(volume_root_of("C:\\no\\such\\path\\anywhere"), "C:\\");
  EXPECT_EQ(volume_root_of("C:\\proc\\self\\status"), "C:\\proc\\");
  EXPECT_EQ(volume_root_of("C:relative"), std::nullopt);
  EXPECT_EQ(drive_kind_of_root("C:\\no\\such\\mount\\"), HostDriveKind::Unknown);
}

}  // namespace
}  // namespace tallowbee::platform
