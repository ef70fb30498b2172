// The measured tree of one scan root: every file, folder, link and unreadable folder below a
// drive or folder, with sizes, flags, identities and risks. A scan fills a StorageTreeBuilder
// (new_storage_tree, enable_accounting, add_entry) and finishes it into a StorageTree
// (apply_volume_usage); finished trees are recomputed with reaccount_tree and combined with
// replace_subtree and the two elevated merges.
//
// Nodes live in one compact arena (StorageNodes) addressed by NodeId and read through its
// accessors; StorageNodes::node gives one node as a plain StorageNode value. A drive or folder
// keeps its whole path, any other node the text that follows its parent's path, so a full
// path is put together on request, mostly from two pieces. Sizes, kinds, flags and identities
// are stored inline (an identity's volume serial once per tree), the rare link targets,
// hard-link records and serials of other volumes beside the arena. Pure data: no I/O, no
// threads, no locks; a tree is read by any number of threads or changed by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallowbee/storage/detail/tree_arena.h"
#include "tallowbee/storage/node.h"
#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

enum class FileSystemKind : std::uint8_t { Ntfs, ReFs, Fat32, ExFat, Other };

enum class ApproximationReason : std::uint8_t { ReFsBlockCloning, DeduplicatedContent };

// The bytes in use on a scanned volume and its file system.
struct VolumeUsage {
  std::uint64_t used_bytes = 0;
  FileSystemKind file_system = FileSystemKind::Ntfs;

  friend bool operator==(const VolumeUsage&, const VolumeUsage&) = default;
};

// One node as a plain value, every field materialized; StorageNodes::node builds it.
struct StorageNode {
  std::optional<NodeId> parent;
  std::string path;
  NodeKind kind = NodeKind::folder();
  std::vector<NodeId> children;
  std::optional<StorageSize> measured_size;
  StorageSize accounted_size;
  EntryFlags flags;
  RiskLevel risk = RiskLevel::Safe;
  RiskLevel own_risk = RiskLevel::Safe;
  std::optional<FileIdentity> identity;
  std::optional<HardLinkInfo> hard_link;
  std::optional<std::string> link_target;

  friend bool operator==(const StorageNode&, const StorageNode&) = default;
};

// What a caller hands to add_entry for one new node.
struct TreeEntry {
  std::string path;
  NodeKind kind = NodeKind::file();
  std::optional<StorageSize> measured_size;
  std::optional<FileIdentity> identity;
  std::optional<std::string> link_target;
  EntryFlags flags;
};

// A TreeEntry whose path is borrowed, for a caller that keeps the paths of many entries in
// one text: add_entry only reads it.
struct TreeEntryView {
  std::string_view path;
  NodeKind kind = NodeKind::file();
  std::optional<StorageSize> measured_size;
  std::optional<FileIdentity> identity;
  std::optional<std::string> link_target;
  EntryFlags flags;
  // The host said the file has no other name: no other entry can share its identity, so the
  // hard-link census passes it over.
  bool sole_name = false;
};

class StorageTreeBuildError {
 public:
  enum class Kind : std::uint8_t {
    UnknownParent,
    ParentCannotHaveChildren,
    VolumeUsageRequiresDrive,
    SizeOverflow
  };

  static StorageTreeBuildError unknown_parent(NodeId id) { return {Kind::UnknownParent, id}; }
  static StorageTreeBuildError parent_cannot_have_children(NodeId id) {
    return {Kind::ParentCannotHaveChildren, id};
  }
  static StorageTreeBuildError volume_usage_requires_drive() {
    return {Kind::VolumeUsageRequiresDrive, 0};
  }
  static StorageTreeBuildError size_overflow(NodeId id) { return {Kind::SizeOverflow, id}; }

  Kind kind() const { return kind_; }
  // The node the error names; 0 for VolumeUsageRequiresDrive.
  NodeId node() const { return node_; }
  std::string message() const;

  friend bool operator==(const StorageTreeBuildError&, const StorageTreeBuildError&) = default;

 private:
  StorageTreeBuildError(Kind kind, NodeId node) : kind_(kind), node_(node) {}

