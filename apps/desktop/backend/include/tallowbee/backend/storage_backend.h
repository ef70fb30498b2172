// StorageBackend: the one interface through which the storage commands reach either the real
// back end (the machine's drives through the scanner) or the demo back end (a fixed sample
// disk). BackendState owns one for the process's life and hands it out only under its lock,
// so operations need no locking of their own: an operation that may change the back end holds
// it alone, and the const reads (a children page) hold it beside each other. Work that outlives a
// call (a scan, a delayed demo completion) reaches the commands' state only through the
// progress sink and the completion recorder handed to start_scan and rescan_path.
//
//   auto backend = lock_backend(state);
//   if (!backend) return CommandError{backend.error()};
//   auto result = (*backend)->get_scan_result(scan_id, focus);
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/backend/elevation.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/persistence/records.h"
#include "tallowbee/storage/basket.h"

namespace tallowbee::backend {

// The five figures of a completed scan, in the order "scans.json" keeps them.
struct ScanTotals {
  std::uint64_t measured_bytes = 0;
  std::uint64_t unknown_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
  std::uint64_t restricted_count = 0;

  friend bool operator==(const ScanTotals&, const ScanTotals&) = default;
};

// What a scan is started on: a drive, or a folder on it.
struct ScanTarget {
  std::string drive_id;
  std::optional<std::string> folder;  // none: the whole drive
};

// One row of the drive list: the summary without its last scan, and the drive's stored
// identity.
struct DriveListing {
  commands::DriveSummary summary;
  persistence::SourceKey source;

  friend bool operator==(const DriveListing&, const DriveListing&) = default;
};

struct LocatedFolder {
  std::string drive_id;
  std::string folder;  // canonical

  friend bool operator==(const LocatedFolder&, const LocatedFolder&) = default;
};

// One basket item as measured from disk now, for Deletion Review.
struct RevalidatedItem {
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  storage::RiskLevel risk = storage::RiskLevel::Safe;  // the highest in its subtree
  bool hard_linked = false;

  friend bool operator==(const RevalidatedItem&, const RevalidatedItem&) = default;
};

// The per-item outcome of a simulated deletion of the demo basket, with what it freed: the
// item's current size, shared hard-linked content counted once.
struct DemoDeletionOutcome {
  std::string path;
  bool deleted = false;
  std::optional<std::string> failure;
  std::optional<std::uint64_t> node_id;
  std::uint64_t recovered_logical_bytes = 0;
  std::uint64_t recovered_size_on_disk_bytes = 0;
};

// Called with every progress snapshot of one scan, from any thread.
using ProgressSink = std::function<void(const commands::ScanProgress&)>;
// Called with the totals of a completed scan and its id, before its completed snapshot. The
// id lets the recorder skip a scan that was forgotten meanwhile.
using CompletionRecorder = std::function<void(std::string_view scan_id, const ScanTotals&)>;

using StoredBasketRecords = std::vector<persistence::BasketRecord>;

// An item with the path that reaches the disk. Its StorageItem carries the shown spelling,
// which for a name that is not valid Unicode may be another file's real name.
struct DiskItem {
  commands::StorageItem item;
  std::string disk_path;
};

inline constexpr std::string_view kNoSuchScanText = "That Scan does not exist";
inline constexpr std::string_view kNotReadyPrefix = "Scan results are not ready: ";
inline constexpr std::string_view kCleanupNotConnectedText =
    "Cleanup is not connected to this storage backend";

template <class T>
using Answer = std::expected<T, std::string>;

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // The operations in their fixed order.
  virtual Answer<std::vector<DriveListing>> drives() = 0;
  virtual Answer<LocatedFolder> locate_folder(std::string_view path) = 0;
  virtual Answer<commands::StartScanResponse> start_scan(ScanTarget target, ProgressSink sink,
                                                         CompletionRecorder recorder) = 0;
  virtual Answer<commands::StartScanResponse> rescan_path(const commands::RescanPathRequest& request,
                                                          ProgressSink sink,
                                                          CompletionRecorder recorder) = 0;
  virtual Answer<bool> cancel_scan(std::string_view scan_id) = 0;
  virtual Answer<ScanTotals> scan_summary(std::string_view scan_id) = 0;
  virtual void forget_scans(std::string_view drive_id, const std::optional<std::string>& folder) = 0;
  virtual Answer<commands::ScanResult> scan_result_base(std::string_view scan_id) = 0;
  // The base result plus the chain from the focus up to the nearest node already in it.
  virtual Answer<commands::ScanResult> get_scan_result(std::string_view scan_id,
                                                       std::optional<std::uint64_t> focus);
  // Adds to a result what a picture of its focus (the root without one) needs beside it. A read:
  // it runs beside other reads, so the longest part of a result keeps no read waiting. Adds
  // nothing unless a back end has more to give.
  virtual void add_map_pages(commands::ScanResult&, std::optional<std::uint64_t>) const {}
  // A read: it runs beside other reads, so it touches nothing but what is safe to share.
  virtual Answer<commands::FolderChildrenPage> folder_children(
      const commands::FolderChildrenRequest& request) const = 0;
  virtual Answer<commands::StorageItem> scan_item(std::string_view scan_id,
                                                  std::uint64_t node_id) = 0;
  // The item and its path on disk; without a spelling of its own, the shown path.
  virtual Answer<DiskItem> disk_item(std::string_view scan_id, std::uint64_t node_id);
  virtual Answer<commands::CleanupBasket> seed_basket(std::string_view scan_id) = 0;
  virtual Answer<commands::BasketUpdate> add_to_basket(const commands::BasketAddRequest& request,
                                                       StoredBasketRecords records) = 0;
  virtual Answer<commands::CleanupBasket> remove_from_basket(
      const commands::BasketRemoveRequest& request, StoredBasketRecords records) = 0;
  virtual Answer<commands::CleanupBasket> clear_basket(std::string_view scan_id) = 0;
  virtual Answer<storage::CleanupBasket> resolve_basket(std::string_view scan_id,
                                                        StoredBasketRecords records) = 0;
  virtual Answer<commands::CleanupPlan> demo_cleanup_plan(std::string_view scan_id) = 0;
  virtual Answer<std::vector<DemoDeletionOutcome>> demo_delete(std::string_view scan_id,
                                                               bool permanent) = 0;
  virtual Answer<void> apply_deletions(std::string_view scan_id,
                                       const std::vector<std::string>& deleted_paths) = 0;
  virtual Answer<RevalidatedItem> revalidate_item(std::string_view scan_id,
                                                  std::string_view path) = 0;
  virtual Answer<PreparedElevatedRescan> prepare_elevated_rescan(std::string_view scan_id,
                                                                 ElevatedMode scope) = 0;
  virtual Answer<ElevatedMergeOutcome> merge_elevated_results(std::string_view scan_id,
                                                              ElevatedResults results) = 0;
};

// The walk of the default get_scan_result: at most 128 items, stopping once their paths pass
// 262,143 bytes; "Busy" and "NotReady" lookups fail the whole call.
inline constexpr std::size_t kFocusChainItems = 128;
inline constexpr std::size_t kFocusChainPathBytes = 0x3FFFF;

// Whether a failure text asks the caller to try again.
bool is_retry_text(std::string_view text);

}  // namespace tallowbee::backend
