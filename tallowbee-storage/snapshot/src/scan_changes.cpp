// Change bookkeeping of a stored scan: booking changed bytes at folders, picking the branch to
// rescan, and carrying times and bookings into rebuilt snapshots.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// A snapshot of `tree` with the given times, and the bookings of `current` that `keep`
// accepts, booked afresh.
template <typename Keep>
ScanSnapshot rebuilt_snapshot(const ScanSnapshot& current, StorageTree tree,
                              std::vector<std::uint64_t> modified, Keep keep) {
  ScanSnapshot rebuilt = build_scan_snapshot(std::move(tree), std::move(modified));
  for (const auto& [key, change] : current.pending_changes) {
    if (keep(key)) add_pending_change(rebuilt, key, change.bytes);
  }
  return rebuilt;
}

enum class Reach : std::uint8_t { Outside, Toward, Within };

// Whether the path is at or below a refreshed one, above one, or apart from them all.
Reach reach_of(const NormalizedWindowsPath& path,
               const std::vector<NormalizedWindowsPath>& refreshed) {
  if (at_or_below_any(path, refreshed)) return Reach::Within;
  const bool above = std::any_of(refreshed.begin(), refreshed.end(), [&](const auto& r) {
    return windows_path_is_within(r, path);
  });
  return above ? Reach::Toward : Reach::Outside;
}

