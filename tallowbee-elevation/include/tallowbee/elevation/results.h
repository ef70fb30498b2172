// Checking the helper's result trees as they arrive and merging them into a copy of the
// stored scan. The main program trusts nothing it receives: ResultTreeAssembler accepts
// tree messages only in order and shape, builds one storage tree per answered target from
// nodes placed by their parent ids, and refuses a node whose path lies outside its tree's
// root or holds a NUL. merge_elevated_results then replaces a full root, or grafts each
// top-up onto the Restricted folder of its path (or the requested folder that holds several).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tallowbee/elevation/errors.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::elevation {

// One accepted tree with the modification time of each of its nodes' paths.
struct ElevatedResultTree {
  storage::StorageTree tree;
  std::vector<storage::KnownModifiedTime> modified_times;
};

struct ElevatedResults {
  std::vector<ElevatedResultTree> trees;  // answered targets, in target order
  ElevatedScanMode mode = ElevatedScanMode::RestrictedTopUp;
  // The request's targets: a top-up result may replace a folder that is not Restricted (one
  // that holds several Restricted folders) only when that folder was asked for.
  std::vector<std::string> requested_targets;
};

class ResultTreeAssembler {
 public:
  ResultTreeAssembler(ElevatedScanMode mode, std::size_t target_count,
                      std::optional<ElevatedVolume> volume);

  std::expected<void, ElevationError> start_tree(std::uint64_t target_index,
                                                 std::optional<WireFileSystem> file_system);
  std::expected<void, ElevationError> add_node(std::uint64_t target_index, const WireNode& node);
  std::expected<void, ElevationError> end_tree(std::uint64_t target_index);
  std::expected<void, ElevationError> skip_target(std::uint64_t target_index);
  // At "complete": every target answered and no tree open.
  std::expected<ElevatedResults, ElevationError> finish() &&;

 private:
  struct Unanswered {};
  struct Unavailable {};
  struct OpenTree {
    std::uint64_t target = 0;
    std::optional<storage::StorageTreeBuilder> builder;
    std::optional<storage::NodeKind> root_kind;
    std::optional<storage::FileSystemKind> file_system;
    storage::NormalizedWindowsPath root_path;
    std::map<std::uint64_t, storage::NodeId> ids;
    std::vector<storage::KnownModifiedTime> modified_times;
  };
  using Slot = std::variant<Unanswered, ElevatedResultTree, Unavailable>;

  std::expected<void, ElevationError> check_unanswered(std::uint64_t target_index) const;

  ElevatedScanMode mode_;
  std::optional<ElevatedVolume> volume_;
  std::vector<Slot> slots_;
  std::optional<OpenTree> open_;
};

// Folds the results into `tree` (a copy of the stored scan's tree) and marks it as holding
// administrator measurements.
std::expected<storage::StorageTree, ElevationError> merge_elevated_results(
    ElevatedResults results, storage::StorageTree tree);

// Grafts each top-up root onto the first Restricted node of its normalized path, or else
// replaces the requested folder of that path below the root with it.
std::expected<storage::StorageTree, storage::ElevatedMergeError> graft_restricted_results(
    storage::StorageTree tree, const std::vector<ElevatedResultTree>& results,
    const std::vector<std::string>& requested_targets = {});

}  // namespace tallowbee::elevation
