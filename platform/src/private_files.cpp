/*
 * Stores small files that only their owner may read or write, named by Windows paths that
 * host_path maps first. The pieces fit together as a save that survives a crash: make the folder,
 * lock it, write and sync a new file under a temporary name, then rename it over the old one and
 * sync the folder. No function here does all of that, so the caller must keep the order. The lock
 * holds as long as its FolderLock object lives.
 */
#include "tallowbee/platform/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

std::expected<std::string, HostError> host_path(std::string_view windows_path) {
  auto mapped = windows_path_to_host(windows_path);
  if (!mapped) return std::unexpected(mapped.error().host_error());
  return std::move(*mapped);
}

// Reads errno, so it must come right after the failed call, before anything else can change it.
HostError last_error(const char* call) { return HostError::from_errno(errno, call); }

// Tries the full path first and climbs only when a parent is missing. With just "/a" present,
// "/a/b/c" fails with ENOENT, the recursion makes "/a/b", and the second mkdir makes "c". Folders
// that exist already keep their rights.
std::expected<void, HostError> make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    // stat follows links, so a link to a directory is accepted as one.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error("stat"));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(HostError::from_errno(ENOTDIR, "mkdir"));
    return {};
  }
  if (errno != ENOENT) return std::unexpected(last_error("mkdir"));
  const auto slash = path.find_last_of('/');
  // Ends the recursion at the top; errno is still that of the mkdir above.
  if (slash == std::string::npos || slash == 0) return std::unexpected(last_error("mkdir"));
  if (auto parent = make_directories(path.substr(0, slash)); !parent) return parent;
  // Another process may have made the folder since the first try, which is just as good.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_error("mkdir"));
}

// Syncing the folder makes the rename itself last through a crash, not only the file's contents.
// The path must hold a slash, as windows_path_to_host results do; for "/x" the part before it is
// empty, hence the special case.
void sync_parent_directory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  // Best effort: the rename has happened; failing the save now would undo nothing.
  (void)::fsync(fd.get());
}

}  // namespace

std::expected<void, HostError> create_private_directories(std::string_view windows_dir) {
  auto path = host_path(windows_dir);
  if (!path) return std::unexpected(path.error());
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  return make_directories(*path);
}

// A missing file is an empty optional and not an error, which keeps it apart from a file of zero
// bytes.
std::expected<std::optional<std::string>, HostError> read_private_file(std::string_view windows_path,
                                                                       std::size_t max_bytes) {
  auto path = host_path(windows_path);
  if (!path) return std::unexpected(path.error());
  // No final link is followed, and a pipe or device opens without waiting for a writer.
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error("open"));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error("fstat"));
  // Checked on the open descriptor, so the file that was checked is the one that is read.
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(HostError::from_win32(win32::kOpenFailed, "fstat"));
  }
  const auto too_large = [] {
    return std::unexpected(HostError::from_win32(win32::kFileTooLarge, "read"));
  };
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();

  // The file may still grow while it is read: one byte beyond the limit is enough to know.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    // Cannot wrap, as a larger size has already returned below. With a limit of 10 and 8 bytes
    // read, left is 2 and up to 3 bytes are asked for; an 11th byte then shows that the file is
    // too large.
    const std::size_t left = max_bytes - bytes.size();
    const ssize_t n = ::read(fd.get(), buffer, left < sizeof buffer ? left + 1 : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("read"));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return too_large();
  }
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, HostError> write_new_private_file(std::string_view windows_path,
                                                      std::string_view bytes) {
  auto path = host_path(windows_path);
  if (!path) return std::unexpected(path.error());
  // A fresh file, so a planted link is never written through and old rights never kept.
  // Whatever cannot be removed here, the exclusive create below reports.
  (void)::unlink(path->c_str());
  UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(last_error("open"));
  // Takes the error number as a value, because closing and unlinking may change errno before the
  // error is built. The half-written file is removed.
  const auto fail = [&](const char* call, int error_number) {
    fd.reset();
    ::unlink(path->c_str());
    return std::unexpected(HostError::from_errno(error_number, call));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    if (n == 0) return fail("write", EIO);  // no progress: never loop forever
    written += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before a caller renames the file into place, or a crash could
  // leave the final name on an incomplete file.
  if (::fsync(fd.get()) != 0) return fail("fsync", errno);
  // Released first, so that fd does not close the same number again, neither in fail nor in its
  // destructor.
  if (::close(fd.release()) != 0) return fail("close", errno);
  return {};
}

// Readers of the target see either the old file or the new one, never a mix. Both paths must be on
// one file system, or rename fails.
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

// Best effort: a bad path or a missing file is passed over without a word.
void remove_private_file(std::string_view windows_path) {
  if (auto path = host_path(windows_path)) ::unlink(path->c_str());
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // lets go of the lock
}

// Locks the folder itself, so no lock file is left behind. The lock is advisory and holds back
// only those who also call flock. A bad path, a missing folder and a timeout all give nullopt.
std::optional<FolderLock> lock_private_folder(std::string_view windows_dir) {
  auto path = host_path(windows_dir);
  if (!path) return std::nullopt;
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // A save takes milliseconds; a holder stuck far longer (a stopped program) is not waited for.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Asks without blocking and tries again every 2 ms, since a blocking flock could not keep to the
  // deadline.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Hands over the descriptor, and the lock with it; closing it here would unlock the folder at
  // once.
  return FolderLock(fd.release());
}

}  // namespace tallowbee::platform
