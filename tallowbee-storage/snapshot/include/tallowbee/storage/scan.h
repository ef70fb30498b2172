// A finished scan as the storage side keeps it: the measured tree plus the per-node tables
// that queries on a stored scan read (modified times, what lies below each node, the index of
// folders by normalized path) and the change bookkeeping that marks parts of it out of date.
// The scanner's repository builds one when a scan ends and keeps it, under its own lock, for
// as long as the scan is stored. Items, overview, children pages, the basket and staleness
// are all answered from it. Pure data: no I/O, no threads, no locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

// What lies strictly below a node; the node itself never counts. `stale` is stored false and
// worked out whenever an item is read.
struct ContainedFlags {
  bool cloud_only = false;
  bool stale = false;
  bool restricted = false;
  bool managed = false;
  bool is_protected = false;

  friend bool operator==(const ContainedFlags&, const ContainedFlags&) = default;
};

// A change booked at `folder`, the nearest indexed folder above the changed path.
struct PendingChange {
  NodeId folder = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// Every Drive and Folder node of a tree by its normalized path; on equal normalized paths the
// later node wins. It keeps a hash of each path, not the path: a lookup checks the few nodes
// with that hash against the tree, so the index costs 16 bytes a folder instead of a second
// copy of every folder's path.
class ContainerIndex {
 public:
  ContainerIndex() = default;
  explicit ContainerIndex(const StorageNodes& nodes);

  // Distinct paths.
  std::size_t size() const { return entries_.size(); }
  std::optional<NodeId> find(const NormalizedWindowsPath& path, const StorageNodes& nodes) const;

 private:
  struct Entry {
    std::uint64_t hash;
    NodeId node;
  };
  std::vector<Entry> entries_;  // by hash, then node
};

// What lies below each node, one byte a node; `stale` is never stored.
class ContainedTable {
 public:
  ContainedTable() = default;
  explicit ContainedTable(std::size_t count) : bits_(count, 0) {}

  std::size_t size() const { return bits_.size(); }
  // Throws std::out_of_range for a node outside the table.
  ContainedFlags at(NodeId id) const;
  // Adds a child's flags, and what the child itself is, to its parent's.
  void fold_into_parent(NodeId parent, NodeId child, bool cloud_only, bool restricted,
                        bool managed, bool is_protected);

  friend bool operator==(const ContainedTable&, const ContainedTable&) = default;

 private:
  std::vector<std::uint8_t> bits_;
};

// One counter per node: the bytes of the pending changes at or below it, saturating. Every
// counter is 0 until the first change is booked, and only then does the table take its memory:
// most scans never see a change, and a finished scan is often held beside a newer one.
class ChangeCounters {
 public:
  ChangeCounters() = default;
  explicit ChangeCounters(std::size_t count) : count_(count) {}
  explicit ChangeCounters(std::vector<std::uint64_t> values)
      : count_(values.size()), values_(std::move(values)) {}

  std::size_t size() const { return count_; }
  // Both throw std::out_of_range for a node outside the table.
  std::uint64_t at(NodeId id) const;
  std::uint64_t& for_update(NodeId id);
  // Every counter, by node.
  std::vector<std::uint64_t> values() const;

  friend bool operator==(const ChangeCounters& a, const ChangeCounters& b) {
    return a.values() == b.values();
  }

 private:
  std::size_t count_ = 0;
  std::vector<std::uint64_t> values_;  // empty while every counter is 0
};

struct ScanSnapshot {
  StorageTree tree;
  // One entry per node: last-write time in Unix seconds, 0 when none is known.
  std::vector<std::uint64_t> modified_times;
  ContainedTable contained;
  ChangeCounters change_counters;
  ContainerIndex container_index;
  std::unordered_map<NormalizedWindowsPath, PendingChange> pending_changes;
  // Set when change watching could not start or lost changes.
  bool whole_scan_stale = false;
};

// The item view of one node, built fresh for every read.
struct SnapshotItem {
  NodeId id = 0;
  std::optional<NodeId> parent;
  std::string name;  // file_name_of_path, invalid sequences as U+FFFD
  std::string path;  // as stored in the tree, not normalized
  NodeKind kind = NodeKind::folder();
  StorageSize size;  // accounted
  std::uint64_t child_count = 0;
  std::uint64_t modified_at = 0;
  bool cloud_only = false;
  bool compressed = false;
  bool sparse = false;
  bool hard_linked = false;
  bool stale = false;
  bool restricted = false;
  bool is_protected = false;  // the highest risk in the subtree is Protected
  ContainedFlags contains;
  RiskLevel risk = RiskLevel::Safe;
  RiskLevel own_risk = RiskLevel::Safe;

  friend bool operator==(const SnapshotItem&, const SnapshotItem&) = default;
};

// The error of the Smaller Items projection; it reaches callers inside ScanQueryError.
class ProjectionError {
 public:
  enum class Kind : std::uint8_t { UnknownNode, NotAContainer, SizeOverflow };

  static ProjectionError unknown_node(NodeId id) { return {Kind::UnknownNode, id}; }
  static ProjectionError not_a_container(NodeId id) { return {Kind::NotAContainer, id}; }
  static ProjectionError size_overflow() { return {Kind::SizeOverflow, 0}; }

  Kind kind() const { return kind_; }
  // The node of UnknownNode and NotAContainer; 0 for SizeOverflow.
  NodeId node() const { return node_; }
  // "node <id> does not exist", "node <id> is not a container", "Smaller Items size overflow".
  std::string message() const;

  friend bool operator==(const ProjectionError&, const ProjectionError&) = default;

