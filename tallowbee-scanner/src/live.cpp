#include "tallowbee/scanner/live.h"

#include <limits>
#include <thread>

#include "live_reading.h"

namespace tallowbee::scanner {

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

// Steps 4 to 7 of both node readers, on the tree that answers.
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
