/*
 * Turns a registered scan into what a viewer shows: single items, a hierarchy of limited depth and
 * pages of a folder's children. Sizes and contained flags are worked out on demand by recursing
 * over the tree and leaving out ids in the scan's deleted set. Calls that take a scan id look the
 * scan up and start a fresh memo, which the helpers share for that one call. Failures come back as
 * DemoError values, except that a node without metadata raises a backend fault.
 */
#include "tallowbee/demo/projections.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "tallowbee/backend/fault.h"
#include "tallowbee/demo/scans.h"
#include "tallowbee/storage/children_engine.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::demo {
namespace {

using storage::NodeKind;
using storage::RiskLevel;
using storage::StorageSize;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A miss counts as a broken invariant, not as a DemoError, so callers establish that the node is
// in the tree before asking.
const DemoNodeMetadata& metadata_of(const DemoScan& scan, NodeId id) {
  auto found = scan.metadata.find(id);
  if (found == scan.metadata.end()) {
    backend::raise_backend_fault("every generated node has demo metadata");
  }
  return found->second;
}

// When no file name can be taken from the path, the whole path is shown instead of a blank label.
// An empty repair result means the text is used unchanged.
std::string shown_name(std::string_view path) {
  const std::string_view name = storage::file_name_of_path(path);
  const std::string_view text = name.empty() ? path : name;
  if (auto repaired = storage::repaired_utf8(text)) return std::move(*repaired);
  return std::string(text);
}

// Node errors keep the node that the projection named, while an overflow is reported against the
// folder being projected.
DemoError projection_error(const storage::ProjectionError& error, NodeId folder) {
  using Kind = storage::ProjectionError::Kind;
  switch (error.kind()) {
    case Kind::UnknownNode: return DemoError::unknown_node(error.node());
    case Kind::NotAContainer: return DemoError::not_a_folder(error.node());
    case Kind::SizeOverflow: break;
  }
  return DemoError::build(storage::StorageTreeBuildError::size_overflow(folder));
}

std::vector<NodeId> live_children(const DemoScan& scan, NodeId id) {
  std::vector<NodeId> children;
  for (NodeId child : scan.tree.nodes.children(id)) {
    if (!scan.deleted.contains(child)) children.push_back(child);
  }
  return children;
}

// The Smaller Items grouping of some of a folder's children, against the folder's whole size.
DemoResult<std::vector<storage::ProjectedRow>> demo_grouped_rows(const DemoScan& scan, NodeId folder,
                                                                 const std::vector<NodeId>& children,
                                                                 DemoMemos& memos) {
  std::vector<storage::ChildEntry> entries;
  entries.reserve(children.size());
  for (NodeId child : children) {
    auto size = demo_current_size(scan, child, memos);
    if (!size) return std::unexpected(size.error());
    entries.push_back({child, size->logical_bytes, size->size_on_disk_bytes});
  }
  // The total comes from the same memos as the child sizes above, so shares are measured against
  // matching figures.
  auto total = demo_current_size(scan, folder, memos);
  if (!total) return std::unexpected(total.error());
  auto rows = storage::project_smaller_items(scan.tree, folder, total->size_on_disk_bytes,
                                             std::move(entries), kDemoVisibleLimit);
  if (!rows) return std::unexpected(projection_error(rows.error(), folder));
  return std::move(*rows);
}

bool is_container(NodeKind kind) { return kind == NodeKind::drive() || kind == NodeKind::folder(); }

}  // namespace

// Tests this id alone; whether an ancestor has been deleted is not considered.
bool demo_node_is_live(const DemoScan& scan, NodeId id) {
  return scan.tree.nodes.contains(id) && !scan.deleted.contains(id);
}

