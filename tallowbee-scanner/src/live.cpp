#include "tallowbee/scanner/live.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>

#include "live_reading.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::scanner {

std::vector<std::uint64_t> ModifiedTimes::take_flat(std::size_t count) && {
  std::vector<std::uint64_t> flat;
  flat.reserve(count);
  std::size_t kept = std::min(size_, count);
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    std::size_t begin = block * kBlock;
    std::size_t end = std::min(kept, begin + kBlock);
    if (begin < end) flat.insert(flat.end(), blocks_[block].get(), blocks_[block].get() + (end - begin));
    blocks_[block].reset();
  }
  blocks_.clear();
  size_ = 0;
  flat.resize(count, 0);
  return flat;
}

using storage::ChildrenSort;
using storage::NodeKind;
using storage::SortDirection;
using storage::StorageNodes;

std::string_view scan_view_error_name(ScanViewError error) {
  switch (error) {
    case ScanViewError::Busy: return "Busy";
    case ScanViewError::NotReady: return "NotReady";
    case ScanViewError::UnknownNode: return "UnknownNode";
    case ScanViewError::InvalidLimit: return "InvalidLimit";
  }
  return "NotReady";
}

LiveScan::LiveScan() : shared_(std::make_shared<Shared>()) {}

LiveScan::Guard LiveScan::lock_for_update() const {
  // Waiting readers go first, so polling never stalls behind a run of merges.
  while (shared_->waiting_readers.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  return shared_->state.lock();
}

std::expected<LiveScan::Guard, ScanViewError> LiveScan::lock_for_reading() const {
  shared_->waiting_readers.fetch_add(1, std::memory_order_acq_rel);
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto attempt = shared_->state.try_lock();
    if (attempt.status == PoisonLock<LiveScanState>::TryStatus::Acquired) {
      shared_->waiting_readers.fetch_sub(1, std::memory_order_acq_rel);
      return std::move(*attempt.guard);
    }
    if (attempt.status == PoisonLock<LiveScanState>::TryStatus::Poisoned) {
      shared_->waiting_readers.fetch_sub(1, std::memory_order_acq_rel);
      return std::unexpected(ScanViewError::NotReady);
    }
    if (std::chrono::steady_clock::now() - started >= kReaderPatience) {
      shared_->waiting_readers.fetch_sub(1, std::memory_order_acq_rel);
      return std::unexpected(ScanViewError::Busy);
    }
    std::this_thread::yield();
  }
}

namespace detail {

bool is_container(NodeKind kind) {
  return kind.variant() == NodeKind::Variant::Drive || kind.variant() == NodeKind::Variant::Folder;
}

bool shows_final_totals(ScanState status) {
  return status == ScanState::Completed || status == ScanState::Stale;
}

std::optional<NodeId> hidden_unknown_space(const StorageNodes& nodes, NodeId id,
                                           ScanState status) {
  if (shows_final_totals(status)) return std::nullopt;
  auto last = nodes.last_child(id);
  if (!last || nodes.kind(*last).variant() != NodeKind::Variant::UnknownSpace) return std::nullopt;
  return last;
}

NodeRow make_row(const StorageNodes& nodes, NodeId id, const ReadingContext& context) {
  NodeRow row;
  row.parent = nodes.parent(id);
  row.measured_size = nodes.measured_size(id);
  row.hard_link = nodes.hard_link(id);
  row.path = nodes.path(id);
  row.id = id;
  row.size = nodes.accounted_size(id);
  row.child_count = nodes.child_count(id);
  row.modified_at = context.modified_times && id < context.modified_times->size()
                        ? (*context.modified_times)[id]
                        : 0;
  row.risk = nodes.risk(id);
  row.own_risk = nodes.own_risk(id);
  row.kind = nodes.kind(id);
  row.flags = nodes.flags(id);
  row.complete = !is_container(row.kind) || shows_final_totals(context.status) ||
                 (context.listed && context.listed->contains(id));
  return row;
}

void hide_unknown_space(const StorageNodes& nodes, NodeRow& row, ScanState status) {
  auto hidden = hidden_unknown_space(nodes, row.id, status);
  if (!hidden) return;
  row.child_count -= 1;
  auto on_disk = nodes.accounted_size(*hidden).size_on_disk_bytes;
  row.size.size_on_disk_bytes =
      row.size.size_on_disk_bytes > on_disk ? row.size.size_on_disk_bytes - on_disk : 0;
}

}  // namespace detail

namespace {

// What both node readers read, on the tree that answers: the node's row and a window of
// its children within the path budget.
NodeView read_node(const StorageNodes& nodes, NodeId id, std::uint64_t offset,
                   std::uint64_t limit, const detail::ReadingContext& context) {
  NodeView view;
  view.node = detail::make_row(nodes, id, context);
  detail::hide_unknown_space(nodes, view.node, context.status);
  std::uint64_t visible = view.node.child_count;

  std::uint64_t budget = nodes.path_size(id);
  std::uint64_t index = 0;
  std::uint64_t taken = 0;
  for (NodeId child : nodes.children(id)) {
    if (index >= visible || taken >= limit) break;
    if (index++ < offset) continue;
    budget += nodes.path_size(child);
    if (budget > LiveScan::kNodePathBudget) break;
    view.children.push_back(detail::make_row(nodes, child, context));
    ++taken;
  }
  std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - taken
                          ? std::numeric_limits<std::uint64_t>::max()
                          : offset + taken;
  view.has_more = end < visible;
  view.next_offset = end;
  return view;
}

}  // namespace

