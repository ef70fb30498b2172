/*
 * Reads the facts that identify an item and finds the volume a path belongs to. An identity read
 * opens the item once and takes its metadata, its volume serial and the listing check from that
 * one descriptor, so they describe the same item even if the path is renamed meanwhile. The volume
 * queries instead compare host paths with a freshly read mount table and do not open the item.
 */
#include "tallowbee/platform/item_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_stat.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/mount_table.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/volumes.h"

namespace tallowbee::platform {
namespace {

std::unexpected<ItemReadError> failed(int error_number, const char* call, bool listing = false) {
  return std::unexpected(ItemReadError{HostError::from_errno(error_number, call), listing});
}

// The item itself as an O_PATH descriptor: no link is followed, the last name included.
std::expected<UniqueFd, ItemReadError> open_item(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(ItemReadError{host.error().host_error()});
  // The root has no parent folder to open it from.
  if (*host == "/") {
    UniqueFd fd(::open("/", O_PATH | O_CLOEXEC));
    if (!fd) return failed(errno, "open");
    return fd;
  }
  auto parent = open_parent(windows_path);
  if (!parent) return std::unexpected(ItemReadError{parent.error()});
  UniqueFd fd(::openat(parent->directory.get(), parent->host_name.c_str(),
                       O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failed(errno, "openat");
  return fd;
}

// Lists the folder entry by entry until its end or the limit; only an error before the limit
// counts.
std::expected<void, ItemReadError> prove_listable(int item_fd, std::chrono::nanoseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  // An O_PATH descriptor cannot be read, so the folder is opened again through it; this is also
  // where missing read permission shows.
  const int fd = ::openat(item_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(errno, "openat", true);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return failed(error, "fdopendir", true);
  }
  std::expected<void, ItemReadError> result;
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    const int error = errno;
    // Tested after the read, so even a zero limit tries one entry, and an error that arrives past
    // the limit is dropped.
    if (std::chrono::steady_clock::now() - started >= limit) break;
    if (entry != nullptr) continue;
    if (error != 0) result = failed(error, "readdir", true);
    break;
  }
  ::closedir(listing);
  return result;
}

}  // namespace

std::expected<HostItemIdentity, ItemReadError> read_host_item_identity(
    std::string_view windows_path, std::chrono::nanoseconds listing_limit) {
  auto fd = open_item(windows_path);
  if (!fd) return std::unexpected(fd.error());
  struct statx sx;
  if (::statx(fd->get(), "", AT_EMPTY_PATH, detail::kStatxFields, &sx) != 0) {
    return failed(errno, "statx");
  }
  auto serial = volume_serial_of(fd->get());
  if (!serial) return std::unexpected(ItemReadError{serial.error()});

  // An unknown parent mount (0) affects only the mount root flag and what is derived from it, none
  // of which is used below.
  const FileStatus status = detail::status_from_statx(sx, 0);
  HostItemIdentity identity;
  identity.volume_serial = *serial;
  identity.file_id = status.file_id;
  // A link holds no file data, as a Windows link's reparse point is none: the scan counts
  // its size as 0, and so must its identity.
  if ((sx.stx_mode & S_IFMT) != S_IFLNK) {
    identity.logical_bytes = status.logical_bytes;
    identity.allocated_bytes = status.allocated_bytes;
  }
  identity.last_write_time = status.last_write_time;
  identity.link_count = sx.stx_nlink;
  identity.is_directory = (sx.stx_mode & S_IFMT) == S_IFDIR;
  identity.mount_id = status.mount_id;
  if (identity.is_directory) {
    if (auto listed = prove_listable(fd->get(), listing_limit); !listed) {
      return std::unexpected(listed.error());
    }
  }
  return identity;
}

// The longest mount point containing the path wins: with "/", "/mnt" and "/mnt/data" mounted,
// /mnt/data/x belongs to the last, but /mnt/database belongs to "/mnt", as the next character must
// be a slash.
std::optional<std::string> volume_root_of(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::nullopt;
  auto mounts = read_mount_table();
  if (!mounts) return std::nullopt;
  const MountEntry* best = nullptr;
  for (const MountEntry& mount : *mounts) {
    const std::string& point = mount.host_mount_point;
    const bool within = point == "/" || *host == point ||
                        (host->starts_with(point) && (*host)[point.size()] == '/');
    // Later entries with the same point are mounted over the earlier ones.
    if (within && (best == nullptr || point.size() >= best->host_mount_point.size())) {
      best = &mount;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->mount_point;
}

// Only an exact mount point matches; a folder below one gives Unknown.
HostDriveKind drive_kind_of_root(std::string_view windows_root) {
  auto host = windows_path_to_host(windows_root);
  auto mounts = read_mount_table();
  if (!host || !mounts) return HostDriveKind::Unknown;
  const MountEntry* found = nullptr;
  for (const MountEntry& mount : *mounts) {
    // No early exit: the last match is the mount on top.
    if (mount.host_mount_point == *host) found = &mount;
  }
  if (found == nullptr) return HostDriveKind::Unknown;
  if (found->network) return HostDriveKind::Remote;
  auto facts = read_block_device_facts(found->device_major, found->device_minor);
  // USB disks often do not report themselves as removable, so the bus counts too. Without device
  // facts the answer is Fixed.
  if (facts && (facts->removable || facts->bus == "usb")) return HostDriveKind::Removable;
  return HostDriveKind::Fixed;
}

}  // namespace tallowbee::platform
