/*
 * Builds a scan snapshot from a storage tree and answers questions about single nodes of it. The
 * build indexes the folders by the hash of their normalized path, folds what each node is and
 * contains into its parent, and moves the tree and these tables into one snapshot, where the node
 * id is the index into the tables. Items are then put together from the tree and the tables on
 * request. Staleness is not stored per node but worked out on each read from the change counters
 * and the accounted sizes. The rest splits paths into prefix and name, and words the query errors.
 */
#include "tallowbee/storage/scan.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "tallowbee/storage/detail/invariant.h"
#include "snapshot_times.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::storage {
namespace {

// The build looks at the stop flag once per this many nodes, so the atomic load costs next to
// nothing.
constexpr std::uint64_t kStopCheckInterval = 1024;
// The least staleness threshold, so that small folders do not turn stale after minor changes.
constexpr std::uint64_t kStalenessFloor = 1073741824;  // 1 GiB

// A null flag means the work cannot be cancelled. Relaxed order is enough, as no other data is
// read on the strength of the flag.
bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_designator(std::string_view text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char letter = text[0];
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

// Skips `count` components separated by `separator_test`, leading separators included.
template <typename SeparatorTest>
std::size_t skip_components(std::string_view path, std::size_t at, int count,
                            SeparatorTest separator_test) {
  // A path that ends early stops the scan at its end, so the result is never beyond path.size()
  // when `at` starts within it.
  for (int i = 0; i < count; ++i) {
    while (at < path.size() && separator_test(path[at])) ++at;
    while (at < path.size() && !separator_test(path[at])) ++at;
  }
  return at;
}

// How much of the path is its prefix (drive, share, device or verbatim root), and whether
// only the backslash separates components after it (verbatim paths).
std::pair<std::size_t, bool> path_prefix(std::string_view path) {
  auto backslash = [](char c) { return c == '\\'; };
  if (path.starts_with("\\\\?\\")) {
    std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
        (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
        rest[3] == '\\') {
      // The first 8 bytes are "\\?\UNC\"; server and share belong to the prefix. For
      // "\\?\UNC\server\share\dir" the result is 20, the separator before "dir".
      return {skip_components(path, 8, 2, backslash), true};
    }
    // Six bytes cover "\\?\C:". The designator must end there or meet a backslash; "\\?\C:x" falls
    // through and counts as one component.
    if (is_drive_designator(rest) && (rest.size() == 2 || rest[2] == '\\')) return {6, true};
    return {skip_components(path, 4, 1, backslash), true};
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // A device path such as "\\.\COM1\x" has one component in its prefix, which ends at 8.
    if (path.size() >= 4 && path[2] == '.' && is_separator(path[3])) {
      return {skip_components(path, 4, 1, is_separator), false};
    }
    // Server and share are both part of the prefix: "\\server\share\a" gives 14, so the share is
    // not taken for a file name.
    return {skip_components(path, 2, 2, is_separator), false};
  }
  // No separator is needed after the colon, so the name in "C:x" is "x".
  if (is_drive_designator(path)) return {2, false};
  return {0, false};
}

// Looks below the node but not at the node itself. storage_item_of_node needs that difference to
// tell a stale folder from one that merely contains something stale.
bool children_have_stale_branch(const ScanSnapshot& snapshot, NodeId id) {
  for (NodeId child : snapshot.tree.nodes.children(id)) {
    if (branch_has_stale_node(snapshot, child)) return true;
  }
  return false;
}

}  // namespace

std::string ProjectionError::message() const {
  switch (kind_) {
    case Kind::UnknownNode:
      return "node " + std::to_string(node_) + " does not exist";
    case Kind::NotAContainer:
      return "node " + std::to_string(node_) + " is not a container";
    case Kind::SizeOverflow:
      return "Smaller Items size overflow";
  }
  return {};
}

// The value is a filler 0, since message() passes on the text of the error held inside.
ScanQueryError ScanQueryError::projection(ProjectionError error) {
  ScanQueryError result(Kind::Projection, 0);
  result.projection_ = error;
  return result;
}

ScanQueryError ScanQueryError::tree(StorageTreeError error) {
  ScanQueryError result(Kind::Tree, 0);
  result.tree_ = error;
  return result;
}

std::string ScanQueryError::message() const {
  switch (kind_) {
    case Kind::UnknownNode:
      return "node " + std::to_string(value_) + " does not exist";
    case Kind::NotAContainer:
      return "node " + std::to_string(value_) + " is not a container";
    case Kind::InvalidPageSize:
      return "page size must be between 1 and " + std::to_string(kMaxChildrenPageSize) +
             ", got " + std::to_string(value_);
    case Kind::Projection:
      return projection_->message();
    case Kind::Tree:
      return tree_->message();
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const ProjectionError& error) {
  return out << "ProjectionError(" << error.message() << ")";
}

std::ostream& operator<<(std::ostream& out, const ScanQueryError& error) {
  return out << "ScanQueryError(" << error.message() << ")";
}

namespace {

// One bit for each property, so a node's four answers fit in a byte and merge with a bitwise or.
constexpr std::uint8_t kContainsCloudOnly = 1;
constexpr std::uint8_t kContainsRestricted = 2;
constexpr std::uint8_t kContainsManaged = 4;
constexpr std::uint8_t kContainsProtected = 8;

}  // namespace

// Staleness has no bit here because it changes with the counters; storage_item_of_node fills it
// in.
ContainedFlags ContainedTable::at(NodeId id) const {
  const std::uint8_t bits = bits_.at(id);
  ContainedFlags flags;
  flags.cloud_only = (bits & kContainsCloudOnly) != 0;
  flags.restricted = (bits & kContainsRestricted) != 0;
  flags.managed = (bits & kContainsManaged) != 0;
  flags.is_protected = (bits & kContainsProtected) != 0;
  return flags;
}

// Adds to the parent both what the child is and what the child contains. The child's bits must be
// complete by then, or deeper nodes would be missed. A node's own properties go only to its
// parent, so its bits describe what is below it and not the node itself.
void ContainedTable::fold_into_parent(NodeId parent, NodeId child, bool cloud_only,
                                      bool restricted, bool managed, bool is_protected) {
  std::uint8_t own = 0;
  if (cloud_only) own |= kContainsCloudOnly;
  if (restricted) own |= kContainsRestricted;
  if (managed) own |= kContainsManaged;
  if (is_protected) own |= kContainsProtected;
  bits_.at(parent) |= static_cast<std::uint8_t>(bits_.at(child) | own);
}

std::uint64_t ChangeCounters::at(NodeId id) const {
  // Checked against count_, not the vector, which stays empty until the first update.
  if (id >= count_) throw std::out_of_range("no change counter for that node");
  return values_.empty() ? 0 : values_[id];
}

// The first update allocates the counters for all nodes at once; until then an empty vector stands
// for all zeros and a snapshot without changes pays nothing for them.
std::uint64_t& ChangeCounters::for_update(NodeId id) {
  if (id >= count_) throw std::out_of_range("no change counter for that node");
  if (values_.empty()) values_.assign(count_, 0);
  return values_[id];
}

// Always one value per node, with the zeros written out if nothing was updated yet.
std::vector<std::uint64_t> ChangeCounters::values() const {
  return values_.empty() ? std::vector<std::uint64_t>(count_, 0) : values_;
}

namespace {

std::uint64_t path_hash(const NormalizedWindowsPath& path) {
  return std::hash<std::string>{}(path.text());
}

NormalizedWindowsPath normalized_path_of(const StorageNodes& nodes, NodeId id) {
  std::string path;
  nodes.append_path(id, path);
  return normalize_windows_path(path);
}

}  // namespace

// Keeps a hash and an id per folder and not the path text, which is built again from the tree when
// it has to be compared. That saves memory at the price of some work in find.
ContainerIndex::ContainerIndex(const StorageNodes& nodes) {
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (!nodes.kind(id).holds_entries()) continue;
    entries_.push_back({path_hash(normalized_path_of(nodes, id)), id});
  }
  // The second key matters: within a run of one hash the ids ascend, which is what makes the
  // highest id the last one below.
  std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.node < b.node;
  });
  // Of the nodes whose paths are equal, only the last is kept. Equal paths have equal
  // hashes, so only the paths within a run of one hash are compared.
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (std::size_t run = 0, end = 0; run < entries_.size(); run = end) {
    end = run + 1;
    while (end < entries_.size() && entries_[end].hash == entries_[run].hash) ++end;
    // A hash that occurs once has no duplicate, so its path need not be built a second time.
    if (end - run == 1) {
      kept.push_back(entries_[run]);
      continue;
    }
    std::vector<NormalizedWindowsPath> paths;
    for (std::size_t i = run; i < end; ++i) {
      paths.push_back(normalized_path_of(nodes, entries_[i].node));
    }
    for (auto path = paths.begin(); path != paths.end(); ++path) {
      // Kept only if no equal path follows. If nodes 4 and 9 share a path and node 6 merely shares
      // the hash, 6 and 9 remain. Runs are handled in order, so the result is still sorted by
      // hash, as the binary search in find requires.
      if (std::find(path + 1, paths.end(), *path) == paths.end()) {
        kept.push_back(entries_[run + static_cast<std::size_t>(path - paths.begin())]);
      }
    }
  }
  // The list was reserved for every folder; the room left by dropped duplicates is given back, as
  // the index lives as long as the snapshot.
  kept.shrink_to_fit();
  entries_ = std::move(kept);
}

