/*
 * Rebuilds storage trees from the helper's stream of messages and merges them into the tree the
 * user already has. ResultTreeAssembler is a state machine: one tree may be open at a time, its
 * nodes arrive between start_tree and end_tree, and each requested target must be answered once,
 * by a tree or by a skip, before finish() gives the results. merge_elevated_results then takes
 * those results and either merges one full tree or grafts partial ones onto their matching
 * folders. The input comes from another process, so each step checks it and returns a protocol
 * error when the order or content is wrong.
 */
#include "tallowbee/elevation/results.h"

#include <algorithm>
#include <ranges>
#include <set>
#include <unordered_map>

#include "tallowbee/storage/detail/invariant.h"

namespace tallowbee::elevation {
namespace {

using storage::NodeKind;

std::unexpected<ElevationError> protocol(std::string text) {
  return std::unexpected(ElevationError::protocol(std::move(text)));
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The entry a descendant node adds, by its kind; none for a nested drive.
std::optional<storage::TreeEntry> entry_of(const WireNode& node) {
  storage::TreeEntry entry;
  entry.path = node.path;
  switch (node.kind) {
    case WireNodeKind::Drive: return std::nullopt;
    case WireNodeKind::Folder: entry.kind = NodeKind::folder(); return entry;
    case WireNodeKind::Restricted: entry.kind = NodeKind::restricted(); return entry;
    case WireNodeKind::File: {
      entry.kind = NodeKind::file();
      entry.measured_size = storage::StorageSize{node.logical_bytes, node.size_on_disk_bytes};
      if (node.identity) {
        entry.identity = storage::FileIdentity{node.identity->volume_serial, node.identity->file_id};
      }
      std::uint8_t bits = 0;
      if (node.flags.cloud_only) bits |= storage::EntryFlags::kCloudOnly;
      if (node.flags.compressed) bits |= storage::EntryFlags::kCompressed;
      if (node.flags.sparse) bits |= storage::EntryFlags::kSparse;
      if (node.flags.deduplicated) bits |= storage::EntryFlags::kDeduplicated;
      entry.flags = storage::EntryFlags(bits);
      return entry;
    }
    case WireNodeKind::SymbolicLink:
    case WireNodeKind::Junction:
    case WireNodeKind::VolumeMountPoint:
    case WireNodeKind::OtherLink: {
      // Listed in the order of the four link kinds in WireNodeKind, which must stay consecutive
      // there: the index is the distance from SymbolicLink, so Junction gives 1 and picks the
      // second element. Reordering either list alone would silently give links the wrong kind.
      static constexpr storage::NameSurrogateKind kSurrogates[] = {
          storage::NameSurrogateKind::SymbolicLink, storage::NameSurrogateKind::Junction,
          storage::NameSurrogateKind::VolumeMountPoint, storage::NameSurrogateKind::Other};
      const auto index = static_cast<std::size_t>(node.kind) -
                         static_cast<std::size_t>(WireNodeKind::SymbolicLink);
      entry.kind = NodeKind::name_surrogate(kSurrogates[index]);
      entry.link_target = node.link_target;
      return entry;
    }
  }
  // Reached only when kind holds a value that is none of the enumerators; add_node then refuses
  // the node just as it does a nested drive.
  return std::nullopt;
}

}  // namespace

// There is one slot per requested target, and a target index is a position in this vector. The
// volume is needed only when a Drive tree ends.
ResultTreeAssembler::ResultTreeAssembler(ElevatedScanMode mode, std::size_t target_count,
                                         std::optional<ElevatedVolume> volume)
    : mode_(mode), volume_(volume), slots_(target_count) {}

// The range is tested first because the second test indexes slots_ with a number the helper sent.
// With two targets, index 2 is already outside.
std::expected<void, ElevationError> ResultTreeAssembler::check_unanswered(
    std::uint64_t target_index) const {
  const std::string index = std::to_string(target_index);
  if (target_index >= slots_.size()) return protocol("result target " + index + " is outside the request");
  if (!std::holds_alternative<Unanswered>(slots_[target_index])) {
    return protocol("target " + index + " was returned more than once");
  }
  return {};
}

// Opening a tree leaves its slot Unanswered; end_tree fills it. Nothing else can claim the slot
// meanwhile, because both start_tree and skip_target refuse to run while a tree is open.
std::expected<void, ElevationError> ResultTreeAssembler::start_tree(
    std::uint64_t target_index, std::optional<WireFileSystem> file_system) {
  if (open_) return protocol("a result tree started before the previous tree ended");
  if (auto unanswered = check_unanswered(target_index); !unanswered) return unanswered;
  open_ = OpenTree{};
  open_->target = target_index;
  open_->file_system = file_system;
  return {};
}

// The first node of a tree becomes its root and creates the builder; later nodes are attached
// below a node that has already arrived. Parents must therefore come before their children, though
// the wire ids need not be consecutive.
std::expected<void, ElevationError> ResultTreeAssembler::add_node(std::uint64_t target_index,
                                                                  const WireNode& node) {
  if (!open_) return protocol("a node arrived outside a result tree");
  if (target_index != open_->target) return protocol("a node arrived for a different target");
  OpenTree& open = *open_;
  const std::string id = std::to_string(node.id);
  // Merged paths later reach the basket and deletion: a NUL would cut them short there.
  if (holds_nul(node.path)) return protocol("node " + id + " has a NUL character in its path");
  if (node.link_target && holds_nul(*node.link_target)) {
    return protocol("node " + id + " has a NUL character in its link target");
  }

  if (!open.builder) {
    if (node.parent_id || node.id != 0) return protocol("result tree root has an invalid identifier");
    if (node.kind != WireNodeKind::Drive && node.kind != WireNodeKind::Folder) {
      return protocol("result tree root is not a Drive or folder");
    }
    const NodeKind kind = node.kind == WireNodeKind::Drive ? NodeKind::drive() : NodeKind::folder();
    open.builder = storage::new_storage_tree(node.path, kind);
    // Only a volume root names a file system; a folder's is never recorded.
    if (kind == NodeKind::drive()) open.builder->set_file_system(open.file_system);
    open.root_kind = kind;
    open.root_path = storage::normalize_windows_path(node.path);
    // Maps wire ids to the ids the builder hands out, which may differ: a first child sent as 7 is
    // stored under whatever add_entry returns. The root is 0 on both sides.
    open.ids.emplace(0, 0);
    open.modified_times.push_back({node.path, node.modified_at_epoch_seconds});
    return {};
  }

  if (node.id == 0 || open.ids.contains(node.id)) return protocol("result tree repeated node " + id);
  if (!node.parent_id) return protocol("node " + id + " has no parent");
  const auto parent = open.ids.find(*node.parent_id);
  if (parent == open.ids.end()) return protocol("node " + id + " has an unknown parent");
  // Nodes are placed by their parent ids alone, so a path must be kept within the root here.
  if (!storage::windows_path_is_within(storage::normalize_windows_path(node.path), open.root_path)) {
    return protocol("node " + id + " lies outside its result tree's root: " + node.path);
  }
  auto entry = entry_of(node);
  // entry_of gives nothing for a drive, since only the root of a tree may be one.
  if (!entry) return protocol("a result tree contains a nested Drive");
  auto added = storage::add_entry(*open.builder, parent->second, std::move(*entry));
  if (!added) return protocol(added.error().message());
  // Recorded only after the entry was added, so children can find only parents that really are in
  // the builder.
  open.ids.emplace(node.id, *added);
  open.modified_times.push_back({node.path, node.modified_at_epoch_seconds});
  return {};
}

// The open tree is taken out of open_ before the checks, so a failed end leaves no tree open and
// its slot Unanswered.
std::expected<void, ElevationError> ResultTreeAssembler::end_tree(std::uint64_t target_index) {
  std::optional<OpenTree> open = std::exchange(open_, std::nullopt);
  if (!open) return protocol("a result tree ended before it started");
  if (target_index != open->target) return protocol("a different target ended the result tree");
  if (!open->builder) return protocol("result tree has no root");
  const bool drive = open->root_kind == NodeKind::drive();
  // A Drive root is accepted only in a full-root scan whose request carried a volume, because the
  // usage figures below come from that volume and not from the helper.
  if (drive && !(mode_ == ElevatedScanMode::FullRoot && volume_)) {
    return protocol("a Drive result is missing volume usage");
  }
  // Stays empty for a folder root, which has no volume totals to apply.
  std::optional<storage::VolumeUsage> usage;
  if (drive) usage = storage::VolumeUsage{volume_->used_bytes, volume_->file_system};
  auto finished = storage::apply_volume_usage(std::move(*open->builder), storage::RiskRules{}, usage);
  if (!finished) return protocol(finished.error().message());
  slots_[open->target] = ElevatedResultTree{std::move(*finished), std::move(open->modified_times)};
  return {};
}

// A skipped target counts as answered but adds no tree to the results. It is refused in full-root
// mode, where the single tree is the whole result.
std::expected<void, ElevationError> ResultTreeAssembler::skip_target(std::uint64_t target_index) {
  if (mode_ == ElevatedScanMode::FullRoot) return protocol("a full-root Scan cannot skip its root");
  if (open_) return protocol("a target was skipped during a result tree");
  if (auto unanswered = check_unanswered(target_index); !unanswered) return unanswered;
  slots_[target_index] = Unavailable{};
  return {};
}

// Callable only on an rvalue because the trees are moved out of the slots. With three targets, two
// returned and one skipped, all three count as answered and the results hold two trees, in target
// order whatever order they arrived in.
std::expected<ElevatedResults, ElevationError> ResultTreeAssembler::finish() && {
  if (open_) return protocol("the helper completed during a result tree");
  std::size_t answered = 0;
  for (const Slot& slot : slots_) {
    if (!std::holds_alternative<Unanswered>(slot)) ++answered;
  }
  if (answered != slots_.size()) {
    return protocol("the helper returned " + std::to_string(answered) + " of " +
                    std::to_string(slots_.size()) + " result trees");
  }
  ElevatedResults results;
  results.mode = mode_;
  for (Slot& slot : slots_) {
    if (auto* tree = std::get_if<ElevatedResultTree>(&slot)) results.trees.push_back(std::move(*tree));
  }
  return results;
}

// Works in two phases: every result is first matched to a node, by normalized path, and only then
// is the tree changed. A result matches a Restricted node, or else an ordinary folder that was
// itself requested; anything left over is an error. The matches hold pointers into results, so
// that vector must not change until the end.
std::expected<storage::StorageTree, storage::ElevatedMergeError> graft_restricted_results(
    storage::StorageTree tree, const std::vector<ElevatedResultTree>& results,
    const std::vector<std::string>& requested_targets) {
  // The first Restricted node of each normalized path.
  std::unordered_map<storage::NormalizedWindowsPath, storage::NodeId> restricted;
  for (storage::NodeId id = 0; id < tree.nodes.size(); ++id) {
    if (tree.nodes.kind(id) == NodeKind::restricted()) {
      restricted.try_emplace(storage::normalize_windows_path(tree.nodes.path(id)), id);
    }
  }
  std::set<storage::NormalizedWindowsPath> seen;
  std::vector<std::pair<storage::NodeId, const storage::StorageTree*>> grafts;
  // Results whose root is no Restricted folder, by normalized root path.
  std::map<storage::NormalizedWindowsPath, const ElevatedResultTree*> unmatched;
  for (const ElevatedResultTree& result : results) {
    const std::string root_path = result.tree.nodes.path(result.tree.root_id);
    storage::NormalizedWindowsPath normalized = storage::normalize_windows_path(root_path);
    // Paths are compared in normalized form, so two spellings of one folder count as a repeat.
    if (!seen.insert(normalized).second) {
      return std::unexpected(storage::ElevatedMergeError::result_repeated(root_path));
    }
    if (result.tree.nodes.kind(result.tree.root_id) != NodeKind::folder()) {
      return std::unexpected(storage::ElevatedMergeError::top_up_root_not_folder(root_path));
    }
    if (auto target = restricted.find(normalized); target != restricted.end()) {
      grafts.emplace_back(target->second, &result.tree);
    } else {
      unmatched.emplace(std::move(normalized), &result);
    }
  }

  // A folder that holds several Restricted folders was asked for in their place: its result
  // replaces the whole branch, the folders the user could read included.
  std::vector<storage::SubtreeReplacement> branches;
  if (!unmatched.empty()) {
    std::set<storage::NormalizedWindowsPath> requested;
    for (const std::string& path : requested_targets) {
      requested.insert(storage::normalize_windows_path(path));
    }
    std::string path;
    for (storage::NodeId id = 0; id < tree.nodes.size(); ++id) {
      // The root is left out, so a result for the root path itself stays unmatched here and ends
      // in the error below.
      if (id == tree.root_id || tree.nodes.kind(id) != NodeKind::folder()) continue;
      // The buffer is reused for each node and append_path adds to its end, so it must be emptied
      // first.
      path.clear();
      tree.nodes.append_path(id, path);
      auto found = unmatched.find(storage::normalize_windows_path(path));
      // Matching a folder's path is not enough: the folder must also have been requested, or a
      // result could replace a branch nobody asked about.
      if (found == unmatched.end() || !requested.contains(found->first)) continue;
      branches.push_back({id, &found->second->tree});
      // Erasing the match lets a result replace one node at most, and leaves in the map only the
      // results that fit nowhere.
      unmatched.erase(found);
    }
  }
  if (!unmatched.empty()) {
    // The map is sorted by path, but the error names the result that came first in results. The
    // pointer difference is its index there: a pointer to the third element gives 2.
    const ElevatedResultTree& first = *std::ranges::min(
        unmatched | std::views::values, {}, [&](const ElevatedResultTree* result) {
          return static_cast<std::size_t>(result - results.data());
        });
    return std::unexpected(storage::ElevatedMergeError::result_not_restricted(
        first.tree.nodes.path(first.tree.root_id)));
  }

  for (const auto& [target, result] : grafts) storage::merge_elevated_top_ups(tree, target, *result);
  if (branches.empty()) {
    // Accounting is redone once after the last graft, not after each one.
    if (auto reaccounted = storage::reaccount_tree(tree); !reaccounted) {
      return std::unexpected(storage::ElevatedMergeError::build(reaccounted.error()));
    }
  } else {
    // The grafts above only appended nodes, so the branches' NodeIds still hold.
    auto replaced = storage::replace_subtrees(tree, branches);
    if (!replaced) {
      const auto& build = replaced.error().build_error();
      if (!build) storage::stop_on_broken_invariant("a matched branch is always replaceable");
      return std::unexpected(storage::ElevatedMergeError::build(*build));
    }
    tree = std::move(*replaced);
  }
  tree.includes_administrator_measurements = true;
  return tree;
}

// A full-root scan must bring exactly one tree. In the other mode the list may be empty, when
// every target was skipped, and requested_targets must have been filled in, as run_helper_session
// does, or no ordinary folder can be replaced.
std::expected<storage::StorageTree, ElevationError> merge_elevated_results(
    ElevatedResults results, storage::StorageTree tree) {
  if (results.mode == ElevatedScanMode::FullRoot) {
    if (results.trees.empty()) return protocol("the full-root helper returned no tree");
    if (results.trees.size() > 1) return protocol("the full-root helper returned more than one tree");
    auto merged = storage::merge_elevated_full_tree(tree, std::move(results.trees.front().tree));
    if (!merged) return std::unexpected(ElevationError::merge(merged.error().message()));
    return std::move(*merged);
  }
  auto merged = graft_restricted_results(std::move(tree), results.trees, results.requested_targets);
  if (!merged) return std::unexpected(ElevationError::merge(merged.error().message()));
  return std::move(*merged);
}

}  // namespace tallowbee::elevation