 private:
  ProjectionError(Kind kind, NodeId node) : kind_(kind), node_(node) {}

  Kind kind_;
  NodeId node_;
};

// The largest children page.
inline constexpr std::uint64_t kMaxChildrenPageSize = 1000;

// The error of every query on a snapshot.
class ScanQueryError {
 public:
  enum class Kind : std::uint8_t { UnknownNode, NotAContainer, InvalidPageSize, Projection, Tree };

  static ScanQueryError unknown_node(NodeId id) { return ScanQueryError(Kind::UnknownNode, id); }
  static ScanQueryError not_a_container(NodeId id) {
    return ScanQueryError(Kind::NotAContainer, id);
  }
  static ScanQueryError invalid_page_size(std::uint64_t requested) {
    return ScanQueryError(Kind::InvalidPageSize, requested);
  }
  static ScanQueryError projection(ProjectionError error);
  static ScanQueryError tree(StorageTreeError error);

  Kind kind() const { return kind_; }
  // The node of UnknownNode and NotAContainer, the requested size of InvalidPageSize.
  std::uint64_t value() const { return value_; }
  const std::optional<ProjectionError>& projection_error() const { return projection_; }
  const std::optional<StorageTreeError>& tree_error() const { return tree_; }
  // "node <id> does not exist", "node <id> is not a container",
  // "page size must be between 1 and 1000, got <n>", or the inner error's text.
  std::string message() const;

  friend bool operator==(const ScanQueryError&, const ScanQueryError&) = default;

 private:
  ScanQueryError(Kind kind, std::uint64_t value) : kind_(kind), value_(value) {}

  Kind kind_;
  std::uint64_t value_;
  std::optional<ProjectionError> projection_;
  std::optional<StorageTreeError> tree_;
};

std::ostream& operator<<(std::ostream& out, const ProjectionError& error);
std::ostream& operator<<(std::ostream& out, const ScanQueryError& error);

// Takes both over. The times are indexed by NodeId; a short list is padded with 0, a long one
// cut to the node count.
ScanSnapshot build_scan_snapshot(StorageTree tree, std::vector<std::uint64_t> modified_times);

// A build stopped by its flag hands the tree back.
struct CancelledSnapshotBuild {
  StorageTree tree;
};

// The same build, reading `stop` (when given) every 1024 nodes of each pass and once at the
// end; a set flag drops the partial tables.
std::expected<ScanSnapshot, CancelledSnapshotBuild> build_scan_snapshot_cancellable(
    StorageTree tree, std::vector<std::uint64_t> modified_times, const std::atomic<bool>* stop);

struct KnownModifiedTime {
  std::string path;
  std::uint64_t modified_at = 0;
};

// Every node gets the time of its own normalized path (a later pair wins), or 0. For trees
// whose node numbers changed.
ScanSnapshot new_scan_snapshot(StorageTree tree, const std::vector<KnownModifiedTime>& times);

std::expected<SnapshotItem, ScanQueryError> storage_item_of_node(const ScanSnapshot& snapshot,
                                                                 NodeId id);

// Stops the program with "root belongs to tree" when the root is not a node.
std::string snapshot_root_path(const ScanSnapshot& snapshot);

// The name to show and sort by: the last normal component, trailing separators ignored; the
// whole text for a drive or share root, an empty text or a last part "..".
std::string_view file_name_of_path(std::string_view path);

// Appends every byte as two lower-case hexadecimal digits.
void append_hex_bytes(std::span<const std::uint8_t> bytes, std::string& out);

// max(2 * floor(logical / 100), 1 GiB) of the node's accounted size.
std::uint64_t staleness_threshold(const ScanSnapshot& snapshot, NodeId id);

// True when the node's change counter reaches its threshold or some child's branch has a
// stale node; false without looking further when the counter is 0.
bool branch_has_stale_node(const ScanSnapshot& snapshot, NodeId id);

// The three basket queries of a snapshot (snapshot_basket_view, snapshot_basket_add,
// snapshot_basket_remove) are declared with the basket rules in tallowbee/storage/basket.h.

// Change bookkeeping. Each runs under the stored scan's lock.

// Books the change of one path at the nearest indexed folder above it. `current_logical_bytes`
// is the item's size now, none when it is gone. False when the path lies outside the measured
// folders.
bool record_path_change(ScanSnapshot& snapshot, std::string_view path,
                        std::optional<std::uint64_t> current_logical_bytes);

// Books `bytes` for `path` at its nearest indexed proper ancestor and that folder's ancestors.
// False, booking nothing, when no proper ancestor is indexed.
bool add_pending_change(ScanSnapshot& snapshot, const NormalizedWindowsPath& path,
                        std::uint64_t bytes);

// The one folder whose rescan best explains the pending changes (the root when the whole
// scan is stale), or none.
std::optional<std::string> stale_branch_to_refresh(const ScanSnapshot& snapshot);

// A new snapshot with the branch at `target` replaced by a fresh scan of it. Times and pending
// changes outside the branch carry over by path; the current snapshot is unchanged.
std::expected<ScanSnapshot, ScanQueryError> graft_subtree(const ScanSnapshot& current,
                                                          NodeId target,
                                                          const ScanSnapshot& fresh);

// A new snapshot on a tree rebuilt after re-measuring `refreshed_paths`; `times` are the
// re-measured items' modified times. Everything outside those paths carries over by path.
ScanSnapshot refresh_snapshot_for_paths(const ScanSnapshot& current, StorageTree tree,
                                        const std::vector<std::string>& refreshed_paths,
                                        const std::vector<KnownModifiedTime>& times);

}  // namespace tallowbee::storage