std::optional<NodeId> ContainerIndex::find(const NormalizedWindowsPath& path,
                                           const StorageNodes& nodes) const {
  const std::uint64_t hash = path_hash(path);
  auto first = std::ranges::lower_bound(entries_, hash, {}, &Entry::hash);
  for (auto entry = first; entry != entries_.end() && entry->hash == hash; ++entry) {
    // Different paths can share a hash, so the text decides. An id that is not in the given tree
    // is passed over.
    if (nodes.contains(entry->node) && normalized_path_of(nodes, entry->node) == path) {
      return entry->node;
    }
  }
  return std::nullopt;
}

// On a stop the tree is handed back inside the error, so the caller does not lose it; the modified
// times are not returned. The flag is not looked at while the container index is being built.
std::expected<ScanSnapshot, CancelledSnapshotBuild> build_scan_snapshot_cancellable(
    StorageTree tree, std::vector<std::uint64_t> modified_times, const std::atomic<bool>* stop) {
  const StorageNodes& nodes = tree.nodes;
  const std::uint64_t count = nodes.size();
  // Gives exactly one time per node: missing ones become 0, which counts as unknown, and surplus
  // ones are dropped.
  modified_times.resize(count, 0);

  if (stop_requested(stop)) return std::unexpected(CancelledSnapshotBuild{std::move(tree)});
  ContainerIndex index(nodes);

  ContainedTable contained(count);
  // Counts down so that children are folded before their parents, which relies on a parent having
  // a lower id than its children. With ids 0, 1 and 2 in a chain, 2 folds into 1 and then 1 into
  // 0, so the root learns about 2. Testing before the decrement lets the loop end at 0 although
  // the id is unsigned.
  for (NodeId id = count; id-- > 0;) {
    if (id % kStopCheckInterval == 0 && stop_requested(stop)) {
      return std::unexpected(CancelledSnapshotBuild{std::move(tree)});
    }
    const std::optional<NodeId> parent = nodes.parent(id);
    // A node without a parent has nowhere to fold into.
    if (!parent) continue;
    // The node's own risk is used, as what lies below it has already arrived through its bits.
    const RiskLevel own = nodes.own_risk(id);
    contained.fold_into_parent(*parent, id, nodes.flags(id).cloud_only(),
                               nodes.kind(id).variant() == NodeKind::Variant::Restricted,
                               own == RiskLevel::Managed, own == RiskLevel::Protected);
  }
  if (stop_requested(stop)) return std::unexpected(CancelledSnapshotBuild{std::move(tree)});

  ScanSnapshot snapshot;
  // `nodes` refers into the tree that is moved here, so nothing may read through it from this line
  // on.
  snapshot.tree = std::move(tree);
  snapshot.modified_times = std::move(modified_times);
  snapshot.contained = std::move(contained);
  // The counters start at zero: the tree has just been measured and no change is pending.
  snapshot.change_counters = ChangeCounters(count);
  snapshot.container_index = std::move(index);
  return snapshot;
}

