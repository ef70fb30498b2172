/*
 * Reads what identifies an item on disk, such as its file id, volume serial, sizes and link count,
 * for comparison and revalidation. read_file_identity does the reading, and read_item_identity
 * adds whether the drive is removable or remote. An error without detail means the item is gone;
 * other errors carry the host's text.
 */
#include "tallowbee/backend/item_identity.h"

#include "tallowbee/platform/file_attributes.h"
#include "tallowbee/platform/item_identity.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::backend {

std::string revalidation_error_text(const ItemIdentityError& error) {
  // The identity_error functions leave detail empty for an item that was not found, so the
  // fallback text fits that case.
  return error.detail.value_or("the item no longer exists");
}

// The stored basket writes a file id the same way.
std::string hex_string_of_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  storage::append_hex_bytes(bytes, out);
  return out;
}

ItemIdentityError identity_error_from_hresult(const platform::HostError& error) {
  if (error.not_found()) return {};
  return {error.message()};
}

ItemIdentityError identity_error_from_io(const platform::HostError& error) {
  if (error.not_found()) return {};
  return {error.os_error_message()};
}

std::expected<ItemIdentity, ItemIdentityError> read_file_identity(std::string_view path) {
  auto read = platform::read_host_item_identity(path);
  if (!read) {
    // The step that failed decides which of the error's two texts is used; not found gives the
    // same empty error either way.
    return std::unexpected(read.error().while_listing ? identity_error_from_io(read.error().error)
                                                      : identity_error_from_hresult(read.error().error));
  }
  ItemIdentity identity;
  identity.path = std::string(path);
  identity.file_id = hex_string_of_bytes(read->file_id);
  identity.volume_serial = read->volume_serial;
  identity.logical_bytes = read->logical_bytes;
  identity.size_on_disk_bytes = read->allocated_bytes;
  identity.modified_at_epoch_seconds = platform::file_time_to_epoch_seconds(read->last_write_time);
  identity.link_count = read->link_count;
  identity.is_directory = read->is_directory;
  return identity;
}

std::expected<ItemIdentity, ItemIdentityError> read_item_identity(std::string_view path) {
  auto identity = read_file_identity(path);
  if (!identity) return identity;
  // Without a volume root the flag keeps its default, and the identity is still returned.
  if (auto root = platform::volume_root_of(path)) {
    const auto kind = platform::drive_kind_of_root(*root);
    identity->on_removable_or_remote_drive =
        kind == platform::HostDriveKind::Removable || kind == platform::HostDriveKind::Remote;
  }
  return identity;
}

}  // namespace tallowbee::backend
