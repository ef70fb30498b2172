// One item's current state on disk, read before anything is deleted: the item itself is
// opened (a link is never followed, nor any link on the way), its volume serial comes from
// volume_serial_of() like every scanned node's, and a folder must prove within a time limit
// that its contents can be listed. volume_root_of() and drive_kind_of_root() give the volume
// an item lies on, from the mount table alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/platform/file_identity.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

struct HostItemIdentity {
  uint32_t volume_serial = 0;
  FileId file_id{};
  uint64_t logical_bytes = 0;
  uint64_t allocated_bytes = 0;
  int64_t last_write_time = 0;  // FILETIME ticks
  uint32_t link_count = 0;
  bool is_directory = false;
  uint64_t mount_id = 0;
};

struct ItemReadError {
  HostError error;
  bool while_listing = false;  // the folder's listing failed, not the open or the queries
};

inline constexpr std::chrono::milliseconds kFolderListingLimit{250};

// Opens the item without following a link and reads its identity. A folder is listed until
// its end or until `listing_limit` has passed, whichever comes first; a listing error before
// then fails the read.
std::expected<HostItemIdentity, ItemReadError> read_host_item_identity(
    std::string_view windows_path, std::chrono::nanoseconds listing_limit = kFolderListingLimit);

// The mount point (with its trailing backslash, "C:\" for the root) of the volume that holds
// the path, told from the path's text and the mount table, as Windows tells it for a path
// that need not exist; none when the path cannot be mapped or the table cannot be read.
std::optional<std::string> volume_root_of(std::string_view windows_path);

enum class HostDriveKind { Fixed, Removable, Remote, Unknown };

// The kind of the volume mounted at `windows_root` (a root volume_root_of gave): a network
// file system is remote, a disk that says it is removable or sits on USB is removable.
HostDriveKind drive_kind_of_root(std::string_view windows_root);

}  // namespace tallowbee::platform