// Whether the child's normalized path is surely its parent's, a separator and more, so that
// it lies within a path exactly when its parent does: its path adds to the parent's a
// separator and plain ASCII names, none empty, "." or "..", which normalizing keeps apart.
bool plainly_extends(const StorageNodes& nodes, NodeId parent, NodeId child) {
  const auto up = nodes.own_path_text(parent);
  const auto own = nodes.own_path_text(child);
  if (!up.whole || up.text.empty() || up.text.back() == '\\') return false;
  std::string_view added = own.text;
  if (own.whole) {
    if (!added.starts_with(up.text)) return false;
    added.remove_prefix(up.text.size());
  }
  if (added.size() < 2 || added.front() != '\\') return false;
  for (char c : added) {
    if (c == '/' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (std::size_t start = 1; start <= added.size();) {
    std::size_t cut = std::min(added.find('\\', start), added.size());
    const std::string_view name = added.substr(start, cut - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = cut + 1;
  }
  return true;
}

bool same_own_path(const StorageNodes& a, NodeId a_id, const StorageNodes& b, NodeId b_id) {
  const auto one = a.own_path_text(a_id);
  const auto other = b.own_path_text(b_id);
  return one.whole == other.whole && one.text == other.text;
}

// How far past the last paired child a child's pair is looked for; beyond that the child is
// matched by its path.
constexpr int kPairLookAhead = 64;
constexpr NodeId kNoTwin = std::numeric_limits<NodeId>::max();

// The modified time of every node of `tree`, by NodeId: at or below a refreshed path the one
// `times` gives its path; elsewhere that of the node of `current` at its path. That node is
// found from the roots down without putting paths together: the children of two nodes at
// one path are paired in order by the text each keeps of its path, as a copy keeps them, and
// only a node left unpaired is looked for by path. A node above a refreshed path, or whose
// path normalizing might not extend its parent's, has its path normalized to tell where it is.
std::vector<std::uint64_t> refreshed_times(const ScanSnapshot& current, const StorageTree& tree,
                                           const std::vector<NormalizedWindowsPath>& refreshed,
                                           const std::vector<KnownModifiedTime>& times) {
  const StorageNodes& was = current.tree.nodes;
  const StorageNodes& nodes = tree.nodes;
  std::vector<std::uint64_t> modified(nodes.size(), 0);
  if (!nodes.contains(tree.root_id)) return modified;

  std::unordered_map<NormalizedWindowsPath, std::uint64_t> measured;
  for (const KnownModifiedTime& known : times) {
    NormalizedWindowsPath normalized = normalize_windows_path(known.path);
    if (at_or_below_any(normalized, refreshed)) {
      measured.insert_or_assign(std::move(normalized), known.modified_at);
    }
  }
  std::string text;
  const auto normalized_path = [&](const StorageNodes& of, NodeId id) {
    text.clear();
    of.append_path(id, text);
    return normalize_windows_path(text);
  };

  struct Visit {
    NodeId node;
    NodeId twin;
    Reach reach;
  };
  std::vector<Visit> pending;
  std::vector<NodeId> unpaired;
  const auto settle = [&](NodeId id, NodeId twin, Reach reach) {
    if (reach == Reach::Within) {
      if (!measured.empty()) {
        auto found = measured.find(normalized_path(nodes, id));
        if (found != measured.end()) modified[id] = found->second;
      }
    } else if (twin != kNoTwin) {
      modified[id] = current.modified_times.at(twin);
    } else {
      unpaired.push_back(id);
    }
    pending.push_back({id, twin, reach});
  };
  const bool roots_pair = was.contains(current.tree.root_id) &&
                          same_own_path(was, current.tree.root_id, nodes, tree.root_id);
  settle(tree.root_id, roots_pair ? current.tree.root_id : kNoTwin,
         reach_of(normalized_path(nodes, tree.root_id), refreshed));
  while (!pending.empty()) {
    const Visit at = pending.back();
    pending.pop_back();
    StorageNodes::ChildIterator next{};
    StorageNodes::ChildIterator end{};
    if (at.twin != kNoTwin) {
      const auto twin_children = was.children(at.twin);
      next = twin_children.begin();
      end = twin_children.end();
    }
    for (NodeId child : nodes.children(at.node)) {
      const Reach reach = at.reach != Reach::Toward && plainly_extends(nodes, at.node, child)
                              ? at.reach
                              : reach_of(normalized_path(nodes, child), refreshed);
      NodeId twin = kNoTwin;
      auto look = next;
      for (int step = 0; look != end && step < kPairLookAhead; ++step, ++look) {
        if (same_own_path(was, *look, nodes, child)) {
          twin = *look;
          next = ++look;
          break;
        }
      }
      settle(child, twin, reach);
    }
  }

  if (!unpaired.empty()) {
    // As a map from every path of `current` outside the refreshed ones would answer: the last
    // node in NodeId order of a path wins.
    std::unordered_map<NormalizedWindowsPath, std::vector<NodeId>> wanted;
    for (NodeId id : unpaired) wanted[normalized_path(nodes, id)].push_back(id);
    detail::for_each_normalized_path(was, [&](NodeId id, const NormalizedWindowsPath& path) {
      auto found = wanted.find(path);
      if (found == wanted.end()) return;
      for (NodeId node : found->second) modified[node] = current.modified_times.at(id);
    });
  }
  return modified;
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
  // A removal below a removed folder is covered by the folder's booking. An item that exists
  // there means the folder was made again (a mark of 0 bytes, left by a folder the scan never
  // held, would otherwise hide all it holds): it is booked on top of the removal.
  bool covered = false;
  for (std::optional<NormalizedWindowsPath> ancestor = parent_windows_path(changed);
       ancestor && !covered && !current_logical_bytes; ancestor = parent_windows_path(*ancestor)) {
    covered = snapshot.pending_changes.contains(*ancestor);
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
  if (covered) return true;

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
  ScanSnapshot grafted = rebuilt_snapshot(
      current, std::move(*replaced), std::move(modified),
      [&](const NormalizedWindowsPath& key) { return !windows_path_is_within(key, branch); });
  grafted.whole_scan_stale = current.whole_scan_stale && target != current.tree.root_id;
  return grafted;
}

ScanSnapshot refresh_snapshot_for_paths(const ScanSnapshot& current, StorageTree tree,
                                        const std::vector<std::string>& refreshed_paths,
                                        const std::vector<KnownModifiedTime>& times) {
  std::vector<NormalizedWindowsPath> refreshed;
  refreshed.reserve(refreshed_paths.size());
  for (const std::string& path : refreshed_paths) refreshed.push_back(normalize_windows_path(path));

  const StorageNodes& nodes = current.tree.nodes;
  const bool root_refreshed =
      nodes.contains(current.tree.root_id) &&
      at_or_below_any(normalize_windows_path(nodes.path(current.tree.root_id)), refreshed);
  std::vector<std::uint64_t> modified = refreshed_times(current, tree, refreshed, times);
  ScanSnapshot rebuilt = rebuilt_snapshot(
      current, std::move(tree), std::move(modified),
      [&](const NormalizedWindowsPath& key) { return !at_or_below_any(key, refreshed); });
  rebuilt.whole_scan_stale = current.whole_scan_stale && !root_refreshed;
  return rebuilt;
}

}  // namespace tallowbee::storage
