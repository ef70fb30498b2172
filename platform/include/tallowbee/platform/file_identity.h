// Identity of a file on this host in the Windows shape: a 32-bit volume serial per
// file system and a 128-bit file id (the inode). volume_serial_of() is the one
// function every caller (scanner, drive listing, item identity) takes the serial from,
// so the values always agree.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// The 16 bytes of a 128-bit file id, low byte first (as the file system hands it out).
using FileId = std::array<uint8_t, 16>;

// The inode widened to 128 bits: eight bytes little-endian, eight zero high bytes.
constexpr FileId file_id_from_inode(uint64_t inode) {
  FileId id{};
  for (int i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(inode >> (8 * i));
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
