// DemoBackend: the StorageBackend of Demo Mode over the fixed DemoWorld, and the start-up
// that builds it (build_demo_scenario): the world, a store without a data directory that
// already holds two pinned folders and the system drive's completed-scan record, and the demo
// BackendState. Every operation runs under the back-end lock; only a delayed scan completion
// outlives a call, on its own thread, and it touches nothing but its two callbacks.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/demo/projections.h"
#include "tallowbee/demo/scans.h"
#include "tallowbee/demo/world.h"

namespace tallowbee::demo {

inline constexpr std::string_view kElevationUnavailableText =
    "Elevated Rescan is not available for this Scan";

class DemoBackend final : public backend::StorageBackend {
 public:
  explicit DemoBackend(DemoWorld world) : world_(std::move(world)) {}

  const DemoWorld& world() const { return world_; }

  backend::Answer<std::vector<backend::DriveListing>> drives() override;
  backend::Answer<backend::LocatedFolder> locate_folder(std::string_view path) override;
  backend::Answer<commands::StartScanResponse> start_scan(backend::ScanTarget target,
                                                          backend::ProgressSink sink,
                                                          backend::CompletionRecorder recorder) override;
  backend::Answer<commands::StartScanResponse> rescan_path(const commands::RescanPathRequest& request,
                                                           backend::ProgressSink sink,
                                                           backend::CompletionRecorder recorder) override;
  backend::Answer<bool> cancel_scan(std::string_view scan_id) override;
  backend::Answer<backend::ScanTotals> scan_summary(std::string_view scan_id) override;
  void forget_scans(std::string_view drive_id, const std::optional<std::string>& folder) override;
  backend::Answer<commands::ScanResult> scan_result_base(std::string_view scan_id) override;
  backend::Answer<commands::FolderChildrenPage> folder_children(
      const commands::FolderChildrenRequest& request) const override;
  backend::Answer<commands::StorageItem> scan_item(std::string_view scan_id,
                                                   std::uint64_t node_id) override;
  backend::Answer<commands::CleanupBasket> seed_basket(std::string_view scan_id) override;
  backend::Answer<commands::BasketUpdate> add_to_basket(const commands::BasketAddRequest& request,
                                                        backend::StoredBasketRecords records) override;
  backend::Answer<commands::CleanupBasket> remove_from_basket(
      const commands::BasketRemoveRequest& request, backend::StoredBasketRecords records) override;
  backend::Answer<commands::CleanupBasket> clear_basket(std::string_view scan_id) override;
  backend::Answer<storage::CleanupBasket> resolve_basket(std::string_view scan_id,
                                                         backend::StoredBasketRecords records) override;
  backend::Answer<commands::CleanupPlan> demo_cleanup_plan(std::string_view scan_id) override;
  backend::Answer<std::vector<backend::DemoDeletionOutcome>> demo_delete(std::string_view scan_id,
                                                                         bool permanent) override;
  backend::Answer<void> apply_deletions(std::string_view scan_id,
                                        const std::vector<std::string>& deleted_paths) override;
  backend::Answer<backend::RevalidatedItem> revalidate_item(std::string_view scan_id,
                                                            std::string_view path) override;
  backend::Answer<backend::PreparedElevatedRescan> prepare_elevated_rescan(
      std::string_view scan_id, backend::ElevatedMode scope) override;
  backend::Answer<backend::ElevatedMergeOutcome> merge_elevated_results(
      std::string_view scan_id, backend::ElevatedResults results) override;

 private:
  backend::Answer<commands::StartScanResponse> report_started(DemoResult<DemoStartRecord> started,
                                                              bool rescan,
                                                              const backend::ProgressSink& sink,
                                                              const backend::CompletionRecorder& recorder);

  DemoWorld world_;
};

// The page's item of a demo node: its own risk, protected exactly when that is Protected.

// The state of a demo instance, its pins and record dated two days before `now_epoch_seconds`
// (0 when that is before the epoch).
std::expected<std::unique_ptr<backend::BackendState>, std::string> build_demo_scenario(
    std::uint64_t now_epoch_seconds);
// The same at the system clock's time.
std::expected<std::unique_ptr<backend::BackendState>, std::string> build_demo_scenario();

}  // namespace tallowbee::demo
