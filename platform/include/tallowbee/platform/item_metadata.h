// What the inspector reads of one item on the disk: its times and size, its owner and its
// hard-link count. Every read follows links, so a link is described by its target, as an
// ordinary open of the path would see it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// Times are FILETIME ticks (100 ns since 1601-01-01 UTC).
struct ItemMetadataRead {
  std::optional<int64_t> creation_time;  // none where the file system keeps no birth time
  int64_t last_access_time = 0;
  int64_t last_write_time = 0;
  uint64_t size = 0;
};

// Reads the item the path leads to. Where that is refused, the directory entry of the path
// itself is taken instead, unless the entry is a link: a link whose target cannot be reached
// fails with the refusal.
std::expected<ItemMetadataRead, HostError> read_item_metadata(std::string_view windows_path);

// The name of the account that owns the item; none for every failure, an account without
// a name included. Accounts here have no domain.
std::optional<std::string> owner_account_name(std::string_view windows_path);

// How many names the item has on its file system (at most 2^32 - 1); none when it cannot be
// read.
std::optional<uint32_t> hard_link_count_of(std::string_view windows_path);

}  // namespace tallowbee::platform
