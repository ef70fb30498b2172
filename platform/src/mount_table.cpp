/*
 * Lists the mounts that this process sees, read through libmount from /proc/self/mountinfo, with
 * each mount point also given as a Windows path. Nothing is kept between calls: read_mount_entry
 * reads the whole table again to find one id.
 */
#include "tallowbee/platform/mount_table.h"

#include <libmount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

std::string text_or_empty(const char* s) {
  return s ? std::string(s) : std::string();
}

// Compares whole items between commas, so "ro" is not found in "rw,errors=remount-ro". The last
// item has no comma after it; its end is the end of the text, which puts pos past the size and
// ends the loop.
bool has_option(const char* options, std::string_view name) {
  if (!options) return false;
  std::string_view all(options);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string_view::npos) end = all.size();
    if (all.substr(pos, end - pos) == name) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::expected<std::vector<MountEntry>, HostError> read_mount_table() {
  libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
  if (!table) {
    // errno may still be 0 after a failure, and ENOENT then keeps the error from carrying a
    // success code.
    return std::unexpected(
        HostError::from_errno(errno ? errno : ENOENT, "mnt_new_table_from_file"));
  }
  libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
  std::vector<MountEntry> mounts;
  libmnt_fs* fs = nullptr;
  while (iter && mnt_table_next_fs(table, iter, &fs) == 0) {
    MountEntry entry;
    entry.mount_id = static_cast<uint64_t>(mnt_fs_get_id(fs));
    entry.parent_id = static_cast<uint64_t>(mnt_fs_get_parent_id(fs));
    const dev_t dev = mnt_fs_get_devno(fs);
    entry.device_major = major(dev);
    entry.device_minor = minor(dev);
    // The strings belong to the table, so they are copied before it is released below.
    entry.root = text_or_empty(mnt_fs_get_root(fs));
    entry.host_mount_point = text_or_empty(mnt_fs_get_target(fs));
    auto windows = host_path_to_windows(entry.host_mount_point);
    if (!windows) continue;  // a mount outside our root (another namespace's view)
    entry.mount_point = std::move(*windows);
    // Each mount point ends in one backslash. The root is already "C:\", while "/mnt/x" comes back
    // as "C:\mnt\x" and gets its backslash here.
    if (!entry.mount_point.ends_with('\\')) entry.mount_point.push_back('\\');
    entry.file_system_type = text_or_empty(mnt_fs_get_fstype(fs));
    entry.source = text_or_empty(mnt_fs_get_source(fs));
    // These are the options of the mount itself, so a read-only bind mount shows even where its
    // file system is writable.
    entry.read_only = has_option(mnt_fs_get_vfs_options(fs), "ro");
    entry.pseudo = mnt_fs_is_pseudofs(fs) == 1;
    entry.network = mnt_fs_is_netfs(fs) == 1;
    mounts.push_back(std::move(entry));
  }
  if (iter) mnt_free_iter(iter);
  mnt_unref_table(table);
  return mounts;
}

// A table that cannot be read gives the same empty answer as an unknown id.
std::optional<MountEntry> read_mount_entry(uint64_t mount_id) {
  auto mounts = read_mount_table();
  if (!mounts) return std::nullopt;
  for (MountEntry& mount : *mounts) {
    if (mount.mount_id == mount_id) return std::move(mount);
  }
  return std::nullopt;
}

}  // namespace tallowbee::platform
