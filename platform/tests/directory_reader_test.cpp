/*
 * Builds real folders in a scratch directory, lists them through DirectoryReader and compares the
 * records with the attributes, link targets and names that Windows would report. Folders are
 * opened by Windows path, as listed by a parent, or again from a descriptor, and list_all then
 * drains the reader batch by batch. A reader keeps its position, so a second listing needs a
 * rewind or a reopened reader. The mount tests read the host's own root and /proc instead of a
 * scratch folder, and so need /proc to be mounted.
 */
#include "tallowbee/platform/directory_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace tallowbee::platform {
namespace {

using testing::ScratchFolder;

// Reads until read_batch answers false, which has to come with an empty record list; a batch
// answered with true must hold at least one record. The same vector is passed to each call, so
// records are copied into the map before the next read. A name that comes twice fails the test,
// since the map alone would hide it. Only batches that carried records are counted, and a read
// error is reported and ends the loop.
std::map<std::string, DirectoryRecord> list_all(DirectoryReader& reader, int* batches = nullptr) {
  std::map<std::string, DirectoryRecord> out;
  std::vector<DirectoryRecord> records;
  while (true) {
    auto more = reader.read_batch(records);
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) break;
    EXPECT_FALSE(records.empty());
    if (batches) ++*batches;
    for (auto& r : records)
      EXPECT_TRUE(out.emplace(r.name, r).second) << "listed twice: " << r.name;
  }
  EXPECT_TRUE(records.empty());
  return out;
}