ScanSnapshot build_scan_snapshot(StorageTree tree, std::vector<std::uint64_t> modified_times) {
  // Without a stop flag the build has no way to return a cancelled result, so the value can be
  // taken unchecked.
  return std::move(
      *build_scan_snapshot_cancellable(std::move(tree), std::move(modified_times), nullptr));
}

namespace detail {

ScanSnapshot snapshot_with_times_by_path(
    StorageTree tree, const std::unordered_map<NormalizedWindowsPath, std::uint64_t>& times) {
  std::vector<std::uint64_t> modified(tree.nodes.size(), 0);
  // With no times to look up, the walk that normalizes each path is skipped and the zeros stay.
  if (!times.empty()) {
    for_each_normalized_path(tree.nodes, [&](NodeId id, const NormalizedWindowsPath& path) {
      auto found = times.find(path);
      if (found != times.end()) modified[id] = found->second;
    });
  }
  return build_scan_snapshot(std::move(tree), std::move(modified));
}

}  // namespace detail

ScanSnapshot new_scan_snapshot(StorageTree tree, const std::vector<KnownModifiedTime>& times) {
  std::unordered_map<NormalizedWindowsPath, std::uint64_t> by_path;
  by_path.reserve(times.size());
  for (const KnownModifiedTime& known : times) {
    // Paths that differ only in spelling meet in one normalized key, and the last time given for
    // it wins.
    by_path.insert_or_assign(normalize_windows_path(known.path), known.modified_at);
  }
  return detail::snapshot_with_times_by_path(std::move(tree), by_path);
}

