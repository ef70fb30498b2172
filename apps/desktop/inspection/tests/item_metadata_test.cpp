/*
 * Checks how the metadata of an item is put together from what the scan found and what was read
 * from the disk. The tests are tables over plain values: paths are only strings and the disk read
 * is passed in, so no file is needed. The type label and the conversion of file times are checked
 * alone first, then their results appear again in the joined metadata. There the rows vary the
 * disk read, the restricted flag and the scan's time, while sizes and other flags stay fixed.
 */
#include "tallowbee/inspection/item_metadata.h"

#include <gtest/gtest.h>

#include "inspection_fixture.h"

namespace tallowbee::inspection {
namespace {

using commands::AccessStatus;
using commands::CloudState;
using commands::ItemType;
using testing::file_item;
using testing::item;

TEST(FileTypeLabel, FollowsTheItemTypeAndTheExtension) {
  struct Case {
    ItemType type;
    std::string path;
    std::string expected;
  };
  // Only files look at their name, and only at the part after the last dot of the last path
  // segment: "archive.tar.gz" gives GZ, and the dot in "some.folder" doesn't count. A leading dot
  // starts no extension, but a trailing one gives an empty extension, hence " file" with its
  // space. The three bytes of a lone surrogate become a single U+FFFD.
  const Case cases[] = {
      {ItemType::File, "C:\\a\\archive.tar.gz", "GZ file"},
      {ItemType::File, "C:\\a\\Makefile", "File"},
      {ItemType::File, "C:\\a\\.gitignore", "File"},
      {ItemType::File, "C:\\a\\notes.", " file"},
      {ItemType::File, "C:\\a\\photo.JPG", "JPG file"},
      {ItemType::File, "C:\\a\\report.pdf", "PDF file"},
      {ItemType::File, "C:\\some.folder\\Makefile", "File"},
      {ItemType::File, "C:\\a\\x.p\xC3\xA9", "P\xC3\xA9 file"},  // only ASCII letters change
      {ItemType::File, "C:\\a\\x.m\xED\xB2\x80", "M\xEF\xBF\xBD file"},  // a lone surrogate
      {ItemType::Folder, "C:\\a\\b.txt", "Folder"},
      {ItemType::Drive, "C:\\", "Drive"},
      {ItemType::Restricted, "C:\\a\\b.txt", "Restricted item"},
      {ItemType::SymbolicLink, "C:\\a\\l.txt", "Symbolic link"},
      {ItemType::Junction, "C:\\a\\j", "Junction"},
      {ItemType::VolumeMountPoint, "C:\\mnt", "Volume mount point"},
      {ItemType::OtherLink, "C:\\a\\o", "Link"},
      {ItemType::UnknownSpace, "C:\\Unknown Space", "Unknown Space"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_type_label(item(c.type, c.path)), c.expected) << c.path;
}

TEST(EpochSecondsOfFileTime, DropsTheRemainderAndRefusesTimesBefore1970) {
  // File times count steps of 100 ns from 1601; this is the count at the start of 1970. A second
  // has 10,000,000 steps, so 25,000,000 past it is 2.5 s and gives 2. One step before it must give
  // no value, though a division that truncates would make it 0.
  constexpr std::int64_t epoch = 116'444'736'000'000'000;
  const std::pair<std::int64_t, std::optional<std::uint64_t>> cases[] = {
      {epoch, 0},
      {epoch + 9'999'999, 0},
      {epoch + 25'000'000, 2},
      {epoch - 1, std::nullopt},
      {0, std::nullopt},
  };
  for (const auto& [ticks, seconds] : cases) EXPECT_EQ(epoch_seconds_of_file_time(ticks), seconds) << ticks;
}

TEST(ItemMetadata, JoinsTheDiskReadWithTheScan) {
  constexpr std::int64_t epoch = 116'444'736'000'000'000;
  constexpr std::int64_t second = 10'000'000;
  // The read takes creation, access and write time in that order, while the table below lists
  // created, modified, accessed. Three different times make a swap visible.
  const ItemMetadataRead read{epoch + 100 * second, epoch + 300 * second, epoch + 200 * second, 5};
  // A read that succeeded with times that can't be expressed: the item stays Readable, created and
  // accessed are empty, and modified falls back to the scan.
  const ItemMetadataRead before_1970{epoch - second, epoch - second, epoch - second, 5};
  struct Case {
    std::string name;
    std::optional<ItemMetadataRead> read;
    bool restricted;
    std::uint64_t scanned_modified;
    std::optional<std::uint64_t> created, modified, accessed;
    AccessStatus access;
  };
  // Modified takes the disk's 200 if it can, else the scan's 7, and a scan time of 0 counts as
  // unknown. Restricted decides the access status whether or not the read worked, but doesn't hide
  // the times that were read.
  const Case cases[] = {
      {"read", read, false, 7, 100, 200, 300, AccessStatus::Readable},
      {"no birth time", ItemMetadataRead{std::nullopt, read.last_access_time, read.last_write_time, 5},
       false, 7, std::nullopt, 200, 300, AccessStatus::Readable},
      {"unread", std::nullopt, false, 7, std::nullopt, 7, std::nullopt, AccessStatus::Unavailable},
      {"unread, no scan time", std::nullopt, false, 0, std::nullopt, std::nullopt, std::nullopt,
       AccessStatus::Unavailable},
      {"before 1970", before_1970, false, 7, std::nullopt, 7, std::nullopt, AccessStatus::Readable},
      {"restricted", read, true, 7, 100, 200, 300, AccessStatus::Restricted},
      {"restricted, unread", std::nullopt, true, 7, std::nullopt, 7, std::nullopt,
       AccessStatus::Restricted},
  };
  for (const auto& c : cases) {
    commands::StorageItem scanned = file_item("C:\\missing\\a.bin");
    scanned.restricted = c.restricted;
    scanned.modified_at_epoch_seconds = c.scanned_modified;
    scanned.logical_bytes = 11;
    scanned.size_on_disk_bytes = 4096;
    scanned.cloud_only = true;
    scanned.sparse = true;
    const ItemMetadata metadata = item_metadata(scanned, c.read);
    EXPECT_EQ(metadata.created_at_epoch_seconds, c.created) << c.name;
    EXPECT_EQ(metadata.modified_at_epoch_seconds, c.modified) << c.name;
    EXPECT_EQ(metadata.accessed_at_epoch_seconds, c.accessed) << c.name;
    EXPECT_EQ(metadata.access, c.access) << c.name;
    // Sizes and flags always come from the scan, never from the disk.
    EXPECT_EQ(metadata.logical_bytes, 11u) << c.name;
    EXPECT_EQ(metadata.size_on_disk_bytes, 4096u) << c.name;
    EXPECT_EQ(metadata.cloud_state, CloudState::CloudOnly) << c.name;
    EXPECT_TRUE(metadata.sparse) << c.name;
    // Left unset on the item, next to sparse which is set, so mixing up the two flags would show.
    EXPECT_FALSE(metadata.compressed) << c.name;
    EXPECT_EQ(metadata.file_type, "BIN file") << c.name;
    EXPECT_EQ(metadata.full_path, "C:\\missing\\a.bin") << c.name;
  }
}

}  // namespace
}  // namespace tallowbee::inspection
