// Raw facts about the host's volumes for the drive listing: what udev knows of a
// block device (label, UUID, GPT partition type and attributes, removable, rotational),
// what statvfs says of a mounted file system (sizes, read-only), and the Windows-style
// volume name of a mount. read_volume_facts touches the mounted file system and can
// hang on a dead network share: call it where a time limit guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"
#include "tallowbee/platform/mount_table.h"

namespace tallowbee::platform {

struct BlockDeviceFacts {
  std::optional<std::string> label;                // file-system label
  std::optional<std::string> uuid;                 // file-system UUID as udev gives it
  std::optional<std::string> file_system_version;  // "FAT32", "1.0"
  std::optional<std::string> partition_scheme;     // "gpt", "dos"
  std::optional<std::string> partition_type;       // GPT type GUID, lower case; "0x83" on MBR
  std::optional<uint64_t> partition_attributes;    // GPT attribute bits
  std::string disk_name;                           // "sda", "nvme0n1", "mmcblk0"
  bool removable = false;                          // the disk's removable flag
  std::optional<bool> rotational;                  // the disk's queue/rotational
  std::optional<std::string> bus;                  // "usb", "ata", "scsi"
};

// What udev knows of block device major:minor; nothing when it is no block device or
// udev knows nothing of it (a container without a udev database).
std::optional<BlockDeviceFacts> read_block_device_facts(uint32_t major, uint32_t minor);

struct VolumeFacts {
  uint32_t volume_serial = 0;  // volume_serial_of() of the mounted file system
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;  // free to the calling user
  uint64_t free_bytes = 0;       // free in all
  bool read_only = false;
};

// Opens the mount point (no link followed) and asks the file system for its facts.
std::expected<VolumeFacts, HostError> read_volume_facts(std::string_view windows_mount_point);

// The volume name of a mount in the Windows form "\\?\Volume{guid}\": the file
// system's UUID where udev gives one in GUID form, else a stable GUID made from the
// network source, or from the type, source and device of a local file system.
std::string volume_name_of(const MountEntry& mount, const BlockDeviceFacts* facts);

// The volume name when `windows_path` is the root of a mount, else nothing.
std::optional<std::string> volume_name_of_mount_point(std::string_view windows_path);

enum class DriveHardware : uint8_t { Nvme, Ssd, HardDrive };

// The kind of disk under a volume's device path: "\\.\C:" (the volume at a drive letter) or
// "\\?\Volume{guid}" (a volume name, no trailing backslash). The mount's block device is
// looked up under /sys/dev/block/M:m, a partition's whole disk taken; a disk named nvme* is
// NVMe, else queue/rotational 0 is an SSD and 1 a hard drive. Nothing when a step fails.
std::optional<DriveHardware> read_drive_hardware(std::string_view device_path);

}  // namespace tallowbee::platform
