#include "tallowbee/platform/file_access.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host_stat.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// 0 unknown, 1 usable, 2 missing (old kernel, or a sandbox that refuses the call).
std::atomic<int> openat2_state{0};

std::unexpected<HostError> errno_error(const char* call) {
  return std::unexpected(HostError::from_errno(errno, call));
}

int try_openat2(const std::string& host_path, uint64_t flags) {
  if (openat2_state.load(std::memory_order_relaxed) == 2) return -ENOSYS;
  struct open_how how {};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, host_path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    openat2_state.store(1, std::memory_order_relaxed);
    return static_cast<int>(fd);
  }
  const int error = errno;
  if (error == ENOSYS || (error == EPERM && openat2_state.load() == 0)) {
    openat2_state.store(2, std::memory_order_relaxed);
    return -ENOSYS;
  }
  return -error;
}

// O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory"; openat2 calls it
// ELOOP, and so do we.
int open_no_follow_at(int dir, const char* name, int flags) {
  int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    const bool link = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : ENOTDIR;
  }
  return fd;
}

// Walks the path one component at a time. Each name is at most NAME_MAX bytes, so the
// whole path may be longer than PATH_MAX.
std::expected<UniqueFd, HostError> walk_open(const std::string& host_path, int final_flags) {
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno_error("open");
  size_t pos = 1;
  std::string name;
  while (true) {
    size_t end = host_path.find('/', pos);
    const bool last = end == std::string::npos;
    name.assign(host_path, pos, last ? std::string::npos : end - pos);
    if (last) {
      int fd = open_no_follow_at(dir.get(), name.c_str(), final_flags);
      if (fd < 0 && errno == ENOTDIR && (final_flags & O_DIRECTORY) != 0) {
        // The last name is there but is no folder: as Windows lists it, an invalid
        // directory name, not a path that is missing.
        return std::unexpected(HostError::from_win32(win32::kDirectory, "openat"));
      }
      if (fd < 0) return errno_error("openat");
      return UniqueFd(fd);
    }
    int fd = open_no_follow_at(dir.get(), name.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0) return errno_error("openat");
    dir.reset(fd);
    pos = end + 1;
  }
}

std::expected<UniqueFd, HostError> open_no_symlinks(const std::string& host_path, int flags) {
  if (host_path == "/") {
    int fd = ::open("/", flags | O_CLOEXEC);
    if (fd < 0) return errno_error("open");
    return UniqueFd(fd);
  }
  if (host_path.size() < PATH_MAX) {
    int fd = try_openat2(host_path, static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd >= 0) return UniqueFd(fd);
    // ENOTDIR may hide a final link (O_NOFOLLOW with O_DIRECTORY); the walk tells.
    if (fd != -ENOSYS && fd != -ENAMETOOLONG && fd != -ENOTDIR) {
      errno = -fd;
      return errno_error("openat2");
    }
  }
  return walk_open(host_path, flags);
}

std::expected<std::string, HostError> map_to_host(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  return std::move(*host);
}

std::expected<FileStatus, HostError> stat_at(int dir, const char* name, int flags,
                                             uint64_t parent_mount_id) {
  struct statx sx;
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, detail::kStatxFields, &sx) != 0) {
    return errno_error("statx");
  }
  FileStatus status = detail::status_from_statx(sx, parent_mount_id);
  // A link to a directory carries the directory bit, like a Windows directory link.
  if ((sx.stx_mode & S_IFMT) == S_IFLNK && detail::link_leads_to_directory(dir, name)) {
    status.attributes |= file_attribute::kDirectory;
  }
  return status;
}

uint64_t mount_id_of(int fd) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return 0;
  return detail::statx_mount_id(sx);
}

}  // namespace

std::expected<UniqueFd, HostError> open_directory(std::string_view windows_path) {
  auto host = map_to_host(windows_path);
  if (!host) return std::unexpected(host.error());
  return open_no_symlinks(*host, O_RDONLY | O_DIRECTORY);
}

