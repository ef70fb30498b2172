// Opening and reading files by Windows path without ever following a symbolic link:
// no component of the path may be a link (openat2 with RESOLVE_NO_SYMLINKS, or a
// walk of O_NOFOLLOW opens where openat2 is missing, which also lifts the 4096-byte
// path limit). A path through a link fails with ERROR_CANT_RESOLVE_FILENAME.
// FileStatus gives a file's metadata in the Windows shape the scanner and the
// cleanup checks use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tallowbee/platform/file_attributes.h"
#include "tallowbee/platform/file_identity.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A file's metadata in the Windows shape.
struct FileStatus {
  // FILE_ATTRIBUTE_*: directory (also for a link whose target is a directory),
  // reparse point for links and mount roots, compressed, sparse (a regular file
  // with fewer bytes allocated than its length).
  uint32_t attributes = 0;
  uint32_t reparse_tag = 0;  // reparse_tag::kSymlink, kMountPoint or 0
  uint64_t logical_bytes = 0;
  uint64_t allocated_bytes = 0;
  int64_t last_write_time = 0;  // FILETIME ticks (100 ns since 1601-01-01 UTC)
  FileId file_id{};
  uint64_t link_count = 0;
  uint64_t mount_id = 0;    // the host's id of the mount that holds the entry
  bool mount_root = false;  // the entry is the root of a mount (or an automount point)
  uint32_t host_mode = 0;   // st_mode, for the few callers that need the host type
};

// Opens a directory for listing. No component, the last one included, may be a link.
std::expected<UniqueFd, HostError> open_directory(std::string_view windows_path);

// Opens the directory that holds the item at `windows_path` (an O_PATH descriptor, fit
// for the *at calls) and gives the item's host name within it. The drive root has no
// parent: ERROR_INVALID_PARAMETER.
struct ParentDirectory {
  UniqueFd directory;
  std::string host_name;
};
std::expected<ParentDirectory, HostError> open_parent(std::string_view windows_path);

enum class LinkMode { NoFollow, Follow };

// The item's metadata. NoFollow describes a final link itself (and never passes a link
// on the way); Follow resolves links like an ordinary open.
std::expected<FileStatus, HostError> read_file_status(std::string_view windows_path,
                                                      LinkMode mode = LinkMode::NoFollow);

// The same for an entry of an open directory, as the directory reader gives it.
std::expected<FileStatus, HostError> read_file_status_at(int directory_fd,
                                                         std::string_view host_name);

// The target of the symbolic link at `windows_path`, in Windows form.
std::expected<std::string, HostError> read_link_target(std::string_view windows_path);

// The canonical Windows path of an existing item, every link resolved.
std::expected<std::string, HostError> resolve_final_path(std::string_view windows_path);

// The Windows path an open item has now (it follows a rename), from the descriptor alone.
std::expected<std::string, HostError> final_path_of(int fd);

}  // namespace tallowbee::platform