  Kind kind_;
  NodeId node_;
};

class StorageTreeError {
 public:
  enum class Kind : std::uint8_t {
    UnknownTarget,
    NotAContainer,
    PathMismatch,
    RootKindMismatch,
    Build
  };

  static StorageTreeError unknown_target(NodeId id) { return {Kind::UnknownTarget, id, {}}; }
  static StorageTreeError not_a_container(NodeId id) { return {Kind::NotAContainer, id, {}}; }
  static StorageTreeError path_mismatch() { return {Kind::PathMismatch, 0, {}}; }
  static StorageTreeError root_kind_mismatch() { return {Kind::RootKindMismatch, 0, {}}; }
  static StorageTreeError build(StorageTreeBuildError error) { return {Kind::Build, 0, error}; }

  Kind kind() const { return kind_; }
  NodeId node() const { return node_; }
  // Present for Build only.
  const std::optional<StorageTreeBuildError>& build_error() const { return build_; }
  std::string message() const;

  friend bool operator==(const StorageTreeError&, const StorageTreeError&) = default;

 private:
  StorageTreeError(Kind kind, NodeId node, std::optional<StorageTreeBuildError> build)
      : kind_(kind), node_(node), build_(build) {}

  Kind kind_;
  NodeId node_;
  std::optional<StorageTreeBuildError> build_;
};

class ElevatedMergeError {
 public:
  enum class Kind : std::uint8_t {
    ResultRepeated,
    ResultNotRestricted,
    ElevatedRootMismatch,
    ElevatedRootKindMismatch,
    TopUpRootNotFolder,
    UnknownSpaceNotFinal,
    Build
  };

  static ElevatedMergeError result_repeated(std::string path);
  static ElevatedMergeError result_not_restricted(std::string path);
  static ElevatedMergeError elevated_root_mismatch(std::string existing_root,
                                                   std::string elevated_root);
  static ElevatedMergeError elevated_root_kind_mismatch(NodeKind existing, NodeKind elevated);
  static ElevatedMergeError top_up_root_not_folder(std::string path);
  static ElevatedMergeError unknown_space_not_final();
  static ElevatedMergeError build(StorageTreeBuildError error);

  Kind kind() const { return kind_; }
  // The path of ResultRepeated, ResultNotRestricted and TopUpRootNotFolder, and the existing
  // root path of ElevatedRootMismatch.
  const std::string& path() const { return path_; }
  const std::string& elevated_root_path() const { return elevated_path_; }
  std::optional<NodeKind> existing_kind() const { return existing_kind_; }
  std::optional<NodeKind> elevated_kind() const { return elevated_kind_; }
  const std::optional<StorageTreeBuildError>& build_error() const { return build_; }
  std::string message() const;

  friend bool operator==(const ElevatedMergeError&, const ElevatedMergeError&) = default;

 private:
  explicit ElevatedMergeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string path_;
  std::string elevated_path_;
  std::optional<NodeKind> existing_kind_;
  std::optional<NodeKind> elevated_kind_;
  std::optional<StorageTreeBuildError> build_;
};

// The node list of a tree or builder. Read-only to every other module; the building and
// merging operations of this module write it.
class StorageNodes {
 public:
  class ChildIterator {
   public:
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    ChildIterator() = default;
    NodeId operator*() const { return current_; }
    ChildIterator& operator++() {
      current_ = nodes_->records_[current_].next_sibling;
      return *this;
    }
    ChildIterator operator++(int) {
      ChildIterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const ChildIterator& a, const ChildIterator& b) {
      return a.current_ == b.current_;
    }

   private:
    friend class StorageNodes;
    ChildIterator(const StorageNodes* nodes, std::uint32_t current)
        : nodes_(nodes), current_(current) {}

    const StorageNodes* nodes_ = nullptr;
    std::uint32_t current_ = detail::kNoNode;
  };

  // A node's children in the order they were added.
  class ChildRange {
   public:
    ChildIterator begin() const { return ChildIterator(nodes_, first_); }
    ChildIterator end() const { return ChildIterator(nodes_, detail::kNoNode); }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