std::expected<NodeView, ScanViewError> LiveScan::node_with_children(NodeId id,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t limit) const {
  if (limit == 0 || limit > kMaxNodeLimit) return std::unexpected(ScanViewError::InvalidLimit);
  auto guard = lock_for_reading();
  if (!guard) return std::unexpected(guard.error());
  const LiveScanState& state = **guard;

  const StorageNodes* nodes = nullptr;
  if (state.tree) {
    nodes = &state.tree->nodes();
  } else if (state.finished_tree) {
    nodes = &state.finished_tree->nodes;
  } else {
    return std::unexpected(ScanViewError::NotReady);
  }
  if (!nodes->contains(id)) return std::unexpected(ScanViewError::UnknownNode);

  detail::ReadingContext context{state.status, &state.modified_times, &state.listed_directories};
  NodeView view = read_node(*nodes, id, offset, limit, context);
  view.node_count = nodes->size();
  if (state.finished_tree && state.finished_tree->unknown_space_id && view.node_count > 0) {
    view.node_count -= 1;
  }
  view.revision = state.revision;
  view.status = state.status;
  return view;
}

storage::SnapshotItem describe_node(const NodeRow& row) {
  storage::SnapshotItem item;
  item.id = row.id;
  item.parent = row.parent;
  const std::string_view name = storage::file_name_of_path(row.path);
  item.name = storage::repaired_utf8(name).value_or(std::string(name));
  item.path = row.path;
  item.kind = row.kind;
  item.size = row.size;
  item.child_count = row.child_count;
  item.modified_at = row.modified_at;
  item.cloud_only = row.flags.cloud_only();
  item.compressed = row.flags.compressed();
  item.sparse = row.flags.sparse();
  item.hard_linked = row.hard_link.has_value();
  item.restricted = row.kind == NodeKind::restricted();
  item.is_protected = row.risk == storage::RiskLevel::Protected;
  item.risk = row.risk;
  item.own_risk = row.own_risk;
  return item;
}

std::uint64_t live_page_size(std::uint64_t path_bytes, std::uint64_t page_size) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cost = path_bytes > (kMax - 4096) / 6 ? kMax : 6 * path_bytes + 4096;
  std::uint64_t fitting = cost > LiveScan::kLivePageBytes ? 0 : LiveScan::kLivePageBytes / cost;
  return std::min({std::max<std::uint64_t>(fitting, 1), page_size, LiveScan::kMaxLivePageRows});
}

