// Lists one directory of the host in the Windows shape: getdents64 into a 64 KiB
// buffer, then one statx per entry relative to the directory (no link followed, no
// automount triggered), giving per entry its Windows name and a FileStatus. This is
// the innermost loop of a scan: records are reused between batches, a plain ASCII name
// is copied as it is, and only links cost more (readlinkat and one following stat).
// A folder that a listing showed is opened with what that listing knew of its volume,
// so a scan asks for the volume once, at its root, and not again for every folder.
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

// The volume a listed folder lies in, as the listing of its parent had it: the parent's
// volume serial and the mount its entry was on.
struct ListedVolume {
  uint32_t volume_serial = 0;
  uint64_t mount_id = 0;
};

namespace detail {
// Gives a listing buffer back to the thread that lets it go: a scan opens a reader for
// every folder, and the next one on that thread takes the buffer instead of a new one.
struct ListingBufferRelease {
  void operator()(char* buffer) const;
};
}  // namespace detail

class DirectoryReader {
 public:
  // Opens the directory without following a link in any component.
  static std::expected<DirectoryReader, HostError> open(std::string_view windows_path);
  // Opens, the same way, a plain folder (no mount root) that a listing showed on
  // `listed`, and takes its volume from there instead of asking again. The first buffer
  // bears it out: an entry that is no mount root but lies on another mount shows that
  // the folder was replaced by another mount since, and then the volume is read afresh
  // before that buffer is returned. file_id() is not known then (zero).
  static std::expected<DirectoryReader, HostError> open_listed(std::string_view windows_path,
                                                               const ListedVolume& listed);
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
  // Reads the volume and mount of the open directory itself.
  std::expected<void, HostError> learn_volume();
  // The mount of an entry that is no mount root is the directory's own: when it is not
  // the one taken from the listing, the volume is read afresh.
  std::expected<void, HostError> confirm_volume(uint64_t entry_mount_id);

  UniqueFd fd_;
  uint32_t volume_serial_ = 0;
  uint64_t mount_id_ = 0;
  FileId file_id_{};
  bool volume_confirmed_ = true;  // false until a listed folder's first entry bears it out
  // kDirectoryBufferBytes, taken on the first read.
  std::unique_ptr<char[], detail::ListingBufferRelease> buffer_;
};

// The Windows form of a host file-system type name ("ntfs3" is "NTFS", "vfat" is
// "FAT32", "exfat" is "exFAT"); other names are returned as they are.
std::string windows_file_system_name(std::string_view host_type);

}  // namespace tallowbee::platform
