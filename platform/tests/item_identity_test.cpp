/*
 * Reads the identity of files, folders and links by Windows path and compares it with what the
 * host reports for the same item. The identity joins volume serial, file id, sizes, link count and
 * write time, and together these tell whether a path still holds the item seen before. For folders
 * the read also starts a listing, and an error records whether it arose there or earlier. The last
 * test covers finding the volume root above a path.
 */
#include "tallowbee/platform/item_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/file_identity.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;

TEST(ItemIdentity, ReadsTheItemItselfNeverALinkTarget) {
  ScratchFolder dir;
  dir.make_folder("folder");
  dir.make_file("folder/a.bin", std::string(5000, 'a'));
  dir.make_link("folder", "to-folder");
  dir.make_link("folder/a.bin", "to-file");
  ASSERT_EQ(::link(dir.host("folder/a.bin").c_str(), dir.host("second-name").c_str()), 0);
  // The access time is left alone and the write time is fixed, so that the exact tick value can be
  // checked below.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'123, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.host("folder/a.bin").c_str(), times, 0), 0);

  struct Case {
    std::string relative;
    bool is_directory;
    uint32_t link_count;
  };
  // A folder without subfolders has two links, its name in the parent and its own "." entry. The
  // file has two because of the hard link made above.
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
    // The expected id is read without following links, so a link must match its own inode and not
    // its target's.
    EXPECT_EQ(identity->file_id, testing::file_id_on_disk(dir.host(c.relative))) << c.relative;
  }
  const auto link = read_host_item_identity(dir.windows("to-file"));
  EXPECT_EQ(link->logical_bytes + link->allocated_bytes, 0u);  // a link holds no data
  auto file = read_host_item_identity(dir.windows("second-name"));
  EXPECT_EQ(file->logical_bytes, 5000u);
  EXPECT_GE(file->allocated_bytes, 4096u);
  // Adding the seconds between 1601 and 1970 gives 13,344,473,723 seconds, which is
  // 133,444,737,230,000,000 ticks of 100 ns.
  EXPECT_EQ(file->last_write_time, (1'700'000'123LL + 11'644'473'600LL) * 10'000'000LL);
}

// A file deleted and written again in its place with the same bytes and times, in the inode it
// left free, is another file: the reuse stamp tells the two apart.
TEST(ItemIdentity, AFileMadeAgainInItsFreedInodeIsAnotherFile) {
  ScratchFolder dir;
  dir.make_file("file", "same bytes");
  auto before = read_host_item_identity(dir.windows("file"));
  ASSERT_TRUE(before);
  // Without a birth time the stamp half of the id is zero, and a file made again in the same inode
  // would look the same.
  if (!testing::has_reuse_stamp(before->file_id))
    GTEST_SKIP() << "no birth times on this file system";
  if (!testing::remake_in_freed_inode(dir.host("file")))
    GTEST_SKIP() << "the freed inode went elsewhere";
  auto after = read_host_item_identity(dir.windows("file"));
  ASSERT_TRUE(after);
  // The first eight bytes hold the inode and the last eight the stamp, so the halves are compared
  // separately.
  EXPECT_TRUE(
      std::equal(after->file_id.begin(), after->file_id.begin() + 8, before->file_id.begin()))
      << "the same inode";
  EXPECT_EQ(after->logical_bytes, before->logical_bytes);
  EXPECT_EQ(after->last_write_time, before->last_write_time);
  // With inode, size and write time all equal, the stamp is the only part that can differ here.
  EXPECT_NE(after->file_id, before->file_id);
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
  // The item is missing, its parent is missing, or its parent is a file. All three count as not
  // found, and they fail before any listing starts.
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
  // The file behind the link exists, so the error must not read as not found; a caller could
  // otherwise take the item for deleted.
  auto through = read_host_item_identity(dir.windows("via/x"));
  ASSERT_FALSE(through);
  EXPECT_FALSE(through.error().error.not_found());
}

TEST(ItemIdentity, AnUnlistableFolderFailsWhileListing) {
  // Root passes over permission bits, so the locked folder would be listed and nothing would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  ScratchFolder dir;
  dir.make_folder("locked");
  ASSERT_EQ(::chmod(dir.host("locked").c_str(), 0), 0);
  // The mode is put back before the assertions, because a failing ASSERT leaves the test at once
  // and the scratch folder must still be removable.
  auto identity = read_host_item_identity(dir.windows("locked"));
  ::chmod(dir.host("locked").c_str(), 0755);
  ASSERT_FALSE(identity);
  EXPECT_TRUE(identity.error().while_listing);
  EXPECT_EQ(identity.error().error.code(), win32::kAccessDenied);
}

TEST(VolumeRoot, IsTheDeepestMountAboveThePath) {
  EXPECT_EQ(volume_root_of("C:\\"), "C:\\");
  // The path need not exist: the nearest mount above it decides. Roots end in a backslash, also
  // below a mount such as C:\proc\.
  EXPECT_EQ(volume_root_of("C:\\no\\such\\path\\anywhere"), "C:\\");
  EXPECT_EQ(volume_root_of("C:\\proc\\self\\status"), "C:\\proc\\");
  EXPECT_EQ(volume_root_of("C:relative"), std::nullopt);
  EXPECT_EQ(drive_kind_of_root("C:\\no\\such\\mount\\"), HostDriveKind::Unknown);
}

}  // namespace
}  // namespace tallowbee::platform
