// Identity of a file on this host in the Windows shape: a 32-bit volume serial per
// file system and a 128-bit file id (the inode and its reuse stamp). volume_serial_of() is
// the one function every caller (scanner, drive listing, item identity) takes the serial
// from, so the values always agree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// The 16 bytes of a 128-bit file id, low byte first (as the file system hands it out).
using FileId = std::array<uint8_t, 16>;

// The inode widened to 128 bits: its eight bytes little-endian, then the eight of the
// inode's reuse stamp. ext4 and xfs give a freed inode to the next new file at once, and a
// file restored in a deleted one's place (cp -p, tar, rsync) then has its inode, size and
// modification time; the stamp tells the two apart as the sequence number in an NTFS file
// id does. It is the birth time in nanoseconds where the file system keeps one (no tool can
// set it, and hard links share it); without one it is 0 and the id is the bare inode.
constexpr FileId file_id_from_inode(uint64_t inode, uint64_t reuse_stamp = 0) {
  FileId id{};
  for (int i = 0; i < 8; ++i) {
    id[i] = static_cast<uint8_t>(inode >> (8 * i));
    id[8 + i] = static_cast<uint8_t>(reuse_stamp >> (8 * i));
  }
  return id;
}

// The volume serial of the file system that holds the open file `fd`. It is folded
// from the file system's id (statfs f_fsid, which ext4, btrfs and others derive from
// their UUID, so it survives a reboot) and its type; a file system that reports no
// id falls back to its device number. The value is the same for every file of one
// file system, whatever the file's own device number says (overlayfs reports the
// lower layer's device for files).
std::expected<uint32_t, HostError> volume_serial_of(int fd);

}  // namespace tallowbee::platform
