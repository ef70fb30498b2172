/*
 * Implements CleanupServices by forwarding to the back end's free functions, so that RealBackend
 * can reach the host through an interface.
 */
#include "tallowbee/backend/cleanup_services.h"

#include "tallowbee/backend/risk_rules.h"

namespace tallowbee::backend {
namespace {

class HostCleanupServices final : public CleanupServices {
 public:
  std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>& paths) const override {
    // The qualifier matters: without it the name would find this method and not the free function.
    return backend::system_risk_rules(paths);
  }

  std::expected<ItemIdentity, ItemIdentityError> read_file_identity(
      std::string_view path) const override {
    return backend::read_file_identity(path);
  }
};

}  // namespace

std::shared_ptr<CleanupServices> host_cleanup_services() {
  return std::make_shared<HostCleanupServices>();
}

}  // namespace tallowbee::backend
