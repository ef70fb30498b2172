/*
 * Checks how Windows paths are opened, queried and resolved on the host file system. Opening a
 * folder refuses symbolic links in any position, while reading a status can describe the link
 * itself or follow it, and resolving a final path goes through links. The fixture gives its tests
 * a small tree with one link to a folder and one to a file, so the same items can be seen both
 * ways. Failures are compared as Win32 codes, and volume serials are read from open descriptors.
 */
#include "tallowbee/platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tallowbee/platform/file_identity.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;

class FileAccess : public ::testing::Test {
 protected:
  // Parents are made before their contents, since each call makes a single item. The link targets
  // are relative and so resolve from the scratch folder in which the links lie.
  void SetUp() override {
    dir.make_folder("real");
    dir.make_folder("real/inner");
    dir.make_file("real/file.txt", "hello");
    dir.make_link("real", "dirlink");
    dir.make_link("real/file.txt", "filelink");
  }
  ScratchFolder dir;
};

TEST_F(FileAccess, NoLinkIsFollowedInAnyComponent) {
  struct Case {
    std::string relative;
    uint32_t win32;  // 0: opens
  };
  // The link is tried both as the last name and in the middle of a path. A missing name and a file
  // used as a folder give different codes, as they do on Windows.
  const Case cases[] = {
      {"real", 0},
      {"real/inner", 0},
      {"dirlink", win32::kCantResolveFilename},
      {"dirlink/inner", win32::kCantResolveFilename},
      {"missing", win32::kFileNotFound},
      {"real/file.txt/x", win32::kPathNotFound},
      {"real/file.txt", win32::kDirectory},  // a file where a folder is asked for
  };
  for (const auto& c : cases) {
    auto fd = open_directory(dir.windows(c.relative));
    if (c.win32 == 0) {
      EXPECT_TRUE(fd.has_value()) << c.relative << ": " << fd.error().message();
    } else {
      ASSERT_FALSE(fd.has_value()) << c.relative;
      EXPECT_EQ(fd.error().code(), c.win32) << c.relative << ": " << fd.error().message();
    }
  }
  // A drive letter without a backslash is relative to that drive's current folder, so it names no
  // fixed place and is refused.
  EXPECT_EQ(open_directory("C:foo").error().code(), win32::kBadPathname);
}

TEST_F(FileAccess, LongPathsAreWalkedOneNameAtATime) {
  // Deeper than PATH_MAX: openat2 refuses it, the walk does not. mkdir cannot take
  // such a path either, so the folders are made one below the other.
  const std::string name(200, 'd');
  std::string relative = "real";
  int parent = ::open(dir.host(relative).c_str(), O_DIRECTORY | O_RDONLY);
  // Each pass adds 201 characters, a slash and a 200 character name, until the host path is well
  // past the 4096 of PATH_MAX. A single name stays below the limit of 255 bytes.
  while (dir.host(relative).size() < 5000) {
    ASSERT_EQ(::mkdirat(parent, name.c_str(), 0755), 0) << errno;
    // The child is opened while its parent is still open, because openat needs that descriptor;
    // afterwards only the deepest folder is held.
    const int child = ::openat(parent, name.c_str(), O_DIRECTORY | O_RDONLY);
    ::close(parent);
    parent = child;
    relative += "/" + name;
  }
  // From the deepest folder this leads two levels up, where a folder with the same long name
  // exists. The path through it below would therefore resolve if links were followed, so its
  // failure shows the refusal.
  ASSERT_EQ(::symlinkat("../..", parent, "up"), 0);
  ::close(parent);
  ASSERT_TRUE(open_directory(dir.windows(relative)).has_value());
  // A link deep inside is refused by the walk as well.
  auto through = open_directory(dir.windows(relative + "/up/" + name));
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error().code(), win32::kCantResolveFilename);
}

