/*
 * Builds the metadata record of an inspected item from two sources: what the scan stored in the
 * item and a fresh read of the path, which may have failed. item_metadata merges them, takes the
 * times from the disk where it can and falls back on the scan for the modification time. The hard
 * link count is not filled in there; it has a lookup of its own.
 */
#include "tallowbee/inspection/item_metadata.h"

#include "tallowbee/platform/file_attributes.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::inspection {
namespace {

using commands::AccessStatus;
using commands::CloudState;
using commands::ItemType;

}  // namespace

// File times count 100-nanosecond ticks, so 25,000,000 ticks past the Unix epoch give 2 seconds,
// rounded down. An earlier time gives none, as the unsigned cast would turn it into a huge number.
std::optional<std::uint64_t> epoch_seconds_of_file_time(std::int64_t file_time) {
  if (file_time < platform::kUnixEpochAsFileTime) return std::nullopt;
  return static_cast<std::uint64_t>((file_time - platform::kUnixEpochAsFileTime) / 10'000'000);
}

// Only the last component counts: "C:\a.b\notes" has no extension, and neither has ".profile",
// whose single dot leads the name. "a." has an empty one. The result points into `path` and must
// not outlive it.
std::optional<std::string_view> path_extension(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string file_type_label(const StorageItem& item) {
  switch (item.item_type) {
    case ItemType::Drive: return "Drive";
    case ItemType::Folder: return "Folder";
    case ItemType::Restricted: return "Restricted item";
    case ItemType::SymbolicLink: return "Symbolic link";
    case ItemType::Junction: return "Junction";
    case ItemType::VolumeMountPoint: return "Volume mount point";
    case ItemType::OtherLink: return "Link";
    case ItemType::UnknownSpace: return "Unknown Space";
    case ItemType::File: break;
  }
  const auto extension = path_extension(item.path);
  if (!extension) return "File";
  // A lone surrogate cannot be shown: it becomes U+FFFD. Only ASCII letters change case.
  std::string label = storage::repaired_utf8(*extension).value_or(std::string(*extension));
  // Bytes of multi-byte UTF-8 characters lie outside a to z, so this byte-wise loop leaves them
  // whole.
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  label.append(" file");
  return label;
}

std::optional<std::string> owner_of_path(std::string_view path) {
  return platform::owner_account_name(path);
}

std::optional<std::uint32_t> hard_link_count(std::string_view path) {
  return platform::hard_link_count_of(path);
}

std::optional<ItemMetadataRead> read_inspection_metadata(std::string_view path) {
  auto read = platform::read_item_metadata(path);
  if (!read) return std::nullopt;
  return *read;
}

ItemMetadata item_metadata(const StorageItem& item, const std::optional<ItemMetadataRead>& read) {
  ItemMetadata metadata;
  if (read) {
    if (read->creation_time) {
      metadata.created_at_epoch_seconds = epoch_seconds_of_file_time(*read->creation_time);
    }
    metadata.modified_at_epoch_seconds = epoch_seconds_of_file_time(read->last_write_time);
    metadata.accessed_at_epoch_seconds = epoch_seconds_of_file_time(read->last_access_time);
  }
  // Also reached when the disk's own time lies before 1970. A zero in the item means that the scan
  // had no time, so the field stays empty.
  if (!metadata.modified_at_epoch_seconds && item.modified_at_epoch_seconds != 0) {
    metadata.modified_at_epoch_seconds = item.modified_at_epoch_seconds;
  }
  metadata.full_path = item.path;
  // The scan's restriction wins even when the read succeeded.
  metadata.access = item.restricted ? AccessStatus::Restricted
                    : read          ? AccessStatus::Readable
                                    : AccessStatus::Unavailable;
  metadata.file_type = file_type_label(item);
  if (read) metadata.owner = owner_of_path(item.path);
  metadata.logical_bytes = item.logical_bytes;
  metadata.size_on_disk_bytes = item.size_on_disk_bytes;
  metadata.cloud_state = item.cloud_only ? CloudState::CloudOnly : CloudState::Local;
  metadata.compressed = item.compressed;
  metadata.sparse = item.sparse;
  return metadata;
}

}  // namespace tallowbee::inspection
