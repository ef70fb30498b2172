// A StorageBackend that answers nothing: tests override the few operations they need.
#pragma once

#include <string>

#include "tallowbee/backend/storage_backend.h"

namespace tallowbee::backend::testing {

// Overrides carry the keyword, so a changed signature in StorageBackend stops the build here
// instead of leaving a stale stub. get_scan_result is left alone, which lets a derived double such
// as ChainBackend exercise the inherited one.
class StubBackend : public StorageBackend {
 public:
  // One untyped error serves every operation, since std::unexpected converts to an expected of
  // whatever value type. A test that meets the text "unused" has reached an operation it did not
  // override.
  static std::unexpected<std::string> unused() { return std::unexpected(std::string("unused")); }

  Answer<std::vector<DriveListing>> drives() override { return unused(); }
  Answer<LocatedFolder> locate_folder(std::string_view) override { return unused(); }
  // The sink and the recorder are dropped uncalled, so no snapshot or totals ever arrive from a
  // stubbed scan.
  Answer<commands::StartScanResponse> start_scan(ScanTarget, ProgressSink,
                                                 CompletionRecorder) override {
    return unused();
  }
  Answer<commands::StartScanResponse> rescan_path(const commands::RescanPathRequest&, ProgressSink,
                                                  CompletionRecorder) override {
    return unused();
  }
  // This is an error, not an answer of false, so callers take their failure path.
  Answer<bool> cancel_scan(std::string_view) override { return unused(); }
  Answer<ScanTotals> scan_summary(std::string_view) override { return unused(); }
  // With no result to carry an error, this call passes silently; a test that cares about it must
  // override it.
  void forget_scans(std::string_view, const std::optional<std::string>&) override {}
  Answer<commands::ScanResult> scan_result_base(std::string_view) override { return unused(); }
  Answer<commands::FolderChildrenPage> folder_children(
      const commands::FolderChildrenRequest&) const override {
    return unused();
  }
  Answer<commands::StorageItem> scan_item(std::string_view, std::uint64_t) override {
    return unused();
  }
  Answer<commands::CleanupBasket> seed_basket(std::string_view) override { return unused(); }
  Answer<commands::BasketUpdate> add_to_basket(const commands::BasketAddRequest&,
                                               StoredBasketRecords) override {
    return unused();
  }
  Answer<commands::CleanupBasket> remove_from_basket(const commands::BasketRemoveRequest&,
                                                     StoredBasketRecords) override {
    return unused();
  }
  Answer<commands::CleanupBasket> clear_basket(std::string_view) override { return unused(); }
  Answer<storage::CleanupBasket> resolve_basket(std::string_view, StoredBasketRecords) override {
    return unused();
  }
  Answer<commands::CleanupPlan> demo_cleanup_plan(std::string_view) override { return unused(); }
  Answer<std::vector<DemoDeletionOutcome>> demo_delete(std::string_view, bool) override {
    return unused();
  }
  // Even without a value to return, this reports failure, so deletions never look applied.
  Answer<void> apply_deletions(std::string_view, const std::vector<std::string>&) override {
    return unused();
  }
  Answer<RevalidatedItem> revalidate_item(std::string_view, std::string_view) override {
    return unused();
  }
  Answer<PreparedElevatedRescan> prepare_elevated_rescan(std::string_view,
                                                         ElevatedMode) override {
    return unused();
  }
  Answer<ElevatedMergeOutcome> merge_elevated_results(std::string_view, ElevatedResults) override {
    return unused();
  }
};

}  // namespace tallowbee::backend::testing