TEST_F(FileAccess, StatusInTheWindowsShape) {
  auto link = read_file_status(dir.windows("dirlink"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->reparse_tag, reparse_tag::kSymlink);
  // A link carries the directory attribute when it leads to a folder; the link to a file below has
  // the reparse attribute alone.
  EXPECT_EQ(link->attributes, file_attribute::kReparsePoint | file_attribute::kDirectory);

  auto file_link = read_file_status(dir.windows("filelink"));
  ASSERT_TRUE(file_link.has_value());
  EXPECT_EQ(file_link->attributes, file_attribute::kReparsePoint);

  // Following the link describes the folder behind it, so no trace of the reparse point may
  // remain.
  auto followed = read_file_status(dir.windows("dirlink"), LinkMode::Follow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->attributes, file_attribute::kDirectory);
  EXPECT_EQ(followed->reparse_tag, 0u);

  ASSERT_EQ(::link(dir.host("real/file.txt").c_str(), dir.host("hard.txt").c_str()), 0);
  auto file = read_file_status(dir.windows("real/file.txt"));
  ASSERT_TRUE(file.has_value());
  struct stat st;
  ASSERT_EQ(::stat(dir.host("real/file.txt").c_str(), &st), 0);
  EXPECT_EQ(file->file_id, testing::file_id_on_disk(dir.host("real/file.txt")));
  EXPECT_EQ(file->link_count, 2u);
  EXPECT_EQ(file->logical_bytes, 5u);
  // Only whole seconds are compared, as st_mtime holds no fraction.
  EXPECT_EQ(file_time_to_epoch_seconds(file->last_write_time), static_cast<uint64_t>(st.st_mtime));
  EXPECT_FALSE(file->mount_root);

  // A hole makes a file sparse: fewer bytes allocated than its length.
  int fd = ::open(dir.host("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
  ::close(fd);
  auto sparse = read_file_status(dir.windows("sparse"));
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->attributes, file_attribute::kSparseFile);
}

TEST(FileStatusOfMounts, AMountRootIsAVolumeMountPoint) {
  auto proc = read_file_status(R"(C:\proc)");
  ASSERT_TRUE(proc.has_value()) << proc.error().message();
  EXPECT_TRUE(proc->mount_root);
  EXPECT_EQ(proc->reparse_tag, reparse_tag::kMountPoint);
  EXPECT_EQ(proc->attributes, file_attribute::kDirectory | file_attribute::kReparsePoint);

  auto root = open_directory(R"(C:\)");
  auto proc_dir = open_directory(R"(C:\proc)");
  // Both results are dereferenced next, so the test stops here if either folder failed to open.
  ASSERT_TRUE(root && proc_dir);
  EXPECT_NE(*volume_serial_of(root->get()), *volume_serial_of(proc_dir->get()));
}

TEST(FileTime, EpochSecondsFromTicks) {
  // A tick is 100 ns, so 10,000,000 of them make one second. Times before 1970 give 0; the result
  // is unsigned, and a negative difference would otherwise turn into a huge number.
  EXPECT_EQ(file_time_to_epoch_seconds(kUnixEpochAsFileTime - 1), 0u);
  EXPECT_EQ(file_time_to_epoch_seconds(kUnixEpochAsFileTime), 0u);
  EXPECT_EQ(file_time_to_epoch_seconds(kUnixEpochAsFileTime + 10'000'000), 1u);
  EXPECT_EQ(file_time_to_epoch_seconds(-5), 0u);
}

TEST_F(FileAccess, SerialIsOneValuePerFileSystem) {
  auto folder = open_directory(dir.windows("real"));
  ASSERT_TRUE(folder.has_value());
  int file = ::open(dir.host("real/file.txt").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  // A folder and a file inside it are opened separately but share a file system, so the serial
  // cannot depend on the item it is read from.
  EXPECT_EQ(*volume_serial_of(folder->get()), *volume_serial_of(file));
  ::close(file);
}

TEST_F(FileAccess, LinksAndFinalPaths) {
  // The target is returned as the link stores it, relative here, and is not resolved to a full
  // path.
  EXPECT_EQ(*read_link_target(dir.windows("dirlink")), "real");
  EXPECT_EQ(read_link_target(dir.windows("real")).error().code(), win32::kNotAReparsePoint);
  // Unlike open_directory, this accepts a link in the middle of the path and returns the path
  // without it.
  EXPECT_EQ(*resolve_final_path(dir.windows("dirlink/inner")), dir.windows("real/inner"));
  EXPECT_EQ(resolve_final_path(dir.windows("gone")).error().code(), win32::kFileNotFound);

  auto parent = open_parent(dir.windows("filelink"));
  ASSERT_TRUE(parent.has_value());
  // The last name is handed back as it is, still naming the link and not the file behind it.
  EXPECT_EQ(parent->host_name, "filelink");
  // A drive root has no parent and no last name to split off.
  EXPECT_EQ(open_parent(R"(C:\)").error().code(), win32::kInvalidParameter);
}

}  // namespace
}  // namespace tallowbee::platform
