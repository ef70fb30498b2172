#include "tallowbee/demo/projections.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "tallowbee/backend/fault.h"
#include "tallowbee/demo/scans.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::demo {
namespace {

using storage::NodeKind;
using storage::RiskLevel;
using storage::StorageSize;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

const DemoNodeMetadata& metadata_of(const DemoScan& scan, NodeId id) {
  auto found = scan.metadata.find(id);
  if (found == scan.metadata.end()) {
    backend::raise_backend_fault("every generated node has demo metadata");
  }
  return found->second;
}

std::string shown_name(std::string_view path) {
  const std::string_view name = storage::file_name_of_path(path);
  const std::string_view text = name.empty() ? path : name;
  if (auto repaired = storage::repaired_utf8(text)) return std::move(*repaired);
  return std::string(text);
}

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
  auto total = demo_current_size(scan, folder, memos);
  if (!total) return std::unexpected(total.error());
  auto rows = storage::project_smaller_items(scan.tree, folder, total->size_on_disk_bytes,
                                             std::move(entries), kDemoVisibleLimit);
  if (!rows) return std::unexpected(projection_error(rows.error(), folder));
  return std::move(*rows);
}

bool is_container(NodeKind kind) { return kind == NodeKind::drive() || kind == NodeKind::folder(); }

// One candidate child with every key its comparison may read.
struct SortKeys {
  NodeId id = 0;
  std::string name_key;
  DemoTypeKey type_key;
  std::uint64_t size_on_disk = 0;
  std::uint64_t modified = 0;
};

// <0, 0, >0 for the sort key alone.
template <class T>
int three_way(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

int compare_key(storage::ChildrenSort sort, const SortKeys& a, const SortKeys& b) {
  switch (sort) {
    case storage::ChildrenSort::Size: return three_way(a.size_on_disk, b.size_on_disk);
    case storage::ChildrenSort::Name: return three_way(a.name_key, b.name_key);
    case storage::ChildrenSort::ItemType: return three_way(a.type_key, b.type_key);
    case storage::ChildrenSort::Modified: break;
  }
  return three_way(a.modified, b.modified);
}

int directed(storage::SortDirection direction, int order) {
  return direction == storage::SortDirection::Descending ? -order : order;
}

SortKeys keys_of_item(const DemoItem& item) {
  SortKeys keys;
  keys.id = item.node_id;
  keys.name_key = storage::lowercase_name(item.name);
  keys.type_key = type_sort_key(item.kind, keys.name_key);
  keys.size_on_disk = item.current_size.size_on_disk_bytes;
  keys.modified = item.modified_at_epoch_seconds;
  return keys;
}

SortKeys keys_of_row(const DemoChildRow& row) {
  if (const auto* item = std::get_if<DemoItem>(&row)) return keys_of_item(*item);
  const auto& group = std::get<storage::SmallerItemsGroup>(row);
  SortKeys keys;
  keys.name_key = storage::lowercase_name(storage::kSmallerItemsName);
  keys.type_key = DemoTypeKey{storage::kSmallerItemsTypeRank, {}};
  keys.size_on_disk = group.size_on_disk_bytes;
  return keys;
}

}  // namespace

bool demo_node_is_live(const DemoScan& scan, NodeId id) {
  return scan.tree.nodes.contains(id) && !scan.deleted.contains(id);
}

