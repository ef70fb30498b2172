// The metadata half of an inspection: what the disk says of an item (its times, owner and
// link count, through one metadata read that follows links) joined with what the scan
// recorded (its sizes, cloud state, compression and sparseness).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/platform/item_metadata.h"

namespace tallowbee::inspection {

using commands::ItemMetadata;
using commands::StorageItem;
using platform::ItemMetadataRead;

// A file time in whole seconds since 1970; none for a time before it.
std::optional<std::uint64_t> epoch_seconds_of_file_time(std::int64_t file_time);

// The extension of the path's final component: the text after its last ".". None when the
// component has no "." or its only "." is its first character; empty when it ends in ".".
std::optional<std::string_view> path_extension(std::string_view path);

// The type text shown for the item ("Folder", "PDF file", "File", ...). Reads no disk.
std::string file_type_label(const StorageItem& item);

// The owning account, "DOMAIN\name" or the bare name when the domain is empty; none for
// every failure.
std::optional<std::string> owner_of_path(std::string_view path);

// The number of hard links of the item at the path; none when it cannot be read.
std::optional<std::uint32_t> hard_link_count(std::string_view path);

// The one metadata read of an inspection; none when it failed.
std::optional<ItemMetadataRead> read_inspection_metadata(std::string_view path);

// Every field but hardLinkCount and media, which only files get: the times from the read,
// the owner looked up only when the read succeeded, the rest from the scan.
ItemMetadata item_metadata(const StorageItem& item, const std::optional<ItemMetadataRead>& read);

}  // namespace tallowbee::inspection
