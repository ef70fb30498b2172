#include "tallowbee/platform/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_stat.h"
#include "tallowbee/platform/file_identity.h"
#include "tallowbee/platform/mount_table.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

using detail::is_dot_or_dot_dot;
using detail::LinuxDirent64;

// The buffer the thread's last reader let go of; getdents64 overwrites what it uses, so
// none is ever cleared.
thread_local std::unique_ptr<char[]> spare_buffer;

// The names of records a shorter buffer left over: the next longer one fills them again
// instead of allocating, as a record reused in place does.
thread_local std::vector<std::string> spare_names;
constexpr size_t kSpareNames = 4096;

void set_record_count(std::vector<DirectoryRecord>& records, size_t used) {
  for (size_t i = used; i < records.size() && spare_names.size() < kSpareNames; ++i) {
    spare_names.push_back(std::move(records[i].name));
  }
  records.resize(used);
}

// An entry whose statx failed for another reason than vanishing keeps what the
// listing itself said, so the folder's contents are not silently shortened. Its file id
// lacks the reuse stamp, so a later read that has one finds the item changed.
FileStatus status_from_dirent(const LinuxDirent64& d) {
  FileStatus st;
  st.file_id = file_id_from_inode(d.d_ino);
  if (d.d_type == DT_DIR) st.attributes = file_attribute::kDirectory;
  if (d.d_type == DT_LNK) {
    st.attributes = file_attribute::kReparsePoint;
    st.reparse_tag = reparse_tag::kSymlink;
  }
  return st;
}

}  // namespace

void detail::ListingBufferRelease::operator()(char* buffer) const {
  if (spare_buffer) {
    delete[] buffer;
  } else {
    spare_buffer.reset(buffer);
  }
}

std::string windows_file_system_name(std::string_view host_type) {
  if (host_type == "ntfs" || host_type == "ntfs3") return "NTFS";
  if (host_type == "vfat" || host_type == "msdos") return "FAT32";
  if (host_type == "exfat") return "exFAT";
  return std::string(host_type);
}

std::expected<DirectoryReader, HostError> DirectoryReader::open(std::string_view windows_path) {
  auto fd = open_directory(windows_path);
  if (!fd) return std::unexpected(fd.error());
  return of(std::move(*fd));
}

std::expected<DirectoryReader, HostError> DirectoryReader::reopen(int directory_fd) {
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(HostError::from_errno(errno, "openat"));
  return of(UniqueFd(fd));
}

std::expected<DirectoryReader, HostError> DirectoryReader::open_listed(
    std::string_view windows_path, const ListedVolume& listed) {
  auto fd = open_directory(windows_path);
  if (!fd) return std::unexpected(fd.error());
  DirectoryReader reader;
  reader.fd_ = std::move(*fd);
  reader.volume_serial_ = listed.volume_serial;
  reader.mount_id_ = listed.mount_id;
  // Without a mount id there is nothing to bear the volume out with.
  reader.volume_confirmed_ = listed.mount_id == 0;
  return reader;
}

std::expected<DirectoryReader, HostError> DirectoryReader::of(UniqueFd fd) {
  DirectoryReader reader;
  reader.fd_ = std::move(fd);
  if (auto learned = reader.learn_volume(); !learned) return std::unexpected(learned.error());
  return reader;
}

std::expected<void, HostError> DirectoryReader::learn_volume() {
  struct statx sx;
  if (::statx(fd_.get(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | STATX_MNT_ID, &sx) != 0) {
    return std::unexpected(HostError::from_errno(errno, "statx"));
  }
  auto serial = volume_serial_of(fd_.get());
  if (!serial) return std::unexpected(serial.error());
  volume_serial_ = *serial;
  mount_id_ = detail::statx_mount_id(sx);
  file_id_ = detail::statx_file_id(sx);
  return {};
}

std::expected<void, HostError> DirectoryReader::confirm_volume(uint64_t entry_mount_id) {
  volume_confirmed_ = true;
  if (entry_mount_id == mount_id_) return {};
  return learn_volume();
}

std::optional<std::string> DirectoryReader::file_system_name() const {
  auto mount = read_mount_entry(mount_id_);
  if (!mount) return std::nullopt;
  return windows_file_system_name(mount->file_system_type);
}

std::expected<void, HostError> DirectoryReader::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0)
    return std::unexpected(HostError::from_errno(errno, "lseek"));
  return {};
}

std::expected<bool, HostError> DirectoryReader::read_batch(std::vector<DirectoryRecord>& records) {
  if (!buffer_) buffer_.reset(spare_buffer ? spare_buffer.release() : new char[kDirectoryBufferBytes]);
  size_t used = 0;
  // A buffer of only "." and ".." (or of vanished entries) is read past, so an empty
  // batch always means the end.
  while (used == 0) {
    const long bytes = ::syscall(SYS_getdents64, fd_.get(), buffer_.get(), kDirectoryBufferBytes);
    if (bytes < 0) return std::unexpected(HostError::from_errno(errno, "getdents64"));
    if (bytes == 0) break;
    for (long offset = 0; offset < bytes;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + offset);
      offset += d->d_reclen;
      if (is_dot_or_dot_dot(d->d_name)) continue;

      // A folder may be the mount point of a network share; its cached attributes
      // are enough (a folder's size counts for nothing) and a dead server cannot
      // stall the listing of its parent.
      int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
      if (d->d_type == DT_DIR) flags |= AT_STATX_DONT_SYNC;
      struct statx sx;
      FileStatus status;
      if (::statx(fd_.get(), d->d_name, flags, detail::kStatxFields, &sx) == 0) {
        if (!volume_confirmed_ && detail::statx_in_own_mount(sx)) {
          if (auto confirmed = confirm_volume(sx.stx_mnt_id); !confirmed) {
            records.clear();
            return std::unexpected(confirmed.error());
          }
        }
        status = detail::status_from_statx(sx, mount_id_);
      } else if (errno == ENOENT) {
        continue;  // removed since the listing
      } else {
        status = status_from_dirent(*d);
      }

      if (used == records.size()) {
        records.emplace_back();
        if (!spare_names.empty()) {
          records.back().name = std::move(spare_names.back());
          spare_names.pop_back();
        }
      }
      DirectoryRecord& record = records[used++];
      record.name.clear();
      append_host_name_as_windows(record.name, d->d_name);
      record.status = status;
      record.link_target.reset();
      if (status.reparse_tag == reparse_tag::kSymlink) {
        if (auto target = detail::read_link_at(fd_.get(), d->d_name, status.logical_bytes)) {
          record.link_target = host_link_target_to_windows(*target);
        }
        if (detail::link_leads_to_directory(fd_.get(), d->d_name)) {
          record.status.attributes |= file_attribute::kDirectory;
        }
      }
    }
  }
  set_record_count(records, used);
  return used != 0;
}

}  // namespace tallowbee::platform