std::expected<ParentDirectory, HostError> open_parent(std::string_view windows_path) {
  auto host = map_to_host(windows_path);
  if (!host) return std::unexpected(host.error());
  if (*host == "/")
    return std::unexpected(HostError::from_win32(win32::kInvalidParameter, "open_parent"));
  const size_t slash = host->rfind('/');
  std::string parent = slash == 0 ? std::string("/") : host->substr(0, slash);
  auto dir = open_no_symlinks(parent, O_PATH | O_DIRECTORY);
  if (!dir) {
    // A file where the item's folder should be: the item's path is not there.
    if (dir.error().is_win32() && dir.error().code() == win32::kDirectory)
      return std::unexpected(HostError::from_win32(win32::kPathNotFound, "open_parent"));
    return std::unexpected(dir.error());
  }
  return ParentDirectory{std::move(*dir), host->substr(slash + 1)};
}

std::expected<FileStatus, HostError> read_file_status_at(int directory_fd,
                                                         std::string_view host_name) {
  const std::string name(host_name);
  return stat_at(directory_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, mount_id_of(directory_fd));
}

std::expected<FileStatus, HostError> read_file_status(std::string_view windows_path,
                                                      LinkMode mode) {
  auto host = map_to_host(windows_path);
  if (!host) return std::unexpected(host.error());
  if (mode == LinkMode::Follow) return stat_at(AT_FDCWD, host->c_str(), 0, 0);
  if (*host == "/") return stat_at(AT_FDCWD, "/", AT_SYMLINK_NOFOLLOW, 0);
  auto parent = open_parent(windows_path);
  if (!parent) return std::unexpected(parent.error());
  return stat_at(parent->directory.get(), parent->host_name.c_str(), AT_SYMLINK_NOFOLLOW,
                 mount_id_of(parent->directory.get()));
}

std::expected<std::string, HostError> read_link_target(std::string_view windows_path) {
  auto parent = open_parent(windows_path);
  if (!parent) return std::unexpected(parent.error());
  auto target = detail::read_link_at(parent->directory.get(), parent->host_name.c_str(), 0);
  if (!target) {
    if (target.error() == EINVAL) {
      return std::unexpected(HostError::from_win32(win32::kNotAReparsePoint, "readlinkat"));
    }
    return std::unexpected(HostError::from_errno(target.error(), "readlinkat"));
  }
  return host_link_target_to_windows(*target);
}

std::expected<std::string, HostError> resolve_final_path(std::string_view windows_path) {
  auto host = map_to_host(windows_path);
  if (!host) return std::unexpected(host.error());
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(host->c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return errno_error("realpath");
  auto mapped = host_path_to_windows(resolved.get());
  if (!mapped) return std::unexpected(mapped.error().host_error());
  return std::move(*mapped);
}

std::expected<std::string, HostError> final_path_of(int fd) {
  // A removed item keeps its old path with " (deleted)" added: it has none any more.
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno_error("fstat");
  if (st.st_nlink == 0) return std::unexpected(HostError::from_errno(ENOENT, "fstat"));
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  std::string host(PATH_MAX, '\0');
  const ssize_t length = ::readlink(proc_path.c_str(), host.data(), host.size());
  if (length < 0) return errno_error("readlink");
  // A longer path was cut short: no path rather than a wrong one.
  if (static_cast<size_t>(length) >= host.size()) {
    return std::unexpected(HostError::from_errno(ENAMETOOLONG, "readlink"));
  }
  host.resize(static_cast<size_t>(length));
  // Sockets and pipes have no path in any folder.
  if (!host.starts_with('/')) return std::unexpected(HostError::from_errno(ENOENT, "readlink"));
  auto mapped = host_path_to_windows(host);
  if (!mapped) return std::unexpected(mapped.error().host_error());
  return std::move(*mapped);
}

}  // namespace tallowbee::platform
