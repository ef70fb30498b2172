/*
 * Tests how a host's mount table becomes drive records, with FakeDriveHost standing in for the
 * machine. The enumeration tests fill the fake's mounts, call enumerate_drives with a probe limit
 * and check the records by position, relying on the drive_sort_key order. The fake can also fail
 * the whole table, refuse the facts of chosen roots, or block on one root until release() is
 * called. The last two tests check the sort key and the drive type and partition tables directly.
 */
#include "tallowbee/scanner/drive.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;

// Tests hold it by shared_ptr because a probe that outlasts its time limit still uses it after
// enumerate_drives has returned.
class FakeDriveHost : public DriveHost {
 public:
  std::vector<HostMount> mounts;
  std::optional<HostFailure> table_failure;
  std::set<std::string> unreadable;
  std::string hanging;  // read_volume_facts of this root blocks until released
  // Guards the three flags below. The other fields are read without it, so a test may change them
  // only while no probe is reading them.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  bool probe_entered = false;
  bool probe_named = false;

  std::expected<std::vector<HostMount>, HostFailure> list_mounts() override {
    if (table_failure) return std::unexpected(*table_failure);
    return mounts;
  }
  std::expected<HostVolumeFacts, HostFailure> read_volume_facts(std::string_view root) override {
    if (root == hanging) {
      std::unique_lock lock(mutex);
      // Set before probe_entered and under the same lock, so a test that sees probe_entered can
      // rely on this result too.
      probe_named = platform::current_thread_name() == "tallowbee-drive-probe-" + hanging;
      probe_entered = true;
      cv.notify_all();
      // The predicate makes a release that comes before the wait count as well. Nothing resets the
      // flag, so later probes of the root pass straight through.
      cv.wait(lock, [&] { return released; });
    }
    // 0x80070015 wraps Win32 error 21, device not ready.
    if (unreadable.contains(std::string(root))) return std::unexpected(HostFailure{0x80070015, "x"});
    return HostVolumeFacts{0xABCD, 1000, 400, 500, root == R"(C:\ro\)"};
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
};

// Builds a plain fixed disk with a GPT basic data partition; each test then changes only the
// fields it is about.
HostMount mount(std::string volume, std::string point, std::string type = "ext4") {
  HostMount m;
  m.volume_name = std::move(volume);
  m.mount_point = std::move(point);
  // Must come before the next line, which moves type away.
  m.file_system_name = type == "vfat" ? "FAT32" : type;
  m.file_system_type = std::move(type);
  m.source = "/dev/sda1";
  m.has_block_device = true;
  m.partition_scheme = "gpt";
  m.partition_type = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
  return m;
}

TEST(EnumerateDrives, VolumesKindsAndOrder) {
  auto host = std::make_shared<FakeDriveHost>();
  auto root = mount(R"(\\?\Volume{r}\)", R"(C:\)", "overlay");
  root.pseudo = true;  // a container's root is still drive C:, fixed
  root.has_block_device = false;
  auto data = mount(R"(\\?\Volume{d}\)", R"(C:\mnt\data\)");
  auto data_again = mount(R"(\\?\Volume{d}\)", R"(C:\srv\data\)");
  auto proc = mount(R"(\\?\Volume{p}\)", R"(C:\proc\)", "proc");
  proc.pseudo = true;
  auto shm = mount(R"(\\?\Volume{t}\)", R"(C:\dev\shm\)", "tmpfs");
  shm.pseudo = true;
  shm.has_block_device = false;
  auto usb = mount(R"(\\?\Volume{u}\)", R"(C:\media\USB\)", "vfat");
  usb.removable = true;
  usb.label = "";
  // Shares the volume name of data but is mounted on a single file, so its path must not turn up
  // among that drive's mount paths.
  auto hosts_file = mount(R"(\\?\Volume{d}\)", R"(C:\etc\hosts\)");
  hosts_file.is_directory = false;
  auto dvd = mount(R"(\\?\Volume{c}\)", R"(C:\media\cd\)", "iso9660");
  auto ro = mount(R"(\\?\Volume{o}\)", R"(C:\ro\)");
  // The partition type GUID from mount() stays in place, so this checks that the scheme alone
  // rules out a GPT kind.
  ro.partition_scheme = "dos";
  ro.label = "Backup";
  // Nine mounts give six drives: proc and the hosts file drop out, and the two data mounts merge.
  // Other mounts stand between those two, so merging cannot depend on them being neighbours.
  host->mounts = {root, data, proc, shm, usb, data_again, hosts_file, dvd, ro};

  auto drives = enumerate_drives(2s, host);
  ASSERT_TRUE(drives);
  std::vector<std::string> keys;
  for (const auto& d : *drives) keys.push_back(drive_sort_key(d));
  // Keys are lower case without the trailing backslash, which puts "c:" ahead of the longer paths
  // that begin with it.
  EXPECT_EQ(keys, (std::vector<std::string>{"c:", R"(c:\dev\shm)", R"(c:\media\cd)",
                                            R"(c:\media\usb)", R"(c:\mnt\data)", R"(c:\ro)"}));
  const auto& c = (*drives)[0];
  EXPECT_EQ(c.kind, DriveKind::Fixed);
  EXPECT_EQ(c.mount_paths, std::vector<std::string>{R"(C:\)"});
  EXPECT_EQ(c.volume_serial, 0xABCDu);
  EXPECT_TRUE(c.online);
  EXPECT_FALSE(c.partition);  // no block device behind an overlay
  EXPECT_EQ((*drives)[1].kind, DriveKind::RamDisk);
  EXPECT_EQ((*drives)[2].kind, DriveKind::CdRom);
  // mount() gave this one a block device and a GPT type too, yet an optical drive reports no
  // partition.
  EXPECT_FALSE((*drives)[2].partition);
  const auto& u = (*drives)[3];
  EXPECT_EQ(u.kind, DriveKind::Removable);
  EXPECT_FALSE(u.label);  // an empty label counts as none
  EXPECT_EQ(u.partition->kind, PartitionKind::BasicData);
  EXPECT_EQ(u.file_system, "FAT32");  // as Windows, and directory reading, name it
  const auto& d = (*drives)[4];
  EXPECT_EQ(d.mount_paths, (std::vector<std::string>{R"(C:\mnt\data\)", R"(C:\srv\data\)"}));
  EXPECT_EQ(d.volume_name, R"(\\?\Volume{d}\)");
  const auto& o = (*drives)[5];
  EXPECT_EQ(o.read_only, true);
  EXPECT_EQ(o.label, "Backup");
  EXPECT_EQ(o.partition->kind, PartitionKind::NotGpt);
  EXPECT_EQ(o.file_system, "ext4");
}

TEST(EnumerateDrives, ADeadNetworkShareCostsAtMostTheProbeLimit) {
  auto host = std::make_shared<FakeDriveHost>();
  auto root = mount(R"(\\?\Volume{r}\)", R"(C:\)");
  auto share = mount(R"(\\?\Volume{n}\)", R"(C:\net\share\)", "nfs4");
  share.network = true;
  share.has_block_device = false;
  share.source = "server:/export";
  host->mounts = {root, share};
  host->hanging = R"(C:\net\share\)";
  auto drives = enumerate_drives(50ms, host);
  ASSERT_TRUE(drives);
  ASSERT_EQ(drives->size(), 2u);
  const auto& n = (*drives)[1];
  EXPECT_EQ(n.kind, DriveKind::Network);
  // Running out of time leaves the share online with its facts unset, unlike a refused read, which
  // marks the drive offline in the next test.
  EXPECT_TRUE(n.online);
  EXPECT_EQ(n.remote_name, "server:/export");
  EXPECT_FALSE(n.volume_serial);
  EXPECT_FALSE(n.total_bytes);
  EXPECT_FALSE(n.volume_information_read);
  {
    // The probe may not even have begun by the time the wait ended on a loaded machine.
    std::unique_lock lock(host->mutex);
    ASSERT_TRUE(host->cv.wait_for(lock, 10s, [&] { return host->probe_entered; }));
    EXPECT_TRUE(host->probe_named);
  }
  host->release();  // the late probe finds nobody waiting and ends
  // Safe from a race with the first probe: it last reads this string before setting probe_entered,
  // which was awaited above under the mutex.
  host->hanging.clear();
  // A later listing probes anew; the limit only caps the wait for a probe that answers.
  auto again = enumerate_drives(30s, host);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[1].volume_serial, 0xABCDu);
}