namespace {

// What the page works on for one selected child; paths are made once.
struct Candidate {
  NodeId id;
  std::uint64_t on_disk;
  std::uint64_t modified;
  std::uint8_t type_rank;
  std::string normalized;
};

bool before_by_path(const Candidate& a, const Candidate& b) {
  if (a.normalized != b.normalized) return a.normalized < b.normalized;
  return a.id < b.id;
}

bool before_by_key(const Candidate& a, const Candidate& b, ChildrenSort sort,
                   SortDirection direction) {
  auto ordered = [&](auto ka, auto kb) -> std::optional<bool> {
    if (ka == kb) return std::nullopt;
    return direction == SortDirection::Ascending ? ka < kb : ka > kb;
  };
  std::optional<bool> decided;
  switch (sort) {
    case ChildrenSort::Size: decided = ordered(a.on_disk, b.on_disk); break;
    case ChildrenSort::Name: decided = ordered(a.normalized, b.normalized); break;
    case ChildrenSort::ItemType: decided = ordered(a.type_rank, b.type_rank); break;
    case ChildrenSort::Modified: decided = ordered(a.modified, b.modified); break;
  }
  return decided ? *decided : before_by_path(a, b);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::expected<FolderChildrenView, ScanViewError> LiveScan::children_page(
    NodeId folder, const storage::ChildrenQuery& query) const {
  auto guard = lock_for_reading();
  if (!guard) return std::unexpected(guard.error());
  const LiveScanState& state = **guard;
  if (!state.tree && !state.finished_tree) return std::unexpected(ScanViewError::NotReady);
  if (query.page_size == 0 || query.page_size > kMaxPageSize) {
    return std::unexpected(ScanViewError::InvalidLimit);
  }
  const StorageNodes* nodes = nullptr;
  if (state.tree && state.tree->nodes().contains(folder)) {
    nodes = &state.tree->nodes();
  } else if (state.finished_tree && state.finished_tree->nodes.contains(folder)) {
    nodes = &state.finished_tree->nodes;
  } else {
    return std::unexpected(ScanViewError::UnknownNode);
  }
  detail::ReadingContext context{state.status, &state.modified_times, &state.listed_directories};
  auto time_of = [&](NodeId id) -> std::uint64_t {
    return id < state.modified_times.size() ? state.modified_times[id] : 0;
  };

  const std::uint64_t rows = live_page_size(nodes->path_size(folder), query.page_size);
  const auto search = storage::children_search_text(query.search);
  const auto criteria = query.criteria();

  std::vector<Candidate> selected;
  for (NodeId child : nodes->children(folder)) {
    NodeKind kind = nodes->kind(child);
    if (kind == NodeKind::unknown_space()) continue;
    std::string path = nodes->path(child);
    std::uint64_t on_disk = nodes->accounted_size(child).size_on_disk_bytes;
    std::uint64_t modified = time_of(child);
    if (!storage::children_filter_matches(criteria, path, kind, on_disk, modified)) continue;
    if (search && !storage::name_matches_search(storage::file_name_of_path(path), *search)) continue;
    selected.push_back({child, on_disk, modified, storage::type_rank(kind),
                        storage::normalize_windows_path(path).text()});
  }

  std::optional<storage::SmallerItemsGroup> group;
  std::uint64_t total = selected.size();
  if (!query.expand_smaller_items) {
    std::sort(selected.begin(), selected.end(), [](const Candidate& a, const Candidate& b) {
      return a.on_disk != b.on_disk ? a.on_disk > b.on_disk : before_by_path(a, b);
    });
    storage::SmallerItemsGroup members{folder, 0, 0, 0};
    auto join = [&](const Candidate& c) {
      auto size = nodes->accounted_size(c.id);
      ++members.item_count;
      members.logical_bytes = saturating_add(members.logical_bytes, size.logical_bytes);
      members.size_on_disk_bytes = saturating_add(members.size_on_disk_bytes, size.size_on_disk_bytes);
    };
    const std::uint64_t folder_on_disk = nodes->accounted_size(folder).size_on_disk_bytes;
    // Restricted rows never fold: their size is unknown and their rescan must stay in reach.
    std::vector<Candidate> pinned;
    std::vector<Candidate> kept;
    for (auto& c : selected) {
      if (nodes->kind(c.id) == NodeKind::restricted()) {
        pinned.push_back(std::move(c));
      } else if (storage::visible_beside_smaller_items(c.on_disk, folder_on_disk)) {
        kept.push_back(std::move(c));
      } else {
        join(c);
      }
    }
    const std::uint64_t limit = std::min(rows, kLiveGroupLimit);
    if (pinned.size() + kept.size() + (members.item_count > 0 ? 1 : 0) > limit) {
      const std::size_t room = limit - 1 > pinned.size() ? limit - 1 - pinned.size() : 0;
      for (std::size_t i = room; i < kept.size(); ++i) join(kept[i]);
      if (room < kept.size()) kept.resize(room);
    }
    kept.insert(kept.end(), std::make_move_iterator(pinned.begin()),
                std::make_move_iterator(pinned.end()));
    selected = std::move(kept);
    if (members.item_count > 0) group = members;
    total = selected.size() + (group ? 1 : 0);
  }

  std::sort(selected.begin(), selected.end(), [&](const Candidate& a, const Candidate& b) {
    return before_by_key(a, b, query.sort, query.direction);
  });

  const std::uint64_t n = selected.size();
  std::uint64_t start = n;
  if (query.page <= n / rows) start = std::min(query.page * rows, n);
  const std::uint64_t end = std::min(start + std::min(rows, n - start), n);

  FolderChildrenView view;
  for (std::uint64_t i = start; i < end; ++i) {
    view.page.items.emplace_back(describe_node(detail::make_row(*nodes, selected[i].id, context)));
  }
  if (group && query.page == 0) view.page.items.emplace_back(*group);
  if (!query.expand_smaller_items) storage::sort_live_children(query, view.page.items);
  view.page.parent_id = folder;
  view.page.page = query.page;
  view.page.page_size = rows;
  view.page.total_items = total;

  NodeRow own = detail::make_row(*nodes, folder, context);
  detail::hide_unknown_space(*nodes, own, state.status);
  view.folder = describe_node(own);
  view.revision = state.revision;
  view.status = state.status;
  return view;
}

std::expected<NodeView, ScanViewError> LiveScan::node_summary(
    const storage::StorageTree& tree, NodeId id, std::uint64_t offset, std::uint64_t limit,
    std::uint64_t revision, std::uint64_t node_count, ScanState state) {
  if (limit == 0 || limit > kMaxNodeLimit) return std::unexpected(ScanViewError::InvalidLimit);
  if (!tree.nodes.contains(id)) return std::unexpected(ScanViewError::UnknownNode);
  detail::ReadingContext context{state, nullptr, nullptr};
  NodeView view = read_node(tree.nodes, id, offset, limit, context);
  view.revision = revision;
  view.node_count = node_count;
  view.status = state;
  return view;
}

}  // namespace tallowbee::scanner
