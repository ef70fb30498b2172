// What the page reads of a demo scan: one node's item, the breadth-first hierarchy of the scan
// result and one folder's children a page at a time. Sizes, child counts and the statuses
// below a folder are worked out from what simulated deletions left; the memos of one call
// keep every node's figures computed once and are dropped when the call returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tallowbee/demo/world.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::demo {

struct DemoMemos {
  std::unordered_map<NodeId, storage::StorageSize> sizes;
  std::unordered_map<NodeId, storage::ContainedFlags> statuses;
};

bool demo_node_is_live(const DemoScan& scan, NodeId id);

DemoResult<storage::StorageSize> demo_current_size(const DemoScan& scan, NodeId id, DemoMemos& memos);
DemoResult<storage::ContainedFlags> demo_contained_status(const DemoScan& scan, NodeId id,
                                                          DemoMemos& memos);
// The item of a live node as a stored scan's item reads: its current size, its demo time and
// stale mark, and what lies below it after the deletions.
DemoResult<storage::SnapshotItem> demo_item_of_node(const DemoScan& scan, NodeId id, DemoMemos& memos);
DemoResult<storage::SnapshotItem> demo_item(const DemoWorld& world, std::string_view scan_id, NodeId id);

struct DemoHierarchyEntry {
  storage::SnapshotItem item;
  std::vector<storage::ProjectedRow> rows;
};

struct DemoHierarchy {
  std::string scan_id;
  std::vector<DemoHierarchyEntry> entries;  // breadth first, the root first
  NodeId root_id = 0;
};

inline constexpr std::uint64_t kDemoHierarchyDepth = 6;
inline constexpr std::uint64_t kDemoVisibleLimit = 64;

DemoResult<DemoHierarchy> demo_scan_hierarchy(const DemoWorld& world, std::string_view scan_id,
                                              std::uint64_t max_depth);

// A page of the folder's children, its items as the stored scans' are.
DemoResult<storage::ChildrenPage> demo_children_page(const DemoWorld& world, std::string_view scan_id,
                                                     NodeId folder, const storage::ChildrenQuery& query);

// The itemType key: the kind's rank, then a file's extension (empty for anything else).
struct DemoTypeKey {
  std::uint8_t rank = 0;
  std::string extension;

  friend auto operator<=>(const DemoTypeKey&, const DemoTypeKey&) = default;
};
DemoTypeKey type_sort_key(storage::NodeKind kind, std::string_view lower_name);

}  // namespace tallowbee::demo
