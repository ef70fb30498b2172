// The elevated rescan as the back end sees it: the request it prepares for the scan helper
// from a stored tree, the results the helper's session hands back, and the merge that folds
// them into a copy of the tree, which the elevation side implements. The request and the
// results are the elevation pipe's own types: they pass from the session to the merge as
// they are, the result trees moved, never copied.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallowbee/commands/elevation.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/elevation/results.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::backend {

// The page's scope; the request carries it as the pipe's mode.
using ElevatedMode = commands::ElevatedRescanScope;

using elevation::ElevatedResults;
using elevation::ElevatedResultTree;
using elevation::ElevatedScanMode;
using elevation::ElevatedScanRequest;

struct PreparedElevatedRescan {
  ElevatedScanRequest request;
  std::uint64_t restricted_count = 0;  // the tree's restricted folders when it was prepared

  friend bool operator==(const PreparedElevatedRescan&, const PreparedElevatedRescan&) = default;
};

struct ElevatedMergeOutcome {
  std::string scan_id;  // the scan that now holds the merged results
  std::uint64_t measured_path_count = 0;
  std::uint64_t remaining_restricted_count = 0;
  bool includes_administrator_measurements = false;

  friend bool operator==(const ElevatedMergeOutcome&, const ElevatedMergeOutcome&) = default;
};

inline constexpr std::string_view kElevationUnavailableText =
    "Elevated Rescan is not available for this Scan";

class ElevatedMerger {
 public:
  virtual ~ElevatedMerger() = default;
  // The merged tree, or the display text of the merge's error.
  virtual std::expected<storage::StorageTree, std::string> merge_elevated_results(
      ElevatedResults results, storage::StorageTree stored) const = 0;
};

// Refuses every merge until the elevation side provides its own.
class UnavailableElevatedMerger final : public ElevatedMerger {
 public:
  std::expected<storage::StorageTree, std::string> merge_elevated_results(
      ElevatedResults, storage::StorageTree) const override {
    return std::unexpected(std::string(kElevationUnavailableText));
  }
};

// The merge of the elevation side: a full root replaces the tree, top-ups are grafted.
std::shared_ptr<ElevatedMerger> host_elevated_merger();

// The folders a top-up asks for, in node-id order: every Restricted folder while there are at
// most `limit`. Beyond that, each group of Restricted siblings and cousins gives way to their
// nearest common ancestor below the root, smallest subtrees first, until at most `limit`
// folders hold them all. None when even the root's children cannot.
std::optional<std::vector<storage::NodeId>> top_up_targets(const storage::StorageTree& tree,
                                                           std::size_t limit);

// The items deleted while a full-root elevated rescan of a scan runs, by scan. The helper
// may have measured them before they went, and the new scan takes the helper's tree.
class DeletedDuringFullRoot {
 public:
  // A full-root run of the scan begins; what an earlier one recorded is dropped.
  void start(const std::string& scan_id);
  // Deleted items, for every run still going.
  void record(const std::vector<std::string>& paths);
  // The run of the scan ends: what it recorded below `root`, which its tree may still hold.
  std::vector<std::string> take(const std::string& scan_id, std::string_view root);
  // Drops the records of scans for which `gone` holds.
  void drop_if(const std::function<bool(const std::string& scan_id)>& gone);

 private:
  std::unordered_map<std::string, std::vector<std::string>> by_scan_;
};

// The request for the scan helper: the root alone (fullRoot) or the top-up's folders
// (restrictedTopUp, refused with "This Scan has no Restricted folders to measure" when there
// is none; the root alone again when no folders below it fit the helper's limit); the volume
// only for a drive root whose usage is known.
std::expected<PreparedElevatedRescan, std::string> build_elevated_request(
    const storage::StorageTree& tree, ElevatedMode mode);

}  // namespace tallowbee::backend
