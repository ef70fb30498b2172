// The host's mount table (read through libmount from /proc/self/mountinfo), one entry
// per mount, with each mount point also given as a Windows path. The host root is
// drive C:; every other file system is a volume mounted in a folder of C:.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

struct MountEntry {
  uint64_t mount_id = 0;
  uint64_t parent_id = 0;
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
  std::string root;              // the folder of the file system that is mounted (host bytes)
  std::string host_mount_point;  // host path, "/" for the root
  std::string mount_point;       // Windows path with its trailing backslash: "C:\", "C:\mnt\usb\"
  std::string file_system_type;  // the host's type name: "ext4", "tmpfs", "nfs4"
  std::string source;            // "/dev/sda1", "tmpfs", "server:/export"
  bool read_only = false;
  bool pseudo = false;   // proc, sysfs, cgroup and the like: no user data
  bool network = false;  // nfs, cifs, sshfs and the like
};

// The mounts in the table's order (parents before their children).
std::expected<std::vector<MountEntry>, HostError> read_mount_table();

// The entry of the mount with this id; nothing when the table cannot be read or lacks it.
std::optional<MountEntry> read_mount_entry(uint64_t mount_id);

}  // namespace tallowbee::platform
