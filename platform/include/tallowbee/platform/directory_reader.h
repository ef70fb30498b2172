// Lists one directory of the host in the Windows shape: getdents64 into a 64 KiB
// buffer, then one statx per entry relative to the directory (no link followed, no
// automount triggered), giving per entry its Windows name and a FileStatus. This is
// the innermost loop of a scan: records are reused between batches, a plain ASCII name
// is copied as it is, and only links cost more (readlinkat and one following stat).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

inline constexpr size_t kDirectoryBufferBytes = 65536;

struct DirectoryRecord {
  std::string name;  // Windows form (WTF-8)
  // Attributes, sizes, time, identity and link count. A mount root (another file
  // system, a bind mount, an automount point) is a reparse point tagged
  // reparse_tag::kMountPoint: a volume mount point, never to be entered.
  FileStatus status;
  std::optional<std::string> link_target;  // a symbolic link's target, Windows form
};

class DirectoryReader {
 public:
  // Opens the directory without following a link in any component.
  static std::expected<DirectoryReader, HostError> open(std::string_view windows_path);
  // Opens afresh the directory `directory_fd` refers to, with a listing of its own, and
  // never by a path that could since lead elsewhere.
  static std::expected<DirectoryReader, HostError> reopen(int directory_fd);

  int fd() const { return fd_.get(); }
  // volume_serial_of() of the directory, the mount it lies in and its file id.
  uint32_t volume_serial() const { return volume_serial_; }
  uint64_t mount_id() const { return mount_id_; }
  const FileId& file_id() const { return file_id_; }

  // The file system's name as Windows would give it ("NTFS", "FAT32", "exFAT"), else
  // the host's type name ("ext4", "btrfs"); nothing when the mount table has no entry.
  std::optional<std::string> file_system_name() const;

  // Fills `records` with the entries of the next buffer ("." and ".." left out; an
  // entry that vanished before it could be read is skipped). Returns false, with no
  // records, once the listing has ended.
  std::expected<bool, HostError> read_batch(std::vector<DirectoryRecord>& records);

  // Starts the listing again from the first entry.
  std::expected<void, HostError> rewind();

 private:
  DirectoryReader() = default;
  static std::expected<DirectoryReader, HostError> of(UniqueFd fd);

  UniqueFd fd_;
  uint32_t volume_serial_ = 0;
  uint64_t mount_id_ = 0;
  FileId file_id_{};
  std::unique_ptr<char[]> buffer_;  // kDirectoryBufferBytes, allocated on the first read
};

// The Windows form of a host file-system type name ("ntfs3" is "NTFS", "vfat" is
// "FAT32", "exfat" is "exFAT"); other names are returned as they are.
std::string windows_file_system_name(std::string_view host_type);

}  // namespace tallowbee::platform
