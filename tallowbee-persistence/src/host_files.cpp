/*
 * Carries out directory creation, whole-file reads, exclusive writes and renames with POSIX calls,
 * taking Windows paths and mapping each to a host path first. A durable replacement takes two
 * calls in order: write_new_file puts flushed bytes under a new name, then rename_replacing moves
 * that name over the target and syncs its folder. No state is kept between calls. Errors carry the
 * errno value and the name of the call that failed.
 */
#include "host_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::persistence::host {
namespace {

std::expected<std::string, HostError> host_path(std::string_view windows_path) {
  auto mapped = platform::windows_path_to_host(windows_path);
  if (!mapped) return std::unexpected(mapped.error().host_error());
  return std::move(*mapped);
}

// Call it directly after the failing call, because any later system call may overwrite errno.
HostError last_error(const char* call) { return HostError::from_errno(errno, call); }

// Tries the deepest directory first and climbs only on ENOENT. With only "/a" present, "/a/b/c"
// fails, the recursion creates "/a/b", and the second mkdir then creates "/a/b/c".
std::expected<void, HostError> make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    struct stat st;
    // EEXIST is also reported for a plain file, so the type is checked; stat follows links, so a
    // link to a directory is accepted.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error("stat"));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(HostError::from_errno(ENOTDIR, "mkdir"));
    return {};
  }
  if (errno != ENOENT) return std::unexpected(last_error("mkdir"));
  const auto slash = path.find_last_of('/');
  // Ends the recursion when no parent is left to create; errno still holds the ENOENT from mkdir.
  if (slash == std::string::npos || slash == 0) return std::unexpected(last_error("mkdir"));
  if (auto parent = make_directories(path.substr(0, slash)); !parent) return parent;
  // EEXIST counts as success here because another process may have created the directory since the
  // first attempt.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_error("mkdir"));
}

void sync_parent_directory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A file directly below the root has its only slash at 0, where the substring would be empty.
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened; failing the save now would undo nothing.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, HostError> create_directories(std::string_view windows_dir) {
  auto path = host_path(windows_dir);
  if (!path) return std::unexpected(path.error());
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  // Trailing slashes had to go first: for "/a/b/" the parent cut would give "/a/b", the same
  // directory again.
  return make_directories(*path);
}

std::expected<std::optional<std::string>, HostError> read_whole_file(std::string_view windows_path) {
  auto path = host_path(windows_path);
  if (!path) return std::unexpected(path.error());
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT means "no file"; a refused permission, for one, stays an error, so the caller
    // can't mistake an existing file for a missing one.
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error("open"));
  }
  std::string bytes;
  struct stat st;
  // Only saves reallocations; the loop below reads to the end whatever size was reported.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Captured before close, which may change errno.
      const HostError error = last_error("read");
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, HostError> write_new_file(std::string_view windows_path, std::string_view bytes) {
  auto path = host_path(windows_path);
  if (!path) return std::unexpected(path.error());
  // A fresh file, so a planted link is never written through and old rights never kept.
  // Whatever cannot be removed here, the exclusive create below reports.
  (void)::unlink(path->c_str());
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error("open"));
  // Callers pass errno as an argument, so its value is fixed before close and unlink can change
  // it.
  const auto fail = [&](const char* call, int error_number) {
    ::close(fd);
    ::unlink(path->c_str());
    return std::unexpected(HostError::from_errno(error_number, call));
  };
  std::size_t written = 0;
  // One write may accept only part: if 4096 of 10000 bytes go out, the next round starts at offset
  // 4096 with 5904 left.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    if (n == 0) return fail("write", EIO);  // no progress: never loop forever
    written += static_cast<std::size_t>(n);
  }
  // Must succeed before the caller renames the file, or a crash could leave the final name on
  // incomplete data.
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // Doesn't go through `fail`, which would close the descriptor a second time; Linux releases it
  // even when close reports an error.
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(path->c_str());
    return std::unexpected(HostError::from_errno(error_number, "close"));
  }
  return {};
}

std::expected<void, HostError> rename_replacing(std::string_view from, std::string_view to) {
  auto from_path = host_path(from);
  if (!from_path) return std::unexpected(from_path.error());
  auto to_path = host_path(to);
  if (!to_path) return std::unexpected(to_path.error());
  if (::rename(from_path->c_str(), to_path->c_str()) != 0) {
    return std::unexpected(last_error("rename"));
  }
  sync_parent_directory(*to_path);
  return {};
}

void remove_file(std::string_view windows_path) {
  if (auto path = host_path(windows_path)) ::unlink(path->c_str());
}

std::optional<std::string> per_user_data_folder() {
  std::string folder;
  // An empty or relative value fails the test for a leading slash and is treated as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
      home = env;
    } else {
      struct passwd entry;
      struct passwd* found = nullptr;
      std::vector<char> buffer(16384);
      // A user without an entry gives a zero result with `found` null, so both are tested.
      if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
          found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
      }
      // Copied while `buffer` is alive, since pw_dir points into it.
      home = found->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" becomes empty here, giving "/.local/share" without a doubled slash.
    folder = (home == "/" ? "" : home) + "/.local/share";
  }
  return windows_form_of_host_path(folder);
}

std::optional<std::string> windows_form_of_host_path(std::string_view text) {
  if (!text.starts_with('/')) return std::nullopt;
  auto mapped = platform::host_path_to_windows(text);
  if (!mapped) return std::nullopt;
  return std::move(*mapped);
}

}  // namespace tallowbee::persistence::host
