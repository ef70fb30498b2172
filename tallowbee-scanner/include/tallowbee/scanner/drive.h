// The machine's storage in one pass, as records of facts: every volume with its mount
// paths, kind, label, serial, file system, sizes, read-only state and partition role.
// On this host the root file system is drive C: and every other file system is a volume
// mounted in a folder of C:. A network volume's facts are read on a probe thread under
// the caller's time limit, so a dead server cannot hang the listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner {

enum class DriveKind : std::uint8_t {
  Fixed = 0,
  Removable = 1,
  Network = 2,
  CdRom = 3,
  RamDisk = 4,
  Unknown = 5,
};

// The GetDriveTypeW categories: 3 Fixed, 2 Removable, 4 Network, 5 CdRom, 6 RamDisk,
// anything else Unknown.
DriveKind drive_kind_from_type(std::uint32_t drive_type);

struct VolumeFacts {
  std::optional<std::uint32_t> volume_serial;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::string> label;
  std::optional<std::string> file_system;
  bool reachable = false;
  bool volume_information_read = false;
  std::optional<bool> read_only;
};

enum class PartitionKind : std::uint8_t {
  BasicData = 0,
  EfiSystem = 1,
  MicrosoftReserved = 2,
  Recovery = 3,
  OtherGpt = 4,
  NotGpt = 5,
};

// Compares the whole GPT type GUID, in any letter case.
PartitionKind partition_kind_from_gpt_type(std::string_view type_guid);

struct PartitionFacts {
  std::uint64_t gpt_attributes = 0;
  PartitionKind kind = PartitionKind::NotGpt;
  bool is_service_partition = false;
};

struct DriveRecord {
  std::optional<std::uint32_t> volume_serial;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::optional<std::uint64_t> free_bytes;
  std::vector<std::string> mount_paths;
  std::optional<std::string> volume_name;
  std::optional<std::string> label;
  std::optional<std::string> file_system;
  std::optional<std::string> remote_name;
  std::optional<PartitionFacts> partition;
  bool online = false;
  bool volume_information_read = false;
  std::optional<bool> read_only;
  DriveKind kind = DriveKind::Unknown;
};

struct DriveError {
  std::string api;  // "FindFirstVolumeW", "FindNextVolumeW" or "GetLogicalDrives"
  HostFailure error;

  // "<api> failed: <system text> (0x........)"
  std::string message() const;
};

// One mount of the host's table, with what the device database knows of it.
struct HostMount {
  std::string volume_name;       // "\\?\Volume{...}\": the same for every mount of one file system
  std::string mount_point;       // Windows path with its trailing backslash
  std::string file_system_type;  // the host's type name
  // What Windows would call the file system ("NTFS", "FAT32", "exFAT"), as directory
  // reading names it; else the host's type name.
  std::string file_system_name;
  std::string source;            // "/dev/sda1", "server:/export", "//server/share"
  bool pseudo = false;           // no user data (proc, sysfs, ...), RAM file systems included
  bool network = false;
  bool is_directory = true;      // false for a file bind-mounted over a file
  // From the device database, when the mount has a block device it knows.
  std::optional<std::string> label;
  bool removable = false;
  bool optical = false;
  std::optional<std::string> partition_scheme;  // "gpt", "dos"; none for a bare file system
  std::optional<std::string> partition_type;    // the GPT type GUID
  std::uint64_t partition_attributes = 0;
  bool has_block_device = false;
};

struct HostVolumeFacts {
  std::uint32_t volume_serial = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool read_only = false;
};

class DriveHost {
 public:
  virtual ~DriveHost() = default;
  virtual std::expected<std::vector<HostMount>, HostFailure> list_mounts() = 0;
  // Touches the mounted file system: may block for long on a dead network share.
  virtual std::expected<HostVolumeFacts, HostFailure> read_volume_facts(
      std::string_view mount_point) = 0;
};

std::shared_ptr<DriveHost> host_drive_facts();

// Sorted by drive_sort_key. The probe of each network volume waits at most probe_limit.
std::expected<std::vector<DriveRecord>, DriveError> enumerate_drives(
    std::chrono::nanoseconds probe_limit, std::shared_ptr<DriveHost> host = host_drive_facts());

// The normalized first mount path; else the volume name in lower case; else "".
std::string drive_sort_key(const DriveRecord& record);

}  // namespace tallowbee::scanner
