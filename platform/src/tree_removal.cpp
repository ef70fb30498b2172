/*
 * Deletes a file, a link or a whole folder tree named by a Windows path, deepest entries first.
 * The walk keeps a stack of open folders instead of recursing, and looks up each name from the
 * open descriptor of the folder that holds it. Links are not followed, and a folder on another
 * mount is reported and left in place. A failure inside the tree goes to the callback and marks
 * its folder as kept; the marks climb the stack, and at the top they become ENOTEMPTY.
 */
#include "tallowbee/platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host_stat.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

std::expected<uint64_t, int> mount_id_of(int fd) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return std::unexpected(errno);
  // The kernel tells in stx_mask which fields it filled in; without the mount id bit the result is
  // 0.
  return (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
}

// One folder being emptied; its listing's descriptor is also the base of the *at calls.
struct Frame {
  DIR* listing = nullptr;
  std::string host_name;  // its name in the folder above
  std::string windows_path;
  bool kept_entry = false;
};

// Opens a folder entry without following a link and checks it is still on `mount_id`.
std::expected<DIR*, int> open_folder(int dir, const char* name, uint64_t mount_id) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Asked of the opened descriptor, not of the name, so a mount that appeared after entry_place
  // looked still ends in EXDEV.
  auto opened_mount = mount_id_of(fd);
  if (!opened_mount || *opened_mount != mount_id) {
    ::close(fd);
    return std::unexpected(opened_mount ? EXDEV : opened_mount.error());
  }
  // On success the listing owns fd and closedir closes both; on failure fd must still be closed
  // here, with errno saved first because close can change it.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return listing;
}

using detail::is_dot_or_dot_dot;

std::unexpected<HostError> failure(int error_number, const char* call) {
  return std::unexpected(HostError::from_errno(error_number, call));
}

}  // namespace

std::expected<void, HostError> remove_item_tree(std::string_view windows_path,
                                                const InnerRemovalFailure& inner_failure) {
  auto parent = open_parent(windows_path);
  if (!parent) return std::unexpected(parent.error());
  const int top_dir = parent->directory.get();
  const char* top_name = parent->host_name.c_str();
  auto parent_mount = mount_id_of(top_dir);
  if (!parent_mount) return failure(parent_mount.error(), "statx");
  auto item = detail::entry_place(top_dir, top_name, *parent_mount);
  if (!item) return failure(item.error(), "statx");
  if (item->boundary) return failure(EXDEV, "statx");
  if (!item->is_directory) {
    // A file or link has no tree to walk, so its failure is the result itself and the callback
    // isn't used.
    if (::unlinkat(top_dir, top_name, 0) != 0) return failure(errno, "unlinkat");
    return {};
  }

  auto report = [&](const std::string& path, int error_number, const char* call) {
    if (inner_failure) inner_failure(path, HostError::from_errno(error_number, call));
  };
  auto top_listing = open_folder(top_dir, top_name, *parent_mount);
  if (!top_listing) return failure(top_listing.error(), "openat");
  std::vector<Frame> frames;
  frames.push_back(Frame{*top_listing, parent->host_name, std::string(windows_path)});

  while (true) {
    Frame& frame = frames.back();
    const int dir = ::dirfd(frame.listing);
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a cleared errno tells the two apart.
    errno = 0;
    const dirent* found = ::readdir(frame.listing);
    if (found != nullptr) {
      if (is_dot_or_dot_dot(found->d_name)) continue;
      const std::string name = found->d_name;
      const std::string path = frame.windows_path + "\\" + host_name_to_windows(name);
      auto entry = detail::entry_place(dir, name.c_str(), *parent_mount);
      if (!entry) {
        if (entry.error() == ENOENT) continue;  // gone meanwhile
        report(path, entry.error(), "statx");
        frame.kept_entry = true;
        continue;
      }
      if (entry->boundary) {
        report(path, EXDEV, "statx");
        frame.kept_entry = true;
        continue;
      }
      if (!entry->is_directory) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
          report(path, errno, "unlinkat");
          frame.kept_entry = true;
        }
        continue;
      }
      auto listing = open_folder(dir, name.c_str(), *parent_mount);
      if (!listing) {
        if (listing.error() == ENOENT) continue;
        report(path, listing.error(), "openat");
        frame.kept_entry = true;
        continue;
      }
      // The push can move the stack's storage, so `frame` must not be used after it; the next
      // round takes the new top.
      frames.push_back(Frame{*listing, name, path});
      continue;
    }

    // The folder's listing has ended (or failed): remove the folder itself.
    if (errno != 0) {
      report(frame.windows_path, errno, "readdir");
      frame.kept_entry = true;
    }
    // Taken out before pop_back destroys the frame: its names and its mark are needed for the
    // removal below.
    Frame done = std::move(frame);
    frames.pop_back();
    ::closedir(done.listing);
    if (frames.empty()) {
      // The folder can't be empty, so no removal is tried; the causes have already gone to the
      // callback.
      if (done.kept_entry) return failure(ENOTEMPTY, "unlinkat");
      // Emptied, then removed by another program: gone all the same.
      if (::unlinkat(top_dir, top_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return failure(errno, "unlinkat");
      }
      return {};
    }
    Frame& above = frames.back();
    if (::unlinkat(::dirfd(above.listing), done.host_name.c_str(), AT_REMOVEDIR) != 0) {
      // Gone meanwhile, as a vanished file is: nothing of it keeps the folder above.
      if (errno == ENOENT && !done.kept_entry) continue;
      // ENOTEMPTY on a folder with a kept entry only repeats a failure already reported further
      // down, so it is passed on by the mark alone.
      if (!(done.kept_entry && errno == ENOTEMPTY)) report(done.windows_path, errno, "unlinkat");
      above.kept_entry = true;
    } else if (done.kept_entry) {
      above.kept_entry = true;
    }
  }
}

}  // namespace tallowbee::platform
