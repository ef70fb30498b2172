#include "tallowbee/backend/cleanup_services.h"

#include "tallowbee/backend/risk_rules.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::backend {

std::string revalidation_error_text(const ItemIdentityError& error) {
  return error.detail.value_or("the item no longer exists");
}

namespace {

class HostCleanupServices final : public CleanupServices {
 public:
  std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>& paths) const override {
    return backend::system_risk_rules(paths);
  }

  std::expected<ItemIdentity, ItemIdentityError> read_item_identity(
      std::string_view path) const override {
    auto status = platform::read_file_status(path);
    if (!status) {
      if (status.error().not_found()) return std::unexpected(ItemIdentityError{});
      return std::unexpected(ItemIdentityError{status.error().message()});
    }
    ItemIdentity identity;
    identity.logical_bytes = status->logical_bytes;
    identity.size_on_disk_bytes = status->allocated_bytes;
    identity.link_count = status->link_count;
    std::string file_id;
    storage::append_hex_bytes(status->file_id, file_id);
    identity.file_id = std::move(file_id);
    return identity;
  }
};

}  // namespace

std::shared_ptr<CleanupServices> host_cleanup_services() {
  return std::make_shared<HostCleanupServices>();
}

}  // namespace tallowbee::backend
