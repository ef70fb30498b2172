// The back end's merge of an elevated run, over the elevation side's own merge: the results
// pass across unchanged, only their types differ.
#include <memory>

#include "tallowbee/backend/elevation.h"
#include "tallowbee/elevation/results.h"

namespace tallowbee::backend {
namespace {

elevation::ElevatedResults elevation_results(const ElevatedResults& results) {
  elevation::ElevatedResults converted;
  converted.mode = results.mode == ElevatedMode::FullRoot
                       ? elevation::ElevatedScanMode::FullRoot
                       : elevation::ElevatedScanMode::RestrictedTopUp;
  converted.trees.reserve(results.trees.size());
  for (const auto& result : results.trees) {
    converted.trees.push_back({result.tree, result.modified_times});
  }
  return converted;
}

class HostElevatedMerger final : public ElevatedMerger {
 public:
  std::expected<storage::StorageTree, std::string> merge_elevated_results(
      const ElevatedResults& results, storage::StorageTree stored) const override {
    auto merged = elevation::merge_elevated_results(elevation_results(results), std::move(stored));
    if (!merged) return std::unexpected(merged.error().message());
    return std::move(*merged);
  }
};

}  // namespace

std::shared_ptr<ElevatedMerger> host_elevated_merger() {
  return std::make_shared<HostElevatedMerger>();
}

}  // namespace tallowbee::backend