TEST(EnumerateDrives, FailuresDegradeRecordsOrFailTheCall) {
  auto host = std::make_shared<FakeDriveHost>();
  host->mounts = {mount(R"(\\?\Volume{r}\)", R"(C:\)"), mount(R"(\\?\Volume{e}\)", R"(C:\e\)")};
  host->unreadable = {R"(C:\e\)"};
  // One unreadable volume costs only its own facts; the call succeeds and the drive stays in the
  // list.
  auto drives = enumerate_drives(2s, host);
  ASSERT_TRUE(drives);
  const auto& e = (*drives)[1];
  EXPECT_FALSE(e.online);
  EXPECT_FALSE(e.volume_serial);
  EXPECT_FALSE(e.read_only);
  EXPECT_FALSE(e.volume_information_read);

  // Without the mount table there is nothing to list, so here the whole call fails and the host's
  // text is carried in the message.
  host->table_failure = HostFailure{0x80070005, "Access is denied. (0x80070005)"};
  auto failed = enumerate_drives(2s, host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "FindFirstVolumeW failed: Access is denied. (0x80070005)");
}

TEST(EnumerateDrives, TheDriveLetterStandsAloneWhenNoMountCoversIt) {
  auto host = std::make_shared<FakeDriveHost>();
  host->mounts = {mount(R"(\\?\Volume{x}\)", R"(C:\x\)")};
  auto drives = enumerate_drives(2s, host);
  ASSERT_TRUE(drives);
  ASSERT_EQ(drives->size(), 2u);
  EXPECT_EQ((*drives)[0].mount_paths, std::vector<std::string>{R"(C:\)"});
  EXPECT_FALSE((*drives)[0].volume_name);
  EXPECT_EQ((*drives)[0].kind, DriveKind::Fixed);
}

