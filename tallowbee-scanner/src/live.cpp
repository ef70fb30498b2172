/*
 * Answers questions about a scan while it runs and after it ends. The state sits behind one shared
 * lock: writers let waiting readers go first, and readers give up after a set patience instead of
 * blocking. A reader picks the live tree or the finished one, builds rows from it through the
 * detail helpers, and stamps the view with the revision and status read under the same guard.
 * Until the totals are final, a trailing Unknown Space child is kept out of counts and sizes.
 */
#include "tallowbee/scanner/live.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <thread>

#include "live_reading.h"
#include "tallowbee/platform/large_block.h"
#include "tallowbee/storage/children_engine.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::scanner {

// Moves the paged times into one vector of exactly `count` entries and leaves this object empty.
// With 3 times stored and a count of 5, the result is the three times and two zeros; with 5 stored
// and a count of 3, the last two are dropped.
std::vector<std::uint64_t> ModifiedTimes::take_flat(std::size_t count) && {
  std::vector<std::uint64_t> flat;
  flat.reserve(count);
  // Filled at once at the end of a scan, page after page: fewer, larger faults.
  platform::advise_huge_pages(flat.data(), count * sizeof(std::uint64_t));
  std::size_t kept = std::min(size_, count);
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    std::size_t begin = block * kBlock;
    std::size_t end = std::min(kept, begin + kBlock);
    // The last block may be partly filled, and blocks past `kept` add nothing. Each block is freed
    // right after its copy, so the paged and flat forms are never both held whole.
    if (begin < end) flat.insert(flat.end(), blocks_[block].get(), blocks_[block].get() + (end - begin));
    blocks_[block].reset();
  }
  blocks_.clear();
  size_ = 0;
  flat.resize(count, 0);
  return flat;
}

using storage::NodeKind;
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

// Once the reader count is zero this still blocks on the lock itself, since a reader leaves the
// count as soon as it holds its shared guard.
LiveScan::Guard LiveScan::lock_for_update() const {
  // Waiting readers go first, so polling never stalls behind a run of merges.
  while (shared_->waiting_readers.load(std::memory_order_acquire) != 0) {
    std::this_thread::yield();
  }
  return shared_->state.lock();
}

std::expected<LiveScan::ReadGuard, ScanViewError> LiveScan::lock_for_reading() const {
  // Every way out of the loop has to take this count back. One left behind would keep
  // lock_for_update yielding forever.
  shared_->waiting_readers.fetch_add(1, std::memory_order_acq_rel);
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto attempt = shared_->state.try_lock_shared();
    if (attempt.status == TryLockStatus::Acquired) {
      shared_->waiting_readers.fetch_sub(1, std::memory_order_acq_rel);
      return std::move(*attempt.guard);
    }
    if (attempt.status == TryLockStatus::Poisoned) {
      shared_->waiting_readers.fetch_sub(1, std::memory_order_acq_rel);
      return std::unexpected(ScanViewError::NotReady);
    }
    // Tested only after a failed attempt, so a reader gets at least one try at the lock however
    // short the patience is.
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

// Looks at the last child only, so it relies on Unknown Space being placed after all its siblings.
// Once the status is Completed or Stale nothing is hidden.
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
  // Times are stored by node id and may cover fewer ids than the tree holds; an id past their end
  // reads 0.
  row.modified_at = context.modified_times && id < context.modified_times->size()
                        ? (*context.modified_times)[id]
                        : 0;
  row.risk = nodes.risk(id);
  row.own_risk = nodes.own_risk(id);
  row.kind = nodes.kind(id);
  row.flags = nodes.flags(id);
  // Anything but a drive or folder is complete at once. A container is complete when the scan's
  // totals are final or when its own listing is recorded as done, which lets single folders settle
  // while the scan still runs.
  row.complete = !is_container(row.kind) || shows_final_totals(context.status) ||
                 (context.listed && context.listed->contains(id));
  return row;
}

// Corrects a row already built by make_row, and must run once per row, as a second call would
// subtract again. A folder with 100 bytes on disk and a hidden child of 30 shows 70; if the child
// were larger than the folder, the size would stop at 0 instead of wrapping.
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
  // Taken after the hiding step. The hidden child is the last one, so stopping at this count is
  // enough to leave it out of the window.
  std::uint64_t visible = view.node.child_count;

  // The node's own path is charged first, then each child's before its row is built. The page
  // therefore ends early on long paths, and next_offset points at the first child that did not
  // fit.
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
  // With 10 visible children, offset 4 and limit 3, children 4 to 6 are taken, so the end is 7 and
  // more remain. An offset near the top of the range saturates here, as a wrapped sum would claim
  // more children.
  std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - taken
                          ? std::numeric_limits<std::uint64_t>::max()
                          : offset + taken;
  view.has_more = end < visible;
  view.next_offset = end;
  return view;
}

}  // namespace

// The limit is checked before the lock, so a bad request never holds up a writer. The live tree
// wins when both exist, and an id it lacks is UnknownNode without a look at the finished tree.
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
  // The finished tree's Unknown Space node is not counted: 1001 nodes are reported as 1000.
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
  // Only the name goes through the repair, falling back to the raw bytes when that yields nothing;
  // the path is copied as it is.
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
  return storage::clamped_page_size(path_bytes, page_size);
}

// Unlike node_with_children, this looks for the folder in the live tree and then in the finished
// one. With no tree at all the answer is NotReady, even for a bad page size.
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

  // The page may be smaller than asked for, depending on the folder's path length. The view
  // reports this clamped size, so callers should page by it and not by their own request.
  const std::uint64_t rows = live_page_size(nodes->path_size(folder), query.page_size);
  storage::ChildrenQuery clamped = query;
  clamped.page_size = rows;
  storage::ChildrenPageEngine engine(*nodes, folder, clamped, storage::ChildrenPageRules::live(rows),
                                     nodes->accounted_size(folder).size_on_disk_bytes);
  for (NodeId child : nodes->children(folder)) {
    // Left out whatever the status, so Unknown Space never becomes a row here, even after the scan
    // is final.
    if (nodes->kind(child) == NodeKind::unknown_space()) continue;
    engine.offer(child, nodes->accounted_size(child), time_of(child));
  }
  auto plan = engine.finish();
  if (!plan) return std::unexpected(ScanViewError::NotReady);  // the live group saturates instead

  FolderChildrenView view;
  for (const storage::PlannedRow& row : plan->rows) {
    if (const auto* group = std::get_if<storage::SmallerItemsGroup>(&row)) {
      view.page.items.emplace_back(*group);
    } else {
      // The engine plans with ids and sizes alone; full rows with their path text are built just
      // for the entries that made the page.
      view.page.items.emplace_back(describe_node(detail::make_row(*nodes, std::get<NodeId>(row), context)));
    }
  }
  view.page.parent_id = folder;
  view.page.page = query.page;
  view.page.page_size = rows;
  view.page.total_items = plan->total_items;

  NodeRow own = detail::make_row(*nodes, folder, context);
  detail::hide_unknown_space(*nodes, own, state.status);
  view.folder = describe_node(own);
  view.revision = state.revision;
  view.status = state.status;
  return view;
}

// Reads a tree passed in by the caller, so it takes no lock and trusts the given revision, count
// and state. With no times and no listing record, modified times read 0 and containers are
// complete only in a final state.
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
