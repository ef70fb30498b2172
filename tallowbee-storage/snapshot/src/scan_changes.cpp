// Change bookkeeping of a stored scan: booking changed bytes at folders, picking the branch to
// rescan, and carrying times and bookings into rebuilt snapshots.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "tallowbee/storage/detail/invariant.h"
#include "snapshot_times.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::storage {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool at_or_below_any(const NormalizedWindowsPath& path,
                     const std::vector<NormalizedWindowsPath>& ancestors) {
  return std::any_of(ancestors.begin(), ancestors.end(),
                     [&](const NormalizedWindowsPath& a) { return windows_path_is_within(path, a); });
}

// The folder and each of its ancestors up to the root.
template <typename Visit>
void for_each_up(const StorageNodes& nodes, NodeId folder, Visit visit) {
  for (std::optional<NodeId> id = folder; id; id = nodes.parent(*id)) visit(*id);
}

void withdraw(ScanSnapshot& snapshot, const NormalizedWindowsPath& key) {
  auto found = snapshot.pending_changes.find(key);
  if (found == snapshot.pending_changes.end()) return;
  const PendingChange change = found->second;
  snapshot.pending_changes.erase(found);
  for_each_up(snapshot.tree.nodes, change.folder, [&](NodeId id) {
    std::uint64_t& counter = snapshot.change_counters.for_update(id);
    counter = counter > change.bytes ? counter - change.bytes : 0;
  });
}

std::optional<NodeId> indexed(const ScanSnapshot& snapshot, const NormalizedWindowsPath& path) {
  return snapshot.container_index.find(path, snapshot.tree.nodes);
}

std::uint64_t size_in_scan(const ScanSnapshot& snapshot, const NormalizedWindowsPath& path) {
  const StorageNodes& nodes = snapshot.tree.nodes;
  if (auto node = indexed(snapshot, path)) return nodes.accounted_size(*node).logical_bytes;
  const std::optional<NormalizedWindowsPath> parent = parent_windows_path(path);
  if (!parent) return 0;
  const std::optional<NodeId> folder = indexed(snapshot, *parent);
  if (!folder) return 0;
  for (NodeId child : nodes.children(*folder)) {
    if (normalize_windows_path(nodes.path(child)) == path) {
      return nodes.accounted_size(child).logical_bytes;
    }
  }
  return 0;
}

// A snapshot of `tree` whose times come from `by_path`, and the bookings of `current`
// that `keep` accepts, booked afresh.
template <typename Times, typename Keep>
ScanSnapshot rebuilt_snapshot(const ScanSnapshot& current, StorageTree tree, const Times& by_path,
                              Keep keep) {
  ScanSnapshot rebuilt = detail::snapshot_with_times_by_path(std::move(tree), by_path);
  for (const auto& [key, change] : current.pending_changes) {
    if (keep(key)) add_pending_change(rebuilt, key, change.bytes);
  }
  return rebuilt;
}

}  // namespace

bool add_pending_change(ScanSnapshot& snapshot, const NormalizedWindowsPath& path,
                        std::uint64_t bytes) {
  for (std::optional<NormalizedWindowsPath> ancestor = parent_windows_path(path); ancestor;
       ancestor = parent_windows_path(*ancestor)) {
    const std::optional<NodeId> folder = indexed(snapshot, *ancestor);
    if (!folder) continue;
    // One booking per path: a second one would leave the first in the counters.
    withdraw(snapshot, path);
    snapshot.pending_changes.insert_or_assign(path, PendingChange{*folder, bytes});
    for_each_up(snapshot.tree.nodes, *folder, [&](NodeId id) {
      std::uint64_t& counter = snapshot.change_counters.for_update(id);
      counter = bytes > kMax - counter ? kMax : counter + bytes;
    });
    return true;
  }
  return false;
}

bool record_path_change(ScanSnapshot& snapshot, std::string_view path,
                        std::optional<std::uint64_t> current_logical_bytes) {
  const NormalizedWindowsPath changed = normalize_windows_path(path);
  for (std::optional<NormalizedWindowsPath> ancestor = parent_windows_path(changed); ancestor;
       ancestor = parent_windows_path(*ancestor)) {
    if (snapshot.pending_changes.contains(*ancestor)) return true;
  }
  const std::uint64_t old_size = size_in_scan(snapshot, changed);

  // A removed path takes every booking at or below it along, whether or not the scan knew it
  // as a folder: a folder created and removed after the scan must leave no bookings behind.
  if (!current_logical_bytes) {
    for (auto it = snapshot.pending_changes.begin(); it != snapshot.pending_changes.end();) {
      if (it->first != changed && windows_path_is_within(it->first, changed)) {
        const NormalizedWindowsPath key = it->first;
        ++it;
        withdraw(snapshot, key);
      } else {
        ++it;
      }
    }
  }
  withdraw(snapshot, changed);

  const std::uint64_t new_size = current_logical_bytes.value_or(0);
  const std::uint64_t difference = new_size > old_size ? new_size - old_size : old_size - new_size;
  return add_pending_change(snapshot, changed, difference);
}

