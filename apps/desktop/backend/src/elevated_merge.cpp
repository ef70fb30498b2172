// The back end's merge of an elevated run: the elevation side's own merge, its error as text.
#include <memory>

#include "tallowbee/backend/elevation.h"

namespace tallowbee::backend {
namespace {

class HostElevatedMerger final : public ElevatedMerger {
 public:
  std::expected<storage::StorageTree, std::string> merge_elevated_results(
      ElevatedResults results, storage::StorageTree stored) const override {
    auto merged = elevation::merge_elevated_results(std::move(results), std::move(stored));
    if (!merged) return std::unexpected(merged.error().message());
    return std::move(*merged);
  }
};

}  // namespace

std::shared_ptr<ElevatedMerger> host_elevated_merger() {
  return std::make_shared<HostElevatedMerger>();
}

}  // namespace tallowbee::backend
