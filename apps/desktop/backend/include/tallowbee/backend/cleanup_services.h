// What the back end needs of the cleanup side: the machine's risk rules, built anew for the
// paths about to be judged (every scan start and revalidation), and one item's identity read
// from disk. HostCleanupServices is this host's form; tests give their own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/risk.h"

namespace tallowbee::backend {

struct ItemIdentity {
  std::optional<std::uint64_t> volume_serial;
  std::optional<std::string> file_id;  // 32 lower-case hexadecimal digits
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::uint64_t link_count = 0;
};

struct ItemIdentityError {
  std::optional<std::string> detail;  // none: the item is gone
};

// The detail, or "the item no longer exists" without one.
std::string revalidation_error_text(const ItemIdentityError& error);

class CleanupServices {
 public:
  virtual ~CleanupServices() = default;
  // The rules of this machine with the volume roots of `paths`, or the text that fails the
  // caller's operation.
  virtual std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>& paths) const = 0;
  virtual std::expected<ItemIdentity, ItemIdentityError> read_item_identity(
      std::string_view path) const = 0;
};

// The known folders of this host (the home folder as the profile, the program's folder as
// the install folder, the host's system trees protected), the AppData folder as caution and
// the root of the mount that holds each path.
std::shared_ptr<CleanupServices> host_cleanup_services();

}  // namespace tallowbee::backend
