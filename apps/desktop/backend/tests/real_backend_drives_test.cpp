/*
 * Checks how the drive side of the backend turns scripted volume records into overview rows,
 * device paths for hardware queries, and answers to a folder lookup. Volume facts come from a fake
 * host shared with the backend, so a test fills or changes its records first and then calls the
 * backend, which reads them at that point. Folder lookups also touch the real disk, so those tests
 * build a small tree under the working directory and remove it afterwards. Failures are compared
 * by their exact text, which makes the wording part of the contract.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_volumes.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::backend {
namespace {

namespace fs = std::filesystem;
using testing::FakeVolumes;
using testing::fixed_volume;

// Volume names carry a trailing backslash and serve as drive ids in that form. The hardware query
// uses the same name without the backslash, so the expected device paths below are spelled out
// separately.
constexpr const char* kV1 = R"(\\?\Volume{11111111-1111-1111-1111-111111111111}\)";
constexpr const char* kV2 = R"(\\?\Volume{22222222-2222-2222-2222-222222222222}\)";
constexpr const char* kV3 = R"(\\?\Volume{33333333-3333-3333-3333-333333333333}\)";

// Keeps its own reference to the fake volumes next to the backend that uses them, so a test can
// still script records and inspect the asked devices after the backend is built.
struct Fixture {
  std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
  std::unique_ptr<RealBackend> backend;

  Fixture() {
    auto repository = scanner::ScanRepository::create();
    RealBackendParts parts;
    parts.repository = std::make_shared<scanner::ScanRepository>(std::move(*repository));
    parts.volumes = volumes;
    backend = std::make_unique<RealBackend>(std::move(parts));
  }
};

// Takes the record by value and replaces its partition facts as a whole, so the caller's record
// and the remaining fields stay as they were.
scanner::DriveRecord with_partition(scanner::DriveRecord record, scanner::PartitionKind kind,
                                    std::uint64_t attributes = 0, bool service = false) {
  record.partition = scanner::PartitionFacts{attributes, kind, service};
  return record;
}

// Feeds in 13 records and expects five rows, in input order. The other eight each break one
// listing rule, so a rule that stops working shows up as an extra row in the encoded text.
TEST(RealBackendDrives, RowsOfTheOverview) {
  Fixture f;
  auto& r = f.volumes->records;
  auto system = fixed_volume(R"(C:\)", kV1);
  system.label = "System";
  r.push_back(system);
  auto data = fixed_volume(R"(C:\mnt\data\)", kV2, 0x99);
  // An empty label counts as no label: the row's name falls back to the mount path.
  data.label = "";
  data.file_system = "exFAT";
  data.total_bytes = 500;
  data.free_bytes = 900;  // more free than total: used floors at 0
  r.push_back(data);
  // With no mount path, the volume name stands in for id, name and mount path. The row is kept as
  // offline with zero sizes, unlike the unmounted fixed volume below, which is dropped.
  scanner::DriveRecord stick;  // removable without media
  stick.kind = scanner::DriveKind::Removable;
  stick.volume_name = kV3;
  r.push_back(stick);
  auto unmounted = fixed_volume(R"(C:\x\)", "u");
  unmounted.mount_paths.clear();
  r.push_back(unmounted);
  r.push_back(with_partition(fixed_volume(R"(C:\efi\)", "e1"), scanner::PartitionKind::EfiSystem));
  r.push_back(with_partition(fixed_volume(R"(C:\rec\)", "e2"), scanner::PartitionKind::Recovery));
  r.push_back(with_partition(fixed_volume(R"(C:\msr\)", "e3"), scanner::PartitionKind::MicrosoftReserved));
  // A basic data partition is normally listed; here attribute bit 62 alone hides it. The next
  // record does the same through the service flag with no attributes set.
  r.push_back(with_partition(fixed_volume(R"(C:\hid\)", "e4"), scanner::PartitionKind::BasicData,
                             std::uint64_t{1} << 62));
  r.push_back(with_partition(fixed_volume(R"(C:\svc\)", "e5"), scanner::PartitionKind::BasicData, 0,
                             true));
  auto unreadable = fixed_volume(R"(C:\unreadable\)", "e6");
  unreadable.volume_information_read = false;
  r.push_back(unreadable);
  auto optical = fixed_volume(R"(C:\cd\)", "e7");
  optical.kind = scanner::DriveKind::CdRom;
  r.push_back(optical);
  scanner::DriveRecord share;  // a mapped network drive that is not connected
  share.kind = scanner::DriveKind::Network;
  share.remote_name = R"(\\server\share)";
  share.mount_paths = {R"(C:\net\)"};
  r.push_back(share);
  auto huge = fixed_volume(R"(C:\huge\)", "h", 7);
  // Sizes are capped at 9007199254740991 (2^53 - 1), the largest integer a JSON reader using
  // doubles holds exactly. Total is 2^60 and used is 2^60 - 0, so both come out at the cap, while
  // the absent available size becomes 0.
  huge.total_bytes = std::uint64_t{1} << 60;
  huge.free_bytes = 0;
  huge.available_bytes.reset();
  huge.partition.reset();  // the partition query failed: rule 2 does not apply
  r.push_back(huge);
  // Keyed without the trailing backslash, as the device is asked for. The last row has no entry
  // here and therefore reads as a hard drive.
  f.volumes->hardware[R"(\\?\Volume{11111111-1111-1111-1111-111111111111})"] =
      commands::DriveType::Nvme;
  f.volumes->hardware[R"(\\?\Volume{22222222-2222-2222-2222-222222222222})"] =
      commands::DriveType::Ssd;

  auto listings = f.backend->drives();
  ASSERT_TRUE(listings.has_value()) << listings.error();
  std::vector<commands::DriveSummary> rows;
  for (const auto& listing : *listings) rows.push_back(listing.summary);
  EXPECT_EQ(
      *commands::encode(rows),
      R"([{"id":"\\\\?\\Volume{11111111-1111-1111-1111-111111111111}\\","name":"System","mountPath":"C:\\","fileSystem":"ntfs","driveType":"nvme","totalBytes":1000,"usedBytes":600,"availableBytes":300,"online":true,"lastScan":null},)"
      R"({"id":"\\\\?\\Volume{22222222-2222-2222-2222-222222222222}\\","name":"C:\\mnt\\data\\","mountPath":"C:\\mnt\\data\\","fileSystem":"exFat","driveType":"ssd","totalBytes":500,"usedBytes":0,"availableBytes":300,"online":true,"lastScan":null},)"
      R"({"id":"\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\","name":"\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\","mountPath":"\\\\?\\Volume{33333333-3333-3333-3333-333333333333}\\","fileSystem":"other","driveType":"removable","totalBytes":0,"usedBytes":0,"availableBytes":0,"online":false,"lastScan":null},)"
      R"({"id":"\\\\server\\share","name":"C:\\net\\","mountPath":"C:\\net\\","fileSystem":"other","driveType":"network","totalBytes":0,"usedBytes":0,"availableBytes":0,"online":false,"lastScan":null},)"
      R"({"id":"h","name":"C:\\huge\\","mountPath":"C:\\huge\\","fileSystem":"ntfs","driveType":"hardDrive","totalBytes":9007199254740991,"usedBytes":9007199254740991,"availableBytes":0,"online":true,"lastScan":null}])");
  // The volume name, not the drive letter, is what the hardware is asked by.
  EXPECT_EQ(f.volumes->asked_devices.front(),
            R"(\\?\Volume{11111111-1111-1111-1111-111111111111})");
  // A readable volume is identified by its name together with its serial. The stick and the share
  // have no serial, so they are keyed by path: the volume name for one, the remote name for the
  // other.
  EXPECT_EQ((*listings)[0].source,
            (persistence::SourceKey{persistence::VolumeKey{kV1, 0x1234}}));
  EXPECT_EQ((*listings)[2].source, (persistence::SourceKey{persistence::PathKey{kV3}}));
  EXPECT_EQ((*listings)[3].source,
            (persistence::SourceKey{persistence::PathKey{R"(\\server\share)"}}));
}

TEST(RealBackendDrives, DevicePathOfTheHardwareQuery) {
  struct Case {
    std::optional<std::string> volume_name;
    std::vector<std::string> mounts;
    std::optional<std::string> device;
  };
  const Case cases[] = {
      {kV1, {R"(C:\)"}, R"(\\?\Volume{11111111-1111-1111-1111-111111111111})"},
      {std::nullopt, {R"(C:\)"}, R"(\\.\C:)"},
      {std::nullopt, {R"(C:\mnt\x\)"}, R"(\\.\C:)"},
      {std::nullopt, {"\xED\xB2\x80:\\"}, std::nullopt},  // not valid text
      {R"(\\?\Volume{)", {}, R"(\\?\Volume{)"},  // the shortest accepted
      {R"(\\?\Volume)", {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    scanner::DriveRecord record;
    record.volume_name = c.volume_name;
    record.mount_paths = c.mounts;
    EXPECT_EQ(drive_device_path(record), c.device) << c.volume_name.value_or("-");
    // This fake knows no hardware, so the query falls back to a hard drive whether the record gave
    // a device path or none.
    FakeVolumes volumes;
    EXPECT_EQ(query_drive_hardware(record, volumes), commands::DriveType::HardDrive);
  }
}

// Both listing and locating start from the enumeration, and both pass its error text on unchanged.
TEST(RealBackendDrives, EnumerationFailureIsTheError) {
  Fixture f;
  f.volumes->enumeration_failure = "FindFirstVolumeW failed: Access is denied. (0x80070005)";
  EXPECT_EQ(f.backend->drives().error(), *f.volumes->enumeration_failure);
  EXPECT_EQ(f.backend->locate_folder("C:\\").error(), *f.volumes->enumeration_failure);
}

class LocateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = fs::current_path() / ("locate-" + std::string(::testing::UnitTest::GetInstance()
                                                              ->current_test_info()
                                                              ->name()));
    fs::remove_all(host_);
    fs::create_directories(host_ / "mnt" / "inner");
    fs::create_directories(host_ / "plain");
    std::ofstream(host_ / "plain" / "file.txt") << "x";
    root_ = windows(host_);
    f_.volumes->records = {fixed_volume(R"(C:\)", kV1)};
    auto mounted = with_partition(fixed_volume(root_ + R"(\mnt\)", kV2),
                                  scanner::PartitionKind::EfiSystem);  // not listed, still found
    f_.volumes->records.push_back(mounted);
  }
  void TearDown() override { fs::remove_all(host_); }

  // A path that cannot be mapped makes value() throw, which fails the test at once instead of
  // continuing with a wrong root.
  static std::string windows(const fs::path& path) {
    return platform::host_path_to_windows(path.string()).value();
  }

  Fixture f_;
  fs::path host_;
  std::string root_;
};

TEST_F(LocateFolder, Refusals) {
  const std::string missing = root_ + R"(\missing)";
  struct Case {
    std::string path;
    std::string error;
  };
  // The root check works on the resolved folder, not on the text: letter case, a forward slash, a
  // trailing dot and a missing final separator all still lead to a mount root.
  const Case cases[] = {
      {R"(C:\)", "That is a drive root; it is already on the overview"},
      {"c:/", "That is a drive root; it is already on the overview"},
      {R"(C:\.)", "That is a drive root; it is already on the overview"},
      {root_ + R"(\mnt)", "That is a drive root; it is already on the overview"},
      {root_ + R"(\plain\file.txt)", "That path is not a folder"},
      {missing,
       "Could not open " + missing + ": The system cannot find the file specified. (0x80070002)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f_.backend->locate_folder(c.path).error(), c.error) << c.path;
  }
}

TEST_F(LocateFolder, LongestContainingRootWins) {
  auto located = f_.backend->locate_folder(root_ + "/mnt/inner/");
  ASSERT_TRUE(located.has_value()) << located.error();
  EXPECT_EQ(located->drive_id, kV2);
  EXPECT_EQ(located->folder, root_ + R"(\mnt\inner)");
  auto plain = f_.backend->locate_folder(root_ + R"(\plain)");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->drive_id, kV1);
}

TEST_F(LocateFolder, SameFolderOnThisHost) {
  // Two mounts of one volume cannot be made here without privileges; a link to a folder
  // shows the same folder under a second path as well.
  fs::create_directory_symlink(host_ / "plain", host_ / "alias");
  // Asks the real host directly, since the fake would first consult its scripted pairs. The last
  // check shows that equal text is not enough: a path that does not exist is not the same folder
  // even as itself.
  auto disk = host_volumes();
  EXPECT_TRUE(disk->same_folder(root_ + R"(\alias)", root_ + R"(\plain)"));
  EXPECT_FALSE(disk->same_folder(root_ + R"(\mnt)", root_ + R"(\plain)"));
  EXPECT_FALSE(disk->same_folder(root_ + R"(\missing)", root_ + R"(\missing)"));
}

TEST_F(LocateFolder, FolderOnlyOnAnOfflineDrive) {
  // The folder still exists on disk, but with both containing volumes offline there is no drive to
  // assign it to.
  for (auto& record : f_.volumes->records) record.online = false;
  EXPECT_EQ(f_.backend->locate_folder(root_ + R"(\plain)").error(),
            "That folder is not on an available drive");
}

}  // namespace
}  // namespace tallowbee::backend