DemoResult<StorageSize> demo_current_size(const DemoScan& scan, NodeId id, DemoMemos& memos) {
  if (auto found = memos.sizes.find(id); found != memos.sizes.end()) return found->second;
  if (scan.deleted.contains(id)) return StorageSize{};
  const auto& nodes = scan.tree.nodes;
  if (!nodes.contains(id)) return std::unexpected(DemoError::unknown_node(id));
  StorageSize size;
  if (is_container(nodes.kind(id))) {
    for (NodeId child : nodes.children(id)) {
      auto part = demo_current_size(scan, child, memos);
      if (!part) return std::unexpected(part.error());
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

DemoResult<DemoItem> demo_item_of_node(const DemoScan& scan, NodeId id, DemoMemos& memos) {
  if (!demo_node_is_live(scan, id)) return std::unexpected(DemoError::unknown_node(id));
  auto contains = demo_contained_status(scan, id, memos);
  if (!contains) return std::unexpected(contains.error());
  auto size = demo_current_size(scan, id, memos);
  if (!size) return std::unexpected(size.error());
  const auto& nodes = scan.tree.nodes;
  const DemoNodeMetadata& metadata = metadata_of(scan, id);
  const storage::EntryFlags flags = nodes.flags(id);
  DemoItem item;
  item.parent = nodes.parent(id);
  item.identity = nodes.identity(id);
  item.path = nodes.path(id);
  item.name = shown_name(item.path);
  item.node_id = id;
  item.current_size = *size;
  item.child_count = live_children(scan, id).size();
  item.modified_at_epoch_seconds = metadata.modified_at;
  item.cloud_only = flags.cloud_only();
  item.compressed = flags.compressed();
  item.sparse = flags.sparse();
  item.hard_linked = nodes.has_hard_link(id);
  item.stale = metadata.stale;
  item.kind = nodes.kind(id);
  item.restricted = item.kind == NodeKind::restricted();
  item.subtree_risk = nodes.risk(id);
  item.own_risk = nodes.own_risk(id);
  item.subtree_protected = item.subtree_risk == RiskLevel::Protected;
  item.contains = *contains;
  return item;
}

DemoResult<DemoItem> demo_item(const DemoWorld& world, std::string_view scan_id, NodeId id) {
  auto scan = find_demo_scan(world, scan_id);
  if (!scan) return std::unexpected(scan.error());
  DemoMemos memos;
  return demo_item_of_node(**scan, id, memos);
}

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

DemoResult<DemoChildrenPage> demo_children_page(const DemoWorld& world, std::string_view scan_id,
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
  const auto search = storage::children_search_text(query.search);
  const auto criteria = query.criteria();
  DemoMemos memos;

  std::vector<DemoItem> candidates;
  for (NodeId child : live_children(scan, folder)) {
    auto item = demo_item_of_node(scan, child, memos);
    if (!item) return std::unexpected(item.error());
    if (!storage::children_filter_matches(criteria, item->path, item->kind,
                                          item->current_size.size_on_disk_bytes,
                                          item->modified_at_epoch_seconds)) {
      continue;
    }
    if (search && !storage::name_matches_search(item->name, *search)) continue;
    candidates.push_back(std::move(*item));
  }

  // Children: the key under the direction, then name keys, then node ids, both ascending.
  std::vector<std::pair<SortKeys, DemoItem>> keyed;
  keyed.reserve(candidates.size());
  for (auto& item : candidates) keyed.emplace_back(keys_of_item(item), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (int order = directed(query.direction, compare_key(query.sort, a.first, b.first))) return order < 0;
    if (int order = three_way(a.first.name_key, b.first.name_key)) return order < 0;
    return a.first.id < b.first.id;
  });

  std::vector<DemoChildRow> rows;
  if (query.expand_smaller_items) {
    for (auto& [keys, item] : keyed) rows.emplace_back(std::move(item));
  } else {
    std::vector<NodeId> ids;
    for (const auto& [keys, item] : keyed) ids.push_back(item.node_id);
    auto grouped = demo_grouped_rows(scan, folder, ids, memos);
    if (!grouped) return std::unexpected(grouped.error());
    for (const auto& row : *grouped) {
      if (const auto* child = std::get_if<storage::ProjectedChild>(&row)) {
        auto item = std::ranges::find_if(keyed, [&](const auto& k) { return k.second.node_id == child->id; });
        rows.emplace_back(std::move(item->second));
      } else {
        const auto& group = std::get<storage::ProjectedSmallerItems>(row);
        rows.emplace_back(storage::SmallerItemsGroup{group.parent, group.members.size(),
                                                     group.size.logical_bytes,
                                                     group.size.size_on_disk_bytes});
      }
    }
  }

  // Rows: the key under the direction, then lower-cased names ascending; else as they were.
  std::vector<std::pair<SortKeys, DemoChildRow>> keyed_rows;
  keyed_rows.reserve(rows.size());
  for (auto& row : rows) keyed_rows.emplace_back(keys_of_row(row), std::move(row));
  std::stable_sort(keyed_rows.begin(), keyed_rows.end(), [&](const auto& a, const auto& b) {
    if (int order = directed(query.direction, compare_key(query.sort, a.first, b.first))) return order < 0;
    return a.first.name_key < b.first.name_key;
  });

  DemoChildrenPage page{std::string(scan_id), {}, folder, query.page, query.page_size, keyed_rows.size()};
  const std::uint64_t total = page.total_rows;
  std::uint64_t start = total;
  if (query.page <= kMax / query.page_size) start = std::min(query.page * query.page_size, total);
  const std::uint64_t end = std::min(total, start + std::min(query.page_size, total - start));
  for (std::uint64_t i = start; i < end; ++i) page.rows.push_back(std::move(keyed_rows[i].second));
  return page;
}

DemoTypeKey type_sort_key(NodeKind kind, std::string_view lower_name) {
  DemoTypeKey key;
  switch (kind.variant()) {
    case NodeKind::Variant::Drive:
    case NodeKind::Variant::Folder: key.rank = 0; break;
    case NodeKind::Variant::File: key.rank = 1; break;
    case NodeKind::Variant::Restricted: key.rank = 2; break;
    case NodeKind::Variant::NameSurrogate: key.rank = 3; break;
    case NodeKind::Variant::UnknownSpace: key.rank = 4; break;
  }
  if (kind == NodeKind::file()) {
    const auto dot = lower_name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != lower_name.size()) {
      key.extension = std::string(lower_name.substr(dot + 1));
    }
  }
  return key;
}

}  // namespace tallowbee::demo
