// What the back end needs of the cleanup side: the machine's risk rules, built anew for the
// paths about to be judged (every scan start and revalidation), and one file's identity read
// from disk without its drive flag. HostCleanupServices is this host's form; tests give their
// own.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/backend/item_identity.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::backend {

class CleanupServices {
 public:
  virtual ~CleanupServices() = default;
  // The rules of this machine with the volume roots of `paths`, or the text that fails the
  // caller's operation.
  virtual std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>& paths) const = 0;
  // Read for every file of a re-measured folder, for its link count (read_file_identity).
  virtual std::expected<ItemIdentity, ItemIdentityError> read_file_identity(
      std::string_view path) const = 0;
};

// The known folders of this host (the home folder as the profile, the program's folder as
// the install folder, the host's system trees protected), the AppData folder as caution and
// the root of the mount that holds each path; the identity read_file_identity() gives.
std::shared_ptr<CleanupServices> host_cleanup_services();

}  // namespace tallowbee::backend
