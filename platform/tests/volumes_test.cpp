/*
 * Checks the volume names, sizes and mount table that the platform code reports for host mounts.
 * The first naming test builds its mounts and device facts by hand, so it does not depend on the
 * machine's disks. The others read the running system and assert relations that hold across
 * machines, with the host root seen as drive C.
 */
#include "tallowbee/platform/volumes.h"

#include <regex>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tallowbee/platform/directory_reader.h"

namespace tallowbee::platform {
namespace {

// Lower-case hex digits and the closing backslash are both required, since regex_match must cover
// the whole text.
const std::regex kVolumeName(
    R"(\\\\\?\\Volume\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}\\)");

MountEntry mount(uint32_t major, uint32_t minor, std::string type, std::string source,
                 bool network = false) {
  MountEntry m;
  m.device_major = major;
  m.device_minor = minor;
  m.file_system_type = std::move(type);
  m.source = std::move(source);
  m.network = network;
  return m;
}

BlockDeviceFacts with_uuid(std::string uuid) {
  BlockDeviceFacts facts;
  facts.uuid = std::move(uuid);
  return facts;
}

TEST(VolumeName, FromTheUuidOrAStableKey) {
  const MountEntry ext4 = mount(8, 1, "ext4", "/dev/sda1");
  const BlockDeviceFacts guid = with_uuid("4C1B02C1-D990-11DC-99AE-806E6F6E6963");
  EXPECT_EQ(volume_name_of(ext4, &guid), R"(\\?\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\)");

  // This UUID is too short to be a GUID, so the test fixes only the form of the name and that
  // equal input gives an equal name.
  const BlockDeviceFacts fat = with_uuid("1A2B-3C4D");
  const std::string fat_name = volume_name_of(ext4, &fat);
  EXPECT_TRUE(std::regex_match(fat_name, kVolumeName)) << fat_name;
  EXPECT_EQ(fat_name, volume_name_of(ext4, &fat));

  // Another boot gives a share another anonymous device number, not another name.
  EXPECT_EQ(volume_name_of(mount(0, 51, "nfs4", "server:/export", true), nullptr),
            volume_name_of(mount(0, 77, "nfs4", "server:/export", true), nullptr));
  // Two tmpfs mounts are two volumes.
  EXPECT_NE(volume_name_of(mount(0, 30, "tmpfs", "tmpfs"), nullptr),
            volume_name_of(mount(0, 31, "tmpfs", "tmpfs"), nullptr));
}

TEST(VolumeName, OnlyMountRootsHaveOne) {
  auto proc = volume_name_of_mount_point(R"(C:\proc\)");
  ASSERT_TRUE(proc.has_value());
  EXPECT_TRUE(std::regex_match(*proc, kVolumeName)) << *proc;
  EXPECT_TRUE(volume_name_of_mount_point(R"(C:\)").has_value());
  testing::ScratchFolder dir;
  EXPECT_FALSE(volume_name_of_mount_point(dir.windows()).has_value());
}

TEST(VolumeFacts, SizesAndTheSameSerialAsTheReader) {
  auto facts = read_volume_facts(R"(C:\)");
  ASSERT_TRUE(facts.has_value()) << facts.error().message();
  EXPECT_GT(facts->total_bytes, 0u);
  EXPECT_GE(facts->total_bytes, facts->free_bytes);
  // Available may be below free, because a file system can hold blocks back for root.
  EXPECT_GE(facts->free_bytes, facts->available_bytes);
  auto reader = DirectoryReader::open(R"(C:\)");
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(facts->volume_serial, reader->volume_serial());
}

TEST(MountTable, TheHostRootIsDriveC) {
  auto mounts = read_mount_table();
  ASSERT_TRUE(mounts.has_value());
  bool root = false;
  for (const auto& m : *mounts) {
    EXPECT_TRUE(m.mount_point.starts_with(R"(C:\)") && m.mount_point.ends_with('\\'))
        << m.mount_point;
    // The table may list "/" more than once, so one entry shown as the drive root is enough.
    if (m.host_mount_point == "/") root |= m.mount_point == R"(C:\)";
    if (m.host_mount_point == "/proc") {
      EXPECT_EQ(m.mount_point, R"(C:\proc\)");
      EXPECT_TRUE(m.pseudo);
    }
  }
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace tallowbee::platform