std::optional<std::string> stale_branch_to_refresh(const ScanSnapshot& snapshot) {
  const StorageNodes& nodes = snapshot.tree.nodes;
  if (snapshot.whole_scan_stale) return snapshot_root_path(snapshot);

  std::unordered_set<NodeId> changed;
  for (const auto& [key, change] : snapshot.pending_changes) {
    for (std::optional<NodeId> id = change.folder; id; id = nodes.parent(*id)) {
      if (!nodes.contains(*id)) stop_on_broken_invariant("changed folders belong to tree");
      if (!changed.insert(*id).second) break;
    }
  }
  if (changed.empty()) return std::nullopt;

  auto qualifies = [&](NodeId id) {
    return snapshot.change_counters.at(id) >= staleness_threshold(snapshot, id);
  };
  std::optional<NodeId> chosen;
  for (NodeId folder : changed) {
    if (!qualifies(folder)) continue;
    bool topmost = true;
    for (std::optional<NodeId> up = nodes.parent(folder); up && topmost; up = nodes.parent(*up)) {
      topmost = !qualifies(*up);
    }
    if (!topmost) continue;
    if (!chosen || snapshot.change_counters.at(folder) > snapshot.change_counters.at(*chosen)) {
      chosen = folder;
    }
  }
  if (!chosen) return std::nullopt;

  NodeId folder = *chosen;
  while (true) {
    std::optional<NodeId> largest;
    for (NodeId child : nodes.children(folder)) {
      const std::uint64_t counter = snapshot.change_counters.at(child);
      if (counter == 0) continue;
      // On a tie the later child wins.
      if (!largest || counter >= snapshot.change_counters.at(*largest)) largest = child;
    }
    if (!largest) break;
    const std::uint64_t rest =
        snapshot.change_counters.at(folder) - snapshot.change_counters.at(*largest);
    if (snapshot.change_counters.at(folder) < snapshot.change_counters.at(*largest) ||
        rest >= staleness_threshold(snapshot, folder)) {
      break;
    }
    folder = *largest;
  }
  return nodes.path(folder);
}

std::expected<ScanSnapshot, ScanQueryError> graft_subtree(const ScanSnapshot& current,
                                                          NodeId target,
                                                          const ScanSnapshot& fresh) {
  const StorageNodes& nodes = current.tree.nodes;
  if (!nodes.contains(target)) return std::unexpected(ScanQueryError::unknown_node(target));
  const NormalizedWindowsPath branch = normalize_windows_path(nodes.path(target));
  const SubtreeReplacement replacement{target, &fresh.tree};
  std::vector<NodeSource> sources;
  auto replaced = replace_subtrees(current.tree, std::span(&replacement, 1), sources);
  if (!replaced) return std::unexpected(ScanQueryError::tree(replaced.error()));

  // Every node keeps the time of the node it was copied from; an added Unknown Space has none.
  std::vector<std::uint64_t> modified(sources.size(), 0);
  for (std::size_t id = 0; id < sources.size(); ++id) {
    const NodeSource& source = sources[id];
    if (source.tree == &current.tree) {
      modified[id] = current.modified_times.at(source.node);
    } else if (source.tree == &fresh.tree) {
      modified[id] = fresh.modified_times.at(source.node);
    }
  }
  ScanSnapshot grafted = build_scan_snapshot(std::move(*replaced), std::move(modified));
  for (const auto& [key, change] : current.pending_changes) {
    if (!windows_path_is_within(key, branch)) add_pending_change(grafted, key, change.bytes);
  }
  grafted.whole_scan_stale = current.whole_scan_stale && target != current.tree.root_id;
  return grafted;
}

ScanSnapshot refresh_snapshot_for_paths(const ScanSnapshot& current, StorageTree tree,
                                        const std::vector<std::string>& refreshed_paths,
                                        const std::vector<KnownModifiedTime>& times) {
  std::vector<NormalizedWindowsPath> refreshed;
  refreshed.reserve(refreshed_paths.size());
  for (const std::string& path : refreshed_paths) refreshed.push_back(normalize_windows_path(path));

  std::unordered_map<NormalizedWindowsPath, std::uint64_t> by_path;
  const StorageNodes& nodes = current.tree.nodes;
  detail::for_each_normalized_path(nodes, [&](NodeId id, NormalizedWindowsPath path) {
    if (!at_or_below_any(path, refreshed)) {
      by_path.insert_or_assign(std::move(path), current.modified_times.at(id));
    }
  });
  for (const KnownModifiedTime& known : times) {
    NormalizedWindowsPath normalized = normalize_windows_path(known.path);
    if (at_or_below_any(normalized, refreshed)) {
      by_path.insert_or_assign(std::move(normalized), known.modified_at);
    }
  }

  const bool root_refreshed =
      nodes.contains(current.tree.root_id) &&
      at_or_below_any(normalize_windows_path(nodes.path(current.tree.root_id)), refreshed);
  ScanSnapshot rebuilt =
      rebuilt_snapshot(current, std::move(tree), by_path, [&](const NormalizedWindowsPath& key) {
        return !at_or_below_any(key, refreshed);
      });
  rebuilt.whole_scan_stale = current.whole_scan_stale && !root_refreshed;
  return rebuilt;
}

}  // namespace tallowbee::storage