   private:
    friend class StorageNodes;
    ChildRange(const StorageNodes* nodes, std::uint32_t first, std::uint32_t count)
        : nodes_(nodes), first_(first), count_(count) {}

    const StorageNodes* nodes_;
    std::uint32_t first_;
    std::uint32_t count_;
  };

  std::size_t size() const { return records_.size(); }
  std::size_t capacity() const { return records_.capacity(); }
  bool contains(NodeId id) const { return id < records_.size(); }

  // Every accessor stops the program for an id outside the list; check `contains` first
  // where an id comes from outside.
  std::optional<NodeId> parent(NodeId id) const {
    std::uint32_t parent = at(id).parent;
    if (parent == detail::kNoNode) return std::nullopt;
    return parent;
  }
  // The full path exactly as the scan produced it.
  std::string path(NodeId id) const;
  void append_path(NodeId id, std::string& out) const;
  std::size_t path_size(NodeId id) const;
  // The text a node keeps of its path: the whole path, or what follows its parent's.
  struct OwnPathText {
    std::string_view text;
    bool whole = false;
  };
  OwnPathText own_path_text(NodeId id) const;
  NodeKind kind(NodeId id) const { return detail::decode_kind(at(id).kind); }
  ChildRange children(NodeId id) const {
    const detail::NodeRecord& record = at(id);
    return ChildRange(this, record.first_child, record.child_count);
  }
  std::size_t child_count(NodeId id) const { return at(id).child_count; }
  std::optional<NodeId> last_child(NodeId id) const {
    std::uint32_t last = at(id).last_child;
    if (last == detail::kNoNode) return std::nullopt;
    return last;
  }
  std::optional<StorageSize> measured_size(NodeId id) const {
    const detail::NodeRecord& record = at(id);
    if ((record.bits & detail::NodeRecord::kHasMeasured) == 0) return std::nullopt;
    return record.size;
  }
  StorageSize accounted_size(NodeId id) const {
    return accounted_of(at(id), static_cast<std::uint32_t>(id));
  }
  EntryFlags flags(NodeId id) const { return EntryFlags(at(id).flags); }
  RiskLevel risk(NodeId id) const { return static_cast<RiskLevel>(at(id).risk); }
  RiskLevel own_risk(NodeId id) const { return static_cast<RiskLevel>(at(id).own_risk); }
  std::optional<FileIdentity> identity(NodeId id) const {
    const detail::NodeRecord& record = at(id);
    if ((record.bits & detail::NodeRecord::kHasIdentity) == 0) return std::nullopt;
    FileIdentity identity;
    identity.volume_serial = (record.extra_bits & detail::NodeRecord::kSerialApart) != 0
                                 ? serials_apart_.at(static_cast<std::uint32_t>(id))
                                 : identity_serial_.value_or(0);
    identity.file_id = record.file_id;
    return identity;
  }
  bool has_hard_link(NodeId id) const {
    return (at(id).bits & detail::NodeRecord::kHasHardLink) != 0;
  }
  std::optional<HardLinkInfo> hard_link(NodeId id) const;
  std::optional<std::string> link_target(NodeId id) const;

  // The node with every field as a plain value.
  StorageNode node(NodeId id) const;

  // Bytes held by the list, its path text and its side tables (capacity included).
  std::size_t memory_bytes() const;

  // Node by node, field by field, as the accessors give them.
  friend bool operator==(const StorageNodes& a, const StorageNodes& b);

 private:
  friend class detail::NodeWriter;

  const detail::NodeRecord& at(NodeId id) const {
    if (id >= records_.size()) node_outside_tree();
    return records_[id];
  }
  // The accounted size of node `id`, whose record is `record`.
  StorageSize accounted_of(const detail::NodeRecord& record, std::uint32_t id) const {
    constexpr std::uint8_t kNotSize =
        detail::NodeRecord::kAccountedZero | detail::NodeRecord::kAccountedApart;
    if ((record.bits & kNotSize) == 0) return record.size;
    if ((record.bits & detail::NodeRecord::kAccountedZero) != 0) return StorageSize{};
    return accounted_apart_.at(id);
  }
  [[noreturn]] static void node_outside_tree();