TEST(DirectoryReader, ListsEntriesInTheWindowsShape) {
  ScratchFolder dir;
  dir.make_folder("empty");
  dir.make_file("file.txt", "12345");
  // A second name for the same inode: both entries must show one file id, and the link count
  // becomes 2.
  ASSERT_EQ(::link(dir.host("file.txt").c_str(), dir.host("hard.txt").c_str()), 0);
  dir.make_link("empty", "dirlink");
  // This target does not exist, so nothing says whether it would be a folder. That is why the
  // entry is expected without the directory attribute that dirlink has.
  dir.make_link("/nowhere/at/all", "dangling");
  // A backslash is an ordinary character in a host name, so this is one file called a\..\b and not
  // a path. Listed unchanged, it would read as a walk to another folder in Windows form.
  dir.make_file("a\\..\\b");
  dir.make_file("bad\xFF");
  int fd = ::open(dir.host("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  // Sets a length of 8 MiB without writing a byte, which leaves a hole and makes the file sparse.
  ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
  ::close(fd);

  auto reader = DirectoryReader::open(dir.windows());
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  const auto entries = list_all(*reader);
  // Two folders and files made by name would miss the rest: empty, file.txt, hard.txt, dirlink,
  // dangling, the backslash name, the bad byte name and sparse make eight.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_FALSE(entries.contains(".") || entries.contains(".."));

  const auto& file = entries.at("file.txt").status;
  EXPECT_EQ(file.attributes, 0u);
  EXPECT_EQ(file.logical_bytes, 5u);
  EXPECT_EQ(file.link_count, 2u);
  EXPECT_EQ(file.file_id, entries.at("hard.txt").status.file_id);

  const auto& folder = entries.at("empty").status;
  EXPECT_EQ(folder.attributes, file_attribute::kDirectory);
  EXPECT_FALSE(folder.mount_root);

  const auto& link = entries.at("dirlink");
  EXPECT_EQ(link.status.attributes, file_attribute::kDirectory | file_attribute::kReparsePoint);
  EXPECT_EQ(link.status.reparse_tag, reparse_tag::kSymlink);
  EXPECT_EQ(link.link_target, "empty");
  const auto& dangling = entries.at("dangling");
  EXPECT_EQ(dangling.status.attributes, file_attribute::kReparsePoint);
  // An absolute host target comes back as a path on drive C, while the relative target above stays
  // as it was written.
  EXPECT_EQ(dangling.link_target, R"(C:\nowhere\at\all)");

  EXPECT_EQ(entries.at("sparse").status.attributes, file_attribute::kSparseFile);
  // Each backslash is listed as U+F05C, which is 0xF000 plus the character's own code 0x5C. The
  // literal is split before the b because b is a hex digit and would be taken into the escape.
  EXPECT_TRUE(
      entries.contains("a\xEF\x81\x9C..\xEF\x81\x9C"
                       "b"));
  EXPECT_TRUE(entries.contains("bad\xED\xB3\xBF"));  // U+DCFF

  EXPECT_EQ(reader->file_id(), testing::file_id_on_disk(dir.host()));
  EXPECT_EQ(reader->volume_serial(), *volume_serial_of(reader->fd()));
}

// A folder opened as listed keeps the listing's volume when its entries bear it out, and
// reads its own when they lie on another mount (a folder replaced by a mount meanwhile).
TEST(DirectoryReader, AListedFolderHasItsVolumeBorneOutByItsEntries) {
  ScratchFolder dir;
  dir.make_folder("inner");
  dir.make_file("inner/file.txt");
  dir.make_folder("inner/sub");
  auto parent = DirectoryReader::open(dir.windows());
  ASSERT_TRUE(parent.has_value());
  const ListedVolume right{parent->volume_serial(), parent->mount_id()};
  ASSERT_NE(right.mount_id, 0u);
  struct Case {
    const char* what;
    ListedVolume listed;
  };
  // The second case differs from the truth in both serial and mount id. As inner really lies on
  // its parent's mount, both cases must end with the same values.
  const Case cases[] = {
      {"the parent's volume", right},
      {"another mount's volume", {right.volume_serial ^ 1, right.mount_id + 1}},
  };
  for (const auto& c : cases) {
    auto reader = DirectoryReader::open_listed(dir.windows("inner"), c.listed);
    ASSERT_TRUE(reader.has_value()) << c.what;
    // The listing comes before the volume checks below, because it is the entries that confirm or
    // refute the volume handed in.
    const auto entries = list_all(*reader);
    EXPECT_EQ(entries.size(), 2u) << c.what;
    EXPECT_FALSE(entries.at("sub").status.mount_root) << c.what;
    EXPECT_EQ(reader->volume_serial(), right.volume_serial) << c.what;
    EXPECT_EQ(reader->mount_id(), right.mount_id) << c.what;
  }
}

TEST(DirectoryReader, LargeDirectoriesComeInSeveralBuffersAndRewind) {
  ScratchFolder dir;
  const std::string stem(100, 'n');
  // Names of 101 to 104 characters add up to over 200 KB, so that the listing needs more than one
  // batch.
  for (int i = 0; i < 2000; ++i) dir.make_file(stem + std::to_string(i), "");
  auto reader = DirectoryReader::open(dir.windows());
  ASSERT_TRUE(reader.has_value());
  int batches = 0;
  EXPECT_EQ(list_all(*reader, &batches).size(), 2000u);
  EXPECT_GT(batches, 1);
  // The first listing ran to its end, so without the rewind the second would find nothing.
  ASSERT_TRUE(reader->rewind().has_value());
  EXPECT_EQ(list_all(*reader).size(), 2000u);
}

TEST(DirectoryReader, AReopenedDirectoryIsTheOpenedOneWhateverNowHasItsPath) {
  ScratchFolder dir;
  dir.make_folder("real");
  dir.make_file("real/kept");
  dir.make_folder("other");
  dir.make_file("other/elsewhere");
  auto first = DirectoryReader::open(dir.windows("real"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(list_all(*first).size(), 1u);  // read to its end: the reopened one starts again
  // The open descriptor stays with the folder through the rename. The old path then becomes a link
  // to another folder, so reopening by path could not yield "kept".
  ASSERT_EQ(::rename(dir.host("real").c_str(), dir.host("moved").c_str()), 0);
  dir.make_link("other", "real");

  EXPECT_EQ(final_path_of(first->fd()), dir.windows("moved"));
  auto again = DirectoryReader::reopen(first->fd());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->file_id(), first->file_id());
  const auto listed = list_all(*again);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.begin()->first, "kept");

  // rmdir takes only an empty folder, so the file goes first. The descriptor still holds the
  // removed folder open, but there is no name left to report.
  ASSERT_EQ(::unlink(dir.host("moved/kept").c_str()), 0);
  ASSERT_EQ(::rmdir(dir.host("moved").c_str()), 0);
  EXPECT_FALSE(final_path_of(first->fd()).has_value());  // a removed folder has no path
}

TEST(DirectoryReader, MountRootsAreVolumeMountPoints) {
  auto reader = DirectoryReader::open(R"(C:\)");
  ASSERT_TRUE(reader.has_value());
  const auto entries = list_all(*reader);
  ASSERT_TRUE(entries.contains("proc"));
  const auto& proc = entries.at("proc").status;
  EXPECT_TRUE(proc.mount_root);
  EXPECT_EQ(proc.reparse_tag, reparse_tag::kMountPoint);
  EXPECT_EQ(proc.attributes, file_attribute::kDirectory | file_attribute::kReparsePoint);
  EXPECT_TRUE(reader->file_system_name().has_value());

  auto in_proc = DirectoryReader::open(R"(C:\proc)");
  ASSERT_TRUE(in_proc.has_value());
  EXPECT_EQ(in_proc->file_system_name(), "proc");
  // /proc is a file system of its own, so its serial must differ from that of the root it is
  // mounted below.
  EXPECT_NE(in_proc->volume_serial(), reader->volume_serial());
}

TEST(DirectoryReader, OpenFailuresInTheWindowsForm) {
  ScratchFolder dir;
  dir.make_folder("real");
  dir.make_link("real", "link");
  EXPECT_EQ(DirectoryReader::open(dir.windows("gone")).error().message(),
            "The system cannot find the file specified. (0x80070002)");
  // The link leads to an existing folder, so this error comes from refusing the link and not from
  // a missing target.
  EXPECT_EQ(DirectoryReader::open(dir.windows("link")).error().code(), win32::kCantResolveFilename);
  EXPECT_EQ(DirectoryReader::open(R"(D:\)").error().code(), win32::kBadPathname);
}

TEST(WindowsFileSystemName, NamesAsWindowsGivesThem) {
  // Host names with a Windows counterpart are translated, and both NTFS drivers give the same
  // name. Others, such as ext4, pass through unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ntfs3", "NTFS"}, {"ntfs", "NTFS"}, {"vfat", "FAT32"}, {"exfat", "exFAT"}, {"ext4", "ext4"}};
  for (const auto& [host, windows] : cases) EXPECT_EQ(windows_file_system_name(host), windows);
}

}  // namespace
}  // namespace tallowbee::platform