// A container's size is the sum of its live children, not its stored size; other kinds use the
// stored accounted size. The memo is read before the deleted set, so memos must not be kept across
// a change to that set.
DemoResult<StorageSize> demo_current_size(const DemoScan& scan, NodeId id, DemoMemos& memos) {
  if (auto found = memos.sizes.find(id); found != memos.sizes.end()) return found->second;
  // Deleted nodes give zero rather than an error, which lets a parent add up its children without
  // filtering them. With children of 5 and 3 bytes and a deleted one of 4, the parent comes to 8.
  if (scan.deleted.contains(id)) return StorageSize{};
  const auto& nodes = scan.tree.nodes;
  if (!nodes.contains(id)) return std::unexpected(DemoError::unknown_node(id));
  StorageSize size;
  if (is_container(nodes.kind(id))) {
    for (NodeId child : nodes.children(id)) {
      auto part = demo_current_size(scan, child, memos);
      if (!part) return std::unexpected(part.error());
      // Compares with the room left before adding, since unsigned addition would wrap silently.
      // With a sum of kMax - 2, a part of 2 fits and a part of 3 is refused.
      if (part->logical_bytes > kMax - size.logical_bytes ||
          part->size_on_disk_bytes > kMax - size.size_on_disk_bytes) {
        return std::unexpected(DemoError::build(storage::StorageTreeBuildError::size_overflow(id)));
      }
      size.logical_bytes += part->logical_bytes;
      size.size_on_disk_bytes += part->size_on_disk_bytes;
    }
  } else {
    size = nodes.accounted_size(id);
  }
  memos.sizes.emplace(id, size);
  return size;
}

// The flags describe what lies below the node, not the node itself: each live child adds its own
// state and whatever its subtree reported. A restricted entry directly under a drive root
// therefore sets restricted for the root, while a node without children returns the default flags.
DemoResult<storage::ContainedFlags> demo_contained_status(const DemoScan& scan, NodeId id,
                                                          DemoMemos& memos) {
  if (auto found = memos.statuses.find(id); found != memos.statuses.end()) return found->second;
  const auto& nodes = scan.tree.nodes;
  if (!demo_node_is_live(scan, id)) return std::unexpected(DemoError::unknown_node(id));
  storage::ContainedFlags flags;
  for (NodeId child : nodes.children(id)) {
    if (scan.deleted.contains(child)) continue;
    if (!nodes.contains(child)) return std::unexpected(DemoError::unknown_node(child));
    auto below = demo_contained_status(scan, child, memos);
    if (!below) return std::unexpected(below.error());
    flags.cloud_only = flags.cloud_only || below->cloud_only || nodes.flags(child).cloud_only();
    flags.stale = flags.stale || below->stale || metadata_of(scan, child).stale;
    flags.restricted =
        flags.restricted || below->restricted || nodes.kind(child) == NodeKind::restricted();
    flags.managed = flags.managed || below->managed || nodes.own_risk(child) == RiskLevel::Managed;
    flags.is_protected =
        flags.is_protected || below->is_protected || nodes.own_risk(child) == RiskLevel::Protected;
  }
  memos.statuses.emplace(id, flags);
  return flags;
}

// Status and size come first, so a failure anywhere below returns before an item is assembled.
// Passing the same memos for many nodes avoids walking shared subtrees again.
DemoResult<storage::SnapshotItem> demo_item_of_node(const DemoScan& scan, NodeId id, DemoMemos& memos) {
  if (!demo_node_is_live(scan, id)) return std::unexpected(DemoError::unknown_node(id));
  auto contains = demo_contained_status(scan, id, memos);
  if (!contains) return std::unexpected(contains.error());
  auto size = demo_current_size(scan, id, memos);
  if (!size) return std::unexpected(size.error());
  const auto& nodes = scan.tree.nodes;
  const DemoNodeMetadata& metadata = metadata_of(scan, id);
  const storage::EntryFlags flags = nodes.flags(id);
  storage::SnapshotItem item;
  item.parent = nodes.parent(id);
  item.path = nodes.path(id);
  item.name = shown_name(item.path);
  item.id = id;
  item.size = *size;
  item.child_count = live_children(scan, id).size();
  item.modified_at = metadata.modified_at;
  item.cloud_only = flags.cloud_only();
  item.compressed = flags.compressed();
  item.sparse = flags.sparse();
  item.hard_linked = nodes.has_hard_link(id);
  item.stale = metadata.stale;
  item.kind = nodes.kind(id);
  item.restricted = item.kind == NodeKind::restricted();
  item.risk = nodes.risk(id);
  item.own_risk = nodes.own_risk(id);
  item.is_protected = item.risk == RiskLevel::Protected;
  item.contains = *contains;
  return item;
}