  detail::RawArray<detail::NodeRecord> records_;
  detail::RawArray<char> text_;
  // Members of one hard-link group share one record, so a new member updates them all.
  std::unordered_map<std::uint32_t, std::uint32_t> hard_link_record_of_;
  std::vector<HardLinkInfo> hard_link_records_;
  std::unordered_map<std::uint32_t, std::string> link_targets_;
  std::unordered_map<std::uint32_t, StorageSize> accounted_apart_;
  // The volume serial of the identities whose records hold no other: the first one stored. A
  // scan never leaves its volume, so that is nearly every identity of a list.
  std::optional<std::uint64_t> identity_serial_;
  std::unordered_map<std::uint32_t, std::uint64_t> serials_apart_;
};

// The bookkeeping that keeps a builder's totals, risks and hard-link owners right while it
// grows.
struct TreeAccounting {
  RiskRules risk_rules;
  detail::IdentityOwnerTable hard_link_owners;
  std::unordered_map<FileIdentity, detail::HardLinkGroup, FileIdentityHash> hard_link_groups;
  std::uint64_t restricted_count = 0;
  bool has_deduplicated_content = false;
  // The rules prepared for classifying each entry from its parent's trail and its own name.
  RiskRuleIndex rule_index;
};

// A tree while it is built: the root (node 0) plus what add_entry appended.
class StorageTreeBuilder {
 public:
  const StorageNodes& nodes() const { return nodes_; }
  const std::optional<TreeAccounting>& accounting() const { return accounting_; }
  // The node that owns the identity's size, with accounting on.
  std::optional<NodeId> hard_link_owner(const FileIdentity& identity) const;

  // The file system of the scan root's volume; the scanner sets it when it reads the root.
  std::optional<FileSystemKind> file_system() const { return file_system_; }
  void set_file_system(std::optional<FileSystemKind> file_system) { file_system_ = file_system; }

 private:
  friend class detail::NodeWriter;

  StorageNodes nodes_;
  std::optional<TreeAccounting> accounting_;
  std::optional<FileSystemKind> file_system_;
  // The full path and the ancestors (itself first) of the parent last added to, so that a
  // directory's entries are each checked against it without putting it together again, and
  // their sizes reach every ancestor without following one parent link after another.
  std::uint32_t cached_parent_ = detail::kNoNode;
  std::string cached_parent_path_;
  std::uint32_t cached_ancestors_of_ = detail::kNoNode;
  std::vector<std::uint32_t> cached_ancestors_;
  // The identities of drives and folders, whose records keep their risk trail in the
  // identity's place until the tree is finished.
  std::vector<std::pair<std::uint32_t, FileIdentity>> container_identities_;
};

// A finished tree. Copies are deep.
struct StorageTree {
  NodeId root_id = 0;
  StorageNodes nodes;
  std::optional<NodeId> unknown_space_id;
  std::uint64_t restricted_count = 0;
  std::optional<std::uint64_t> volume_used_bytes;
  std::optional<FileSystemKind> file_system;
  std::vector<ApproximationReason> approximation_reasons;
  bool includes_administrator_measurements = false;
  RiskRules risk_rules;
};

bool operator==(const StorageTree& a, const StorageTree& b);

// A builder holding only its root: the given path (stored unchanged) and kind, no accounting,
// no file system.
StorageTreeBuilder new_storage_tree(std::string root_path, NodeKind root_kind);

// (used bytes, file system) when volume usage was applied to the tree.
std::optional<VolumeUsage> storage_tree_volume_usage(const StorageTree& tree);

// Switches accounting on. The builder must still hold only its root.
StorageTreeBuilder enable_accounting(StorageTreeBuilder builder, RiskRules rules);

std::expected<NodeId, StorageTreeBuildError> add_entry(StorageTreeBuilder& builder, NodeId parent,
                                                       TreeEntry entry);