// Returns the last real component after the prefix, as a view into the argument: "C:\a\b.txt"
// gives "b.txt". The text must outlive the result, and PathKeys depends on the view pointing into
// the path it passed.
std::string_view file_name_of_path(std::string_view path) {
  const auto [prefix, verbatim] = path_prefix(path);
  // In a verbatim path "/" is an ordinary character, so the name in "\\?\C:\a/b" is "a/b".
  auto separator = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
  std::string_view last;
  std::size_t at = prefix;
  while (at < path.size()) {
    while (at < path.size() && separator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !separator(path[at])) ++at;
    const std::string_view part = path.substr(start, at - start);
    // Trailing separators and "." do not count as names: "C:\a\." still gives "a".
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // A root such as "C:\" has no component, and ".." names no entry of its own; both return the
  // whole path, which callers can recognize by its length.
  if (last.empty() || last == "..") return path;
  return last;
}

// Writes two lower-case digits per byte, the high half first, so 15 becomes "0f". Text already in
// `out` is kept.
void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

std::uint64_t staleness_threshold(const ScanSnapshot& snapshot, NodeId id) {
  const std::uint64_t logical = snapshot.tree.nodes.accounted_size(id).logical_bytes;
  // About 2 % of the logical size. Dividing first keeps the product from overflowing and loses
  // less than 200 bytes. The floor decides up to about 50 GiB; a folder of 100 GiB needs about 2
  // GiB of changes.
  return std::max<std::uint64_t>(2 * (logical / 100), kStalenessFloor);
}

// Tells whether the node or anything below it has reached its threshold.
bool branch_has_stale_node(const ScanSnapshot& snapshot, NodeId id) {
  // Most branches have nothing pending: an item reads one per child, so those need no stack.
  if (snapshot.change_counters.at(id) == 0) return false;
  // Depth first with an explicit stack: trees can be deeper than the call stack allows.
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    const NodeId node = pending.back();
    pending.pop_back();
    const std::uint64_t counter = snapshot.change_counters.at(node);
    // A zero counter ends the search in that branch. A change is therefore found only if the
    // counters of the folders on the way down to it were raised too.
    if (counter == 0) continue;
    if (counter >= staleness_threshold(snapshot, node)) return true;
    for (NodeId child : snapshot.tree.nodes.children(node)) pending.push_back(child);
  }
  return false;
}

// Collects what the tree and the tables know about one node. An unknown id is an error, checked
// before any table is read.
std::expected<SnapshotItem, ScanQueryError> storage_item_of_node(const ScanSnapshot& snapshot,
                                                                 NodeId id) {
  const StorageNodes& nodes = snapshot.tree.nodes;
  if (!nodes.contains(id)) return std::unexpected(ScanQueryError::unknown_node(id));

  // Worked out once and used twice below: to hold back the item's own stale mark and to fill
  // contains.stale.
  const bool stale_below = children_have_stale_branch(snapshot, id);
  const EntryFlags flags = nodes.flags(id);
  SnapshotItem item;
  item.id = id;
  item.parent = nodes.parent(id);
  item.path = nodes.path(id);
  // The name is text to show: invalid sequences become U+FFFD, as in a live view's items.
  const std::string_view name = file_name_of_path(item.path);
  item.name = repaired_utf8(name).value_or(std::string(name));
  item.kind = nodes.kind(id);
  item.size = nodes.accounted_size(id);
  item.child_count = nodes.child_count(id);
  item.modified_at = snapshot.modified_times.at(id);
  item.cloud_only = flags.cloud_only();
  item.compressed = flags.compressed();
  item.sparse = flags.sparse();
  item.hard_linked = nodes.has_hard_link(id);
  // The mark goes to the deepest stale node: a folder over its threshold is not marked if a branch
  // below it is stale, and shows that through contains.stale. A stale scan as a whole marks each
  // item regardless.
  item.stale = snapshot.whole_scan_stale ||
               (snapshot.change_counters.at(id) >= staleness_threshold(snapshot, id) &&
                !stale_below);
  item.restricted = item.kind.variant() == NodeKind::Variant::Restricted;
  item.risk = nodes.risk(id);
  item.own_risk = nodes.own_risk(id);
  item.is_protected = item.risk == RiskLevel::Protected;
  item.contains = snapshot.contained.at(id);
  // Must follow the assignment of the contained flags, which would overwrite it.
  item.contains.stale = stale_below;
  return item;
}

// A root id outside the tree is a broken invariant and not a query error, so there is no error
// result.
std::string snapshot_root_path(const ScanSnapshot& snapshot) {
  if (!snapshot.tree.nodes.contains(snapshot.tree.root_id)) {
    stop_on_broken_invariant("root belongs to tree");
  }
  return snapshot.tree.nodes.path(snapshot.tree.root_id);
}

}  // namespace tallowbee::storage
