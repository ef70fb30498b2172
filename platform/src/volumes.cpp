/*
 * Gathers what Windows callers ask about volumes and drives from udev, statvfs and sysfs. Volume
 * names are computed, not stored: a mount's file system UUID, or else a hash of its source,
 * becomes the GUID in the name. The way back from a name to its mount therefore builds the name of
 * each candidate mount and compares, so both directions depend on volume_name_of giving the same
 * text for the same mount. Drive hardware is found from the mount's device numbers.
 */
#include "tallowbee/platform/volumes.h"

#include <libudev.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/file_identity.h"

namespace tallowbee::platform {
namespace {

// An empty property counts as missing, so callers never get an empty string.
std::optional<std::string> property(udev_device* device, const char* key) {
  const char* value = udev_device_get_property_value(device, key);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Changes ASCII letters only, whatever the locale, so the same GUID gives the same text
// everywhere.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Accepts the 8-4-4-4-12 form in either case, without braces. A short id such as "1234-ABCD" has 9
// characters and fails at once.
bool is_guid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

// 64-bit FNV-1a, with the starting hash chosen by the caller. The unsigned char matters: a signed
// byte above 127 would spread its sign over the upper bits. The product wraps modulo 2^64.
uint64_t fnv1a(std::string_view text, uint64_t hash) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Makes a stable GUID-shaped text from two 64-bit hashes of one key; the second starts from the
// first, so the halves differ. A high half of 0x0123456789ABCDEF prints as "01234567-89ab-cdef",
// and the low half fills the last 4 and 12 digits. Changing a key or a constant renames volumes.
std::string guid_from_key(std::string_view key) {
  const uint64_t high = fnv1a(key, 0xcbf29ce484222325ULL);
  const uint64_t low = fnv1a(key, high ^ 0x9E3779B97F4A7C15ULL);
  // 32 digits, 4 dashes and the closing zero.
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

}  // namespace

std::optional<BlockDeviceFacts> read_block_device_facts(uint32_t major_number,
                                                        uint32_t minor_number) {
  if (major_number == 0) return std::nullopt;  // no device behind it (tmpfs, overlay, nfs)
  udev* context = udev_new();
  if (!context) return std::nullopt;
  udev_device* device =
      udev_device_new_from_devnum(context, 'b', makedev(major_number, minor_number));
  if (!device) {
    udev_unref(context);
    return std::nullopt;
  }
  BlockDeviceFacts facts;
  facts.label = property(device, "ID_FS_LABEL");
  facts.uuid = property(device, "ID_FS_UUID");
  facts.file_system_version = property(device, "ID_FS_VERSION");
  facts.partition_scheme = property(device, "ID_PART_ENTRY_SCHEME");
  if (auto type = property(device, "ID_PART_ENTRY_TYPE")) facts.partition_type = lower(*type);
  if (auto flags = property(device, "ID_PART_ENTRY_FLAGS")) {
    char* end = nullptr;
    // Base 0 accepts a "0x" prefix as well as decimal. The value counts only if the whole text was
    // read, so "0x1z" leaves the attributes unset.
    const unsigned long long bits = std::strtoull(flags->c_str(), &end, 0);
    if (end && *end == '\0') facts.partition_attributes = bits;
  }
  facts.bus = property(device, "ID_BUS");
  // For a partition this is the disk that holds it. A whole disk has no such parent and stands for
  // itself.
  udev_device* disk = udev_device_get_parent_with_subsystem_devtype(device, "block", "disk");
  if (!disk) {
    const char* type = udev_device_get_devtype(device);
    if (type && std::string_view(type) == "disk") disk = device;
  }
  if (disk) {
    if (const char* name = udev_device_get_sysname(disk)) facts.disk_name = name;
    if (const char* removable = udev_device_get_sysattr_value(disk, "removable")) {
      facts.removable = std::string_view(removable) == "1";
    }
    if (const char* rotational = udev_device_get_sysattr_value(disk, "queue/rotational")) {
      facts.rotational = std::string_view(rotational) == "1";
    }
  }
  udev_device_unref(device);  // the parent belongs to the device
  udev_unref(context);
  return facts;
}

std::expected<VolumeFacts, HostError> read_volume_facts(std::string_view windows_mount_point) {
  auto fd = open_directory(windows_mount_point);
  if (!fd) return std::unexpected(fd.error());
  struct statvfs info;
  if (fstatvfs(fd->get(), &info) != 0)
    return std::unexpected(HostError::from_errno(errno, "fstatvfs"));
  auto serial = volume_serial_of(fd->get());
  if (!serial) return std::unexpected(serial.error());
  VolumeFacts facts;
  facts.volume_serial = *serial;
  // Block counts are in units of f_frsize; f_bsize serves where that is 0. With a unit of 4096,
  // 1000 blocks are 4,096,000 bytes.
  const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  facts.total_bytes = static_cast<uint64_t>(info.f_blocks) * unit;
  // f_bavail leaves out the blocks reserved for the superuser, which f_bfree includes, so this can
  // be less than free_bytes.
  facts.available_bytes = static_cast<uint64_t>(info.f_bavail) * unit;
  facts.free_bytes = static_cast<uint64_t>(info.f_bfree) * unit;
  facts.read_only = (info.f_flag & ST_RDONLY) != 0;
  return facts;
}

// Picks the most lasting identity there is: a UUID in GUID form is used as it is, another UUID is
// hashed, a network mount goes by type and source, and the rest also by device numbers. The
// "uuid:", "net:" and "dev:" prefixes keep equal texts of different kinds from giving one key.
// `facts` may be null.
std::string volume_name_of(const MountEntry& mount, const BlockDeviceFacts* facts) {
  std::string guid;
  if (facts && facts->uuid && is_guid(*facts->uuid)) {
    guid = lower(*facts->uuid);
  } else if (facts && facts->uuid) {
    guid = guid_from_key("uuid:" + *facts->uuid);
  } else if (mount.network) {
    guid = guid_from_key("net:" + mount.file_system_type + ":" + mount.source);
  } else {
    guid = guid_from_key("dev:" + mount.file_system_type + ":" + mount.source + ":" +
                         std::to_string(mount.device_major) + ":" +
                         std::to_string(mount.device_minor));
  }
  return "\\\\?\\Volume{" + guid + "}\\";
}

std::optional<std::string> volume_name_of_mount_point(std::string_view windows_path) {
  // Trailing separators go, but three characters stay: "C:\mnt\" becomes "C:\mnt", while "C:\"
  // keeps the backslash that makes it a root.
  std::string path(windows_path);
  while (path.size() > 3 && (path.ends_with('\\') || path.ends_with('/'))) path.pop_back();
  auto status = read_file_status(path);
  if (!status) return std::nullopt;
  // The drive root counts as mounted too, as C:\ does on Windows.
  const bool is_root = path.size() <= 3;
  if (!status->mount_root && !is_root) return std::nullopt;
  auto found = read_mount_entry(status->mount_id);
  if (!found) return std::nullopt;
  auto facts = read_block_device_facts(found->device_major, found->device_minor);
  return volume_name_of(*found, facts ? &*facts : nullptr);
}

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Upper and lower case ASCII letters lie 32 apart: 'C' is 67 and 'c' is 99.
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The mount a device path names; the last of equal mounts, which is the one visible.
std::optional<MountEntry> mount_of_device_path(std::string_view device_path) {
  constexpr std::string_view kDriveDevice = "\\\\.\\";
  if (device_path.starts_with(kDriveDevice)) {
    // "\\.\C:" becomes "C:\", whose status gives the mount id directly, with no search through the
    // table.
    const std::string root = std::string(device_path.substr(kDriveDevice.size())) + "\\";
    auto status = read_file_status(root);
    if (!status) return std::nullopt;
    return read_mount_entry(status->mount_id);
  }
  auto table = read_mount_table();
  if (!table) return std::nullopt;
  // Volume names end in a backslash and a device path is expected without one, so it is added
  // before comparing.
  const std::string wanted = std::string(device_path) + "\\";
  std::optional<MountEntry> found;
  for (const MountEntry& mount : *table) {
    if (mount.pseudo || mount.network) continue;
    auto facts = read_block_device_facts(mount.device_major, mount.device_minor);
    if (equals_ignoring_ascii_case(volume_name_of(mount, facts ? &*facts : nullptr), wanted)) {
      found = mount;
    }
  }
  return found;
}

// getline drops the line end, so a sysfs value of "0" and a newline compares equal to "0". An
// unreadable or empty file gives nothing.
std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

std::optional<DriveHardware> read_drive_hardware(std::string_view device_path) {
  auto mount = mount_of_device_path(device_path);
  if (!mount) return std::nullopt;
  // The kernel keeps a link here for each block device, such as 8:1. Mounts with major number 0
  // have none, so realpath fails and the answer is empty.
  const std::string link = "/sys/dev/block/" + std::to_string(mount->device_major) + ":" +
                           std::to_string(mount->device_minor);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  std::string disk = resolved.get();
  // A partition's queue and name are its disk's, one folder up.
  if (std::ifstream(disk + "/partition")) disk = disk.substr(0, disk.rfind('/'));
  // For a partition ".../block/sda/sda1" the path is ".../block/sda" by now, and the name is
  // "sda".
  const std::string name = disk.substr(disk.rfind('/') + 1);
  // Tested before the queue, because an NVMe drive also reports itself as not rotational and would
  // come out as Ssd.
  if (name.starts_with("nvme")) return DriveHardware::Nvme;
  auto rotational = read_first_line(disk + "/queue/rotational");
  if (rotational == "0") return DriveHardware::Ssd;
  if (rotational == "1") return DriveHardware::HardDrive;
  return std::nullopt;
}

}  // namespace tallowbee::platform