DemoResult<storage::SnapshotItem> demo_item(const DemoWorld& world, std::string_view scan_id, NodeId id) {
  auto scan = find_demo_scan(world, scan_id);
  if (!scan) return std::unexpected(scan.error());
  DemoMemos memos;
  return demo_item_of_node(**scan, id, memos);
}

// Walks breadth first from the root, so entries appear level by level. Entries at max_depth get no
// rows: with max_depth 1 the root has rows, and its children have entries with empty rows. A
// deleted root gives an empty list.
DemoResult<DemoHierarchy> demo_scan_hierarchy(const DemoWorld& world, std::string_view scan_id,
                                              std::uint64_t max_depth) {
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  const DemoScan& scan = **found;
  DemoMemos memos;
  DemoHierarchy hierarchy{std::string(scan_id), {}, scan.tree.root_id};
  std::deque<std::pair<NodeId, std::uint64_t>> queue{{scan.tree.root_id, 0}};
  while (!queue.empty()) {
    const auto [id, depth] = queue.front();
    queue.pop_front();
    if (scan.deleted.contains(id)) continue;
    auto item = demo_item_of_node(scan, id, memos);
    if (!item) return std::unexpected(item.error());
    DemoHierarchyEntry entry{std::move(*item), {}};
    if (depth < max_depth && is_container(entry.item.kind)) {
      auto rows = demo_grouped_rows(scan, id, live_children(scan, id), memos);
      if (!rows) return std::unexpected(rows.error());
      for (const auto& row : *rows) {
        // Children folded into the Smaller Items group are not queued, so they get no entry of
        // their own.
        if (const auto* child = std::get_if<storage::ProjectedChild>(&row)) {
          queue.emplace_back(child->id, depth + 1);
        }
      }
      entry.rows = std::move(*rows);
    }
    hierarchy.entries.push_back(std::move(entry));
  }
  return hierarchy;
}

// Works in two passes: each live child is offered with its size and time, then full items are
// built just for the rows the engine planned. The page size is checked before the scan id, so a
// bad size is reported even for an unknown scan.
DemoResult<storage::ChildrenPage> demo_children_page(const DemoWorld& world, std::string_view scan_id,
                                                     NodeId folder, const storage::ChildrenQuery& query) {
  if (query.page_size < 1 || query.page_size > storage::kMaxChildrenPageSize) {
    return std::unexpected(DemoError::invalid_page_size(query.page_size));
  }
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  const DemoScan& scan = **found;
  if (!demo_node_is_live(scan, folder)) return std::unexpected(DemoError::unknown_node(folder));
  if (!is_container(scan.tree.nodes.kind(folder))) {
    return std::unexpected(DemoError::not_a_folder(folder));
  }
  DemoMemos memos;
  auto total = demo_current_size(scan, folder, memos);
  if (!total) return std::unexpected(total.error());
  storage::ChildrenPageEngine engine(scan.tree.nodes, folder, query, storage::ChildrenPageRules::demo(),
                                     total->size_on_disk_bytes);
  for (NodeId child : live_children(scan, folder)) {
    auto size = demo_current_size(scan, child, memos);
    if (!size) return std::unexpected(size.error());
    engine.offer(child, *size, metadata_of(scan, child).modified_at);
  }
  auto plan = engine.finish();
  if (!plan) return std::unexpected(projection_error(plan.error(), folder));

  storage::ChildrenPage page{{}, folder, query.page, query.page_size, plan->total_items};
  for (const storage::PlannedRow& row : plan->rows) {
    if (const auto* group = std::get_if<storage::SmallerItemsGroup>(&row)) {
      page.items.emplace_back(*group);
      continue;
    }
    auto item = demo_item_of_node(scan, std::get<NodeId>(row), memos);
    if (!item) return std::unexpected(item.error());
    page.items.emplace_back(std::move(*item));
  }
  return page;
}

// The name is passed on as given; no case folding happens here, so the caller supplies it in lower
// case.
DemoTypeKey type_sort_key(NodeKind kind, std::string_view lower_name) {
  return DemoTypeKey{storage::type_rank(kind), std::string(storage::type_extension(kind, lower_name))};
}

}  // namespace tallowbee::demo
