// The files the program keeps for itself (its state files), by Windows path. A read takes a
// whole regular file of bounded size and never follows a final symbolic link or waits on a
// pipe or device; a write creates a fresh owner-only file, flushes it to the disk and is made
// visible by a rename that replaces the old file, after which the folder is flushed too. So a
// file is always the old or the new whole text, and nothing planted in its place is read or
// written through.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Creates the folder and any missing parents (new ones owner-only); an existing folder is
// fine, anything else in its place is ERROR_PATH_NOT_FOUND.
std::expected<void, HostError> create_private_directories(std::string_view windows_dir);

// The whole file, or none when it does not exist. A symbolic link in its place fails with
// ERROR_CANT_RESOLVE_FILENAME, anything but a regular file (a folder, a pipe, a device) with
// ERROR_OPEN_FAILED, and a file of more than `max_bytes` with ERROR_FILE_TOO_LARGE.
std::expected<std::optional<std::string>, HostError> read_private_file(std::string_view windows_path,
                                                                       std::size_t max_bytes);

// Creates the file anew with owner-only rights (a leftover file or link of that name is removed
// first, never written through), writes every byte, flushes it to the disk and closes it. On
// failure the file is removed again.
std::expected<void, HostError> write_new_private_file(std::string_view windows_path,
                                                      std::string_view bytes);

// Renames `from` over `to`, replacing it, then flushes the folder's entry to the disk.
std::expected<void, HostError> rename_replacing(std::string_view from, std::string_view to);

// Removes a file; a failure is ignored (clean-up only).
void remove_private_file(std::string_view windows_path);

// An exclusive advisory lock on a folder, held until it is dropped. Programs that replace files
// in the folder by way of one temporary name take turns with it, so none removes or renames
// the temporary file of another.
class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend std::optional<FolderLock> lock_private_folder(std::string_view windows_dir);
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// Waits for the folder's lock, at most 2 s; none when the folder cannot be opened or locked in
// that time, and the caller goes on without it.
std::optional<FolderLock> lock_private_folder(std::string_view windows_dir);

}  // namespace tallowbee::platform