std::expected<NodeId, StorageTreeBuildError> add_entry(StorageTreeBuilder& builder, NodeId parent,
                                                       TreeEntryView entry);

// Starts loading what adding an entry with this identity reads, which is large and cold:
// a caller adding many entries calls it a few entries ahead.
void prefetch_identity(const StorageTreeBuilder& builder, const FileIdentity& identity);

std::expected<NodeId, StorageTreeBuildError> add_demo_folder(StorageTreeBuilder& builder,
                                                             NodeId parent, std::string path);
std::expected<NodeId, StorageTreeBuildError> add_demo_file(StorageTreeBuilder& builder,
                                                           NodeId parent, std::string path,
                                                           StorageSize size,
                                                           std::optional<FileIdentity> identity,
                                                           EntryFlags flags);
std::expected<NodeId, StorageTreeBuildError> add_demo_restricted(StorageTreeBuilder& builder,
                                                                 NodeId parent, std::string path);

// Turn a childless node into Restricted, or into a volume mount point.
void mark_restricted(StorageTreeBuilder& builder, NodeId id);
// Gives the root the identity of the folder or drive it was read from.
void set_root_identity(StorageTreeBuilder& builder, const FileIdentity& identity);
void mark_volume_mount_point(StorageTreeBuilder& builder, NodeId id);

// Finishes the builder, adding "Unknown Space" to a drive whose used bytes exceed its
// measured size on disk.
std::expected<StorageTree, StorageTreeBuildError> apply_volume_usage(
    StorageTreeBuilder builder, const RiskRules& rules, std::optional<VolumeUsage> volume_usage);

// Recomputes sizes, hard-link owners, risks, "Unknown Space", the restricted count and the
// approximation reasons of a finished tree in place.
std::expected<void, StorageTreeBuildError> reaccount_tree(StorageTree& tree);

// A new tree with the subtree at `target` replaced by `replacement`, renumbered depth first.
std::expected<StorageTree, StorageTreeError> replace_subtree(const StorageTree& tree, NodeId target,
                                                             const StorageTree& replacement);

struct SubtreeReplacement {
  NodeId target = 0;
  const StorageTree* replacement = nullptr;
};

// The same for several targets in one depth-first copy, each checked as replace_subtree
// checks its one. A target inside another target's subtree goes with that subtree.
std::expected<StorageTree, StorageTreeError> replace_subtrees(
    const StorageTree& tree, std::span<const SubtreeReplacement> replacements);

// Where a node of a replacement's result was copied from: the given tree or one of the
// replacements, and its node there. An Unknown Space the reaccounting added has no tree.
struct NodeSource {
  const StorageTree* tree = nullptr;
  NodeId node = 0;
};

// replace_subtrees, with the source of every node of the result by its NodeId, so that
// tables by node carry over without matching paths.
std::expected<StorageTree, StorageTreeError> replace_subtrees(
    const StorageTree& tree, std::span<const SubtreeReplacement> replacements,
    std::vector<NodeSource>& sources);

// Adopts an elevated measurement of the whole scan root under the tree's rules.
std::expected<StorageTree, ElevatedMergeError> merge_elevated_full_tree(const StorageTree& tree,
                                                                        StorageTree elevated);

// Grafts the elevated tree onto node `target` in place; the caller reaccounts afterwards.
void merge_elevated_top_ups(StorageTree& tree, NodeId target, const StorageTree& elevated);

// Debug forms.
std::ostream& operator<<(std::ostream& out, FileSystemKind kind);
std::ostream& operator<<(std::ostream& out, ApproximationReason reason);
std::ostream& operator<<(std::ostream& out, const VolumeUsage& usage);
std::ostream& operator<<(std::ostream& out, const StorageNode& node);
std::ostream& operator<<(std::ostream& out, const StorageTree& tree);
std::ostream& operator<<(std::ostream& out, const StorageTreeBuildError& error);
std::ostream& operator<<(std::ostream& out, const StorageTreeError& error);
std::ostream& operator<<(std::ostream& out, const ElevatedMergeError& error);

}  // namespace tallowbee::storage
