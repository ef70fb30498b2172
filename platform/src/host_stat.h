// statx in the Windows shape, shared by single-item reads and the directory reader.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "tallowbee/platform/file_access.h"

namespace tallowbee::platform::detail {

// One record of a getdents64 buffer.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

inline bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

inline constexpr unsigned kStatxFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO |
                                         STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME |
                                         STATX_MNT_ID;

// The file id of the entry, its reuse stamp included (see file_id_from_inode).
inline FileId statx_file_id(const struct statx& sx) {
  uint64_t stamp = 0;
  if (sx.stx_mask & STATX_BTIME) {
    stamp = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000u + sx.stx_btime.tv_nsec;
  }
  return file_id_from_inode(sx.stx_ino, stamp);
}

inline uint64_t statx_mount_id(const struct statx& sx) {
  return (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
}

// The entry lies in the mount of the folder it was listed in: the kernel says it is no
// mount root (nor an automount point) and gives its mount id.
inline bool statx_in_own_mount(const struct statx& sx) {
  return (sx.stx_mask & STATX_MNT_ID) && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
         !(sx.stx_attributes & (STATX_ATTR_MOUNT_ROOT | STATX_ATTR_AUTOMOUNT));
}

// Where an entry stands against the mount of the folder it is read from: a mount root, an entry
// of another mount or an automount point is a boundary that a deletion never crosses.
struct EntryPlace {
  bool is_directory = false;
  bool boundary = false;
  bool mount_known = false;  // the kernel gave the entry's mount id
};

// `flags` adds statx flags: AT_STATX_DONT_SYNC where a stale answer is better than a wait.
inline std::expected<EntryPlace, int> entry_place(int dir, const char* name, uint64_t mount_id,
                                                  int flags = 0) {
  struct statx sx;
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | flags, STATX_TYPE | STATX_MNT_ID,
              &sx) != 0) {
    return std::unexpected(errno);
  }
  EntryPlace place;
  place.is_directory = (sx.stx_mode & S_IFMT) == S_IFDIR;
  place.mount_known = (sx.stx_mask & STATX_MNT_ID) != 0;
  const bool root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  const bool other = place.mount_known && sx.stx_mnt_id != mount_id;
  place.boundary = root || other || (sx.stx_attributes & STATX_ATTR_AUTOMOUNT);
  return place;
}

inline int64_t file_time_from(const struct statx_timestamp& t) {
  constexpr int64_t kEpochSeconds = 11'644'473'600;
  constexpr int64_t kMaxSeconds = INT64_MAX / 10'000'000 - kEpochSeconds - 1;
  if (t.tv_sec <= -kEpochSeconds) return 0;
  if (t.tv_sec >= kMaxSeconds) return INT64_MAX;
  return (t.tv_sec + kEpochSeconds) * 10'000'000 + t.tv_nsec / 100;
}

// Fills everything but the directory bit of a link, which needs a second, following
// stat (done by the caller, for links only). `parent_mount_id` is 0 when unknown.
inline FileStatus status_from_statx(const struct statx& sx, uint64_t parent_mount_id) {
  FileStatus st;
  const uint32_t type = sx.stx_mode & S_IFMT;
  st.host_mode = sx.stx_mode;
  st.logical_bytes = sx.stx_size;
  st.allocated_bytes = sx.stx_blocks * 512;
  st.last_write_time = file_time_from(sx.stx_mtime);
  st.file_id = statx_file_id(sx);
  st.link_count = sx.stx_nlink;
  st.mount_id = statx_mount_id(sx);
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    st.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  } else if (parent_mount_id != 0 && st.mount_id != 0) {
    st.mount_root = st.mount_id != parent_mount_id;
  }
  // An automount point would mount something once entered; it is a boundary too.
  if (sx.stx_attributes & STATX_ATTR_AUTOMOUNT) st.mount_root = true;

  if (type == S_IFDIR) st.attributes |= file_attribute::kDirectory;
  if (type == S_IFLNK) {
    st.attributes |= file_attribute::kReparsePoint;
    st.reparse_tag = reparse_tag::kSymlink;
  } else if (st.mount_root) {
    st.attributes |= file_attribute::kReparsePoint;
    st.reparse_tag = reparse_tag::kMountPoint;
  }
  if (sx.stx_attributes & STATX_ATTR_COMPRESSED) st.attributes |= file_attribute::kCompressed;
  if (type == S_IFREG && st.allocated_bytes < st.logical_bytes) {
    st.attributes |= file_attribute::kSparseFile;
  }
  return st;
}

// The one extra, following stat a link costs: does it lead to a directory?
inline bool link_leads_to_directory(int dir, const char* name) {
  struct statx target;
  return ::statx(dir, name, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 &&
         (target.stx_mode & S_IFMT) == S_IFDIR;
}

// A link's target as the host stores it (bytes); the errno on failure.
inline std::expected<std::string, int> read_link_at(int dir, const char* name, uint64_t size_hint) {
  std::string buffer(size_hint > 0 && size_hint < 4096 ? size_hint + 1 : 256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    if (buffer.size() > (1u << 20)) return std::unexpected(ENAMETOOLONG);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tallowbee::platform::detail
