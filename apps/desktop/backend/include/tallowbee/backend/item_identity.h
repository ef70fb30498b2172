// One item as the disk holds it now, read before Deletion Review compares it with the basket,
// before a deletion compares it with the approved fingerprint, and when the back end
// revalidates an item. The item itself is read (a link is never followed), and a folder must
// show within 250 ms that it can be listed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::backend {

struct ItemIdentity {
  std::string path;
  std::string file_id;  // 32 lower-case hexadecimal digits
  std::uint64_t volume_serial = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::uint64_t modified_at_epoch_seconds = 0;
  std::uint32_t link_count = 0;
  bool is_directory = false;
  bool on_removable_or_remote_drive = false;

  friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

// No detail: the item (or a folder on its way) no longer exists.
struct ItemIdentityError {
  std::optional<std::string> detail;

  friend bool operator==(const ItemIdentityError&, const ItemIdentityError&) = default;
};

std::expected<ItemIdentity, ItemIdentityError> read_item_identity(std::string_view path);
// The same read without the drive flag (left false), for a caller that reads every file of a
// folder and never looks at it: finding the drive's kind reads the mount table twice and asks
// the device manager, which costs some thirty times the rest of the read.
std::expected<ItemIdentity, ItemIdentityError> read_file_identity(std::string_view path);

// The detail, or "the item no longer exists".
std::string revalidation_error_text(const ItemIdentityError& error);

// Two lower-case hexadecimal digits per byte, in byte order.
std::string hex_string_of_bytes(std::span<const std::uint8_t> bytes);

// A failed open or query: not-found without detail, else the error with its HRESULT.
ItemIdentityError identity_error_from_hresult(const platform::HostError& error);
// A failed listing: not-found without detail, else the error as an OS error.
ItemIdentityError identity_error_from_io(const platform::HostError& error);

}  // namespace tallowbee::backend