TEST(DriveSortKey, VolumesWithoutMountPathsSortFirst) {
  DriveRecord unmounted;
  unmounted.volume_name = R"(\\?\Volume{ABC}\)";
  DriveRecord folder;
  folder.mount_paths = {R"(C:\Mount\Data\)"};
  DriveRecord nothing;
  // With no mount path the volume name is the key, lowered but with its trailing backslash kept.
  EXPECT_EQ(drive_sort_key(unmounted), R"(\\?\volume{abc}\)");
  EXPECT_EQ(drive_sort_key(folder), R"(c:\mount\data)");
  EXPECT_EQ(drive_sort_key(nothing), "");
  // Holds because a backslash (0x5C) sorts before the letter c (0x63).
  EXPECT_LT(drive_sort_key(unmounted), "c:");
}

TEST(DriveKindAndPartitionTables, Values) {
  struct K { std::uint32_t type; DriveKind kind; };
  // The numbers are those of GetDriveTypeW. Both 0 and 1 map to Unknown, as does 7, which lies
  // past the last defined type.
  const K kinds[] = {{3, DriveKind::Fixed},   {2, DriveKind::Removable}, {4, DriveKind::Network},
                     {5, DriveKind::CdRom},   {6, DriveKind::RamDisk},   {0, DriveKind::Unknown},
                     {1, DriveKind::Unknown}, {7, DriveKind::Unknown}};
  for (const auto& k : kinds) EXPECT_EQ(drive_kind_from_type(k.type), k.kind) << k.type;
  struct P { const char* guid; PartitionKind kind; };
  // The mixed letter case shows that matching ignores case. The last entry is the recovery GUID
  // short of its final digit, so a prefix match must not be enough.
  const P parts[] = {
      {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", PartitionKind::BasicData},
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", PartitionKind::EfiSystem},
      {"e3c9e316-0b5c-4db8-817d-f92df00215ae", PartitionKind::MicrosoftReserved},
      {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", PartitionKind::Recovery},
      {"0fc63daf-8483-4772-8e79-3d69d8477de4", PartitionKind::OtherGpt},
      {"de94bba4-06d1-4d40-a16a-bfd50179d6a", PartitionKind::OtherGpt},
  };
  for (const auto& p : parts) EXPECT_EQ(partition_kind_from_gpt_type(p.guid), p.kind) << p.guid;
}

}  // namespace
}  // namespace tallowbee::scanner
