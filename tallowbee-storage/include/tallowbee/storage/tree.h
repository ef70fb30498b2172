// The measured tree of one scan root: every file, folder, link and unreadable folder below a
// drive or folder, with sizes, flags, identities and risks. A scan fills a StorageTreeBuilder
// (new_storage_tree, enable_accounting, add_entry) and finishes it into a StorageTree
// (apply_volume_usage); finished trees are recomputed with reaccount_tree and combined with
// replace_subtree and the two elevated merges.
//
// Nodes live in one compact arena (StorageNodes) addressed by NodeId and read through its
// accessors; StorageNodes::node gives one node as a plain StorageNode value. A drive or folder
// keeps its whole path, any other node the text that follows its parent's path, so a full
// path is put together on request, mostly from two pieces. Sizes, kinds, flags, identities are
// stored inline, the rare link targets and hard-link records beside the arena. Pure data: no
// I/O, no threads, no locks; a tree is read by any number of threads or changed by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

// Index of a node in its tree; the root of every tree built here is 0.
using NodeId = std::uint64_t;

struct StorageSize {
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;

  friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

// One byte of independent bits; bits above 8 are never kept.
class EntryFlags {
 public:
  static constexpr std::uint8_t kCloudOnly = 1;
  static constexpr std::uint8_t kCompressed = 2;
  static constexpr std::uint8_t kSparse = 4;
  static constexpr std::uint8_t kDeduplicated = 8;

  constexpr EntryFlags() = default;
  constexpr explicit EntryFlags(std::uint8_t bits) : bits_(bits & 0x0F) {}

  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool cloud_only() const { return (bits_ & kCloudOnly) != 0; }
  constexpr bool compressed() const { return (bits_ & kCompressed) != 0; }
  constexpr bool sparse() const { return (bits_ & kSparse) != 0; }
  constexpr bool deduplicated() const { return (bits_ & kDeduplicated) != 0; }

  friend bool operator==(const EntryFlags&, const EntryFlags&) = default;

 private:
  std::uint8_t bits_ = 0;
};

// Two entries with one identity are hard links of one file.
struct FileIdentity {
  std::uint64_t volume_serial = 0;
  std::array<std::uint8_t, 16> file_id{};

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::uint64_t hash_file_identity(const FileIdentity& identity) noexcept;

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& identity) const noexcept {
    return static_cast<std::size_t>(hash_file_identity(identity));
  }
};

struct HardLinkInfo {
  NodeId owner = 0;              // the member whose size is counted
  std::uint64_t paths_seen = 0;  // member paths found so far

  friend bool operator==(const HardLinkInfo&, const HardLinkInfo&) = default;
};

enum class NameSurrogateKind : std::uint8_t { SymbolicLink, Junction, VolumeMountPoint, Other };

class NodeKind {
 public:
  enum class Variant : std::uint8_t {
    Drive,
    Folder,
    File,
    Restricted,
    NameSurrogate,
    UnknownSpace
  };

  static constexpr NodeKind drive() { return NodeKind(Variant::Drive); }
  static constexpr NodeKind folder() { return NodeKind(Variant::Folder); }
  static constexpr NodeKind file() { return NodeKind(Variant::File); }
  static constexpr NodeKind restricted() { return NodeKind(Variant::Restricted); }
  static constexpr NodeKind unknown_space() { return NodeKind(Variant::UnknownSpace); }
  static constexpr NodeKind name_surrogate(NameSurrogateKind kind) {
    return NodeKind(Variant::NameSurrogate, kind);
  }

  constexpr Variant variant() const { return variant_; }
  // The inner kind of a name surrogate; none for every other variant.
  constexpr std::optional<NameSurrogateKind> surrogate_kind() const {
    if (variant_ != Variant::NameSurrogate) return std::nullopt;
    return surrogate_;
  }
  // Only drives and folders receive entries while a tree is built.
  constexpr bool holds_entries() const {
    return variant_ == Variant::Drive || variant_ == Variant::Folder;
  }

  friend constexpr bool operator==(const NodeKind& a, const NodeKind& b) {
    if (a.variant_ != b.variant_) return false;
    return a.variant_ != Variant::NameSurrogate || a.surrogate_ == b.surrogate_;
  }

 private:
  constexpr explicit NodeKind(Variant variant,
                              NameSurrogateKind surrogate = NameSurrogateKind::SymbolicLink)
      : variant_(variant), surrogate_(surrogate) {}

  Variant variant_;
  NameSurrogateKind surrogate_;
};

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

namespace detail {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// Memory for the large arrays of a tree: a block last given `old_bytes` gets `new_bytes`
// (null when the memory is not there; 0 frees it). Large blocks grow by moving pages, not
// copying, untouched capacity costs no resident memory, and they are filled in huge pages.
void* resize_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept;
void free_block(void* block, std::size_t bytes) noexcept;

// A growable array of trivially copyable values on resize_block.
template <typename T>
class RawArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RawArray() = default;
  RawArray(const RawArray& other) { copy_from(other); }
  RawArray(RawArray&& other) noexcept { take(other); }
  RawArray& operator=(const RawArray& other) {
    if (this != &other) {
      free_block(data_, capacity_ * sizeof(T));
      data_ = nullptr;
      size_ = capacity_ = 0;
      copy_from(other);
    }
    return *this;
  }
  RawArray& operator=(RawArray&& other) noexcept {
    if (this != &other) {
      free_block(data_, capacity_ * sizeof(T));
      take(other);
    }
    return *this;
  }
  ~RawArray() { free_block(data_, capacity_ * sizeof(T)); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Sets the capacity to exactly `capacity` (never below the size).
  void reserve_exactly(std::size_t capacity);
  void push_back(const T& value) {
    if (size_ == capacity_) reserve_exactly(capacity_ < 16 ? 16 : capacity_ + capacity_ / 2);
    data_[size_++] = value;
  }
  // Appends `count` values without initializing them.
  T* grow_by(std::size_t count) {
    if (size_ + count > capacity_) {
      std::size_t wanted = capacity_ < 16 ? 16 : capacity_ + capacity_ / 2;
      reserve_exactly(wanted < size_ + count ? size_ + count : wanted);
    }
    T* start = data_ + size_;
    size_ += count;
    return start;
  }
  void pop_back() { --size_; }
  void resize_down(std::size_t size) { size_ = size; }

 private:
  void copy_from(const RawArray& other);
  void take(RawArray& other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

[[noreturn]] void storage_allocation_failed();

template <typename T>
void RawArray<T>::reserve_exactly(std::size_t capacity) {
  if (capacity < size_) capacity = size_;
  if (capacity == capacity_) return;
  void* grown = resize_block(data_, capacity_ * sizeof(T), capacity * sizeof(T));
  if (grown == nullptr && capacity != 0) storage_allocation_failed();
  data_ = static_cast<T*>(grown);
  capacity_ = capacity;
}

template <typename T>
void RawArray<T>::copy_from(const RawArray& other) {
  if (other.size_ == 0) return;
  data_ = static_cast<T*>(resize_block(nullptr, 0, other.size_ * sizeof(T)));
  if (data_ == nullptr) storage_allocation_failed();
  std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
  size_ = capacity_ = other.size_;
}

// One node as the arena stores it, 80 bytes. The path is the text that follows the parent's
// full path, or with kAbsolutePath the whole path (always so for drives and folders), so a
// path is put together from at most a few pieces. `size` is the measured size when there is
// one, else the accounted size; an accounted size that differs from a measured one is zero
// (kAccountedZero) or kept beside the arena (kAccountedApart). A drive or folder without an
// identity keeps its risk trail in the identity's place while a builder with accounting
// fills it (kHasTrail).
struct NodeRecord {
  // What the walk up to the root reads and writes comes first.
  StorageSize size;
  std::uint32_t parent;
  std::uint8_t risk;  // RiskLevel
  std::uint8_t own_risk;
  std::uint8_t bits;
  std::uint8_t kind;  // encode_kind
  std::uint32_t next_sibling;
  std::uint32_t first_child;
  std::uint32_t last_child;
  std::uint32_t child_count;
  std::uint32_t path_length;
  std::uint8_t flags;
  std::uint64_t path_offset;
  union {
    FileIdentity identity{};
    RiskTrail trail;
  };

  static constexpr std::uint8_t kHasMeasured = 1;
  static constexpr std::uint8_t kHasIdentity = 2;
  static constexpr std::uint8_t kAbsolutePath = 4;
  static constexpr std::uint8_t kHasHardLink = 8;
  static constexpr std::uint8_t kHasLinkTarget = 16;
  static constexpr std::uint8_t kAccountedZero = 32;
  static constexpr std::uint8_t kAccountedApart = 64;
  static constexpr std::uint8_t kHasTrail = 128;
  // Without any of these the size field is the accounted size, and writing one writes it.
  static constexpr std::uint8_t kSizeApart = kHasMeasured | kAccountedZero | kAccountedApart;
};
static_assert(sizeof(NodeRecord) == 80);

constexpr std::uint8_t encode_kind(NodeKind kind) {
  auto code = static_cast<std::uint8_t>(kind.variant());
  if (auto surrogate = kind.surrogate_kind()) code |= static_cast<std::uint8_t>(*surrogate) << 3;
  return code;
}

constexpr NodeKind decode_kind(std::uint8_t code) {
  switch (static_cast<NodeKind::Variant>(code & 7)) {
    case NodeKind::Variant::Drive:
      return NodeKind::drive();
    case NodeKind::Variant::Folder:
      return NodeKind::folder();
    case NodeKind::Variant::File:
      return NodeKind::file();
    case NodeKind::Variant::Restricted:
      return NodeKind::restricted();
    case NodeKind::Variant::NameSurrogate:
      return NodeKind::name_surrogate(static_cast<NameSurrogateKind>(code >> 3));
    case NodeKind::Variant::UnknownSpace:
      return NodeKind::unknown_space();
  }
  return NodeKind::file();
}

constexpr bool holds_entries(std::uint8_t code) {
  return (code & 7) <= static_cast<std::uint8_t>(NodeKind::Variant::Folder);
}

class NodeWriter;

}  // namespace detail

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
    return record.identity;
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
};

namespace detail {

// Open-addressing map from a FileIdentity to the node that currently owns it. Slots hold the
// node and the identity's slot key; the identity itself is read from the node.
class IdentityOwnerTable {
 public:
  struct Slot {
    std::uint32_t node_plus_one;
    std::uint32_t key;
  };

  // File systems hand out file ids in runs (the files of one folder are mostly neighbours),
  // so 64 neighbouring ids share one block of slots, placed by a hash of the rest of the
  // identity: a folder's files then cost one cache miss, not one each.
  static std::uint32_t key_of(const FileIdentity& identity) noexcept;

  std::size_t size() const { return count_; }
  std::size_t memory_bytes() const { return (capacity_ + tail_) * sizeof(Slot); }

  IdentityOwnerTable() = default;
  IdentityOwnerTable(const IdentityOwnerTable& other);
  IdentityOwnerTable(IdentityOwnerTable&& other) noexcept;
  IdentityOwnerTable& operator=(IdentityOwnerTable other) noexcept;
  ~IdentityOwnerTable();

  // The slot of the identity, or null.
  const Slot* find(const FileIdentity& identity, std::uint32_t key,
                   const StorageNodes& nodes) const;
  // The slot of the identity; when it is absent, `node` is entered as its owner first.
  Slot& find_or_insert(const FileIdentity& identity, std::uint32_t key, const StorageNodes& nodes,
                       std::uint32_t node, bool& inserted);
  void prefetch(std::uint32_t key) const {
    if (capacity_ != 0) __builtin_prefetch(&slots_[key & (capacity_ - 1)]);
  }

 private:
  // Doubles the homes in place: the slots grow by reallocation, so the pages already in use
  // stay and only the added half is new memory, and every entry moves at most once.
  void grow();
  void extend_tail();
  void resize_slots(std::size_t used, std::size_t wanted);
  void place(Slot slot);

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // homes: a power of two, or 0
  std::size_t tail_ = 0;      // slots after the last home, so that a probe never wraps
  std::size_t count_ = 0;
};

struct HardLinkGroup {
  std::uint32_t record;   // the record its members share
  std::uint64_t members;  // paths of the identity seen so far
};

}  // namespace detail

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

// Adopts an elevated measurement of the whole scan root under the tree's rules.
std::expected<StorageTree, ElevatedMergeError> merge_elevated_full_tree(const StorageTree& tree,
                                                                        StorageTree elevated);

// Grafts the elevated tree onto node `target` in place; the caller reaccounts afterwards.
void merge_elevated_top_ups(StorageTree& tree, NodeId target, const StorageTree& elevated);

// Debug forms.
std::ostream& operator<<(std::ostream& out, const StorageSize& size);
std::ostream& operator<<(std::ostream& out, const EntryFlags& flags);
std::ostream& operator<<(std::ostream& out, const FileIdentity& identity);
std::ostream& operator<<(std::ostream& out, const HardLinkInfo& info);
std::ostream& operator<<(std::ostream& out, NameSurrogateKind kind);
std::ostream& operator<<(std::ostream& out, const NodeKind& kind);
std::ostream& operator<<(std::ostream& out, FileSystemKind kind);
std::ostream& operator<<(std::ostream& out, ApproximationReason reason);
std::ostream& operator<<(std::ostream& out, const VolumeUsage& usage);
std::ostream& operator<<(std::ostream& out, const StorageNode& node);
std::ostream& operator<<(std::ostream& out, const StorageTree& tree);
std::ostream& operator<<(std::ostream& out, const StorageTreeBuildError& error);
std::ostream& operator<<(std::ostream& out, const StorageTreeError& error);
std::ostream& operator<<(std::ostream& out, const ElevatedMergeError& error);
std::string debug_string(const NodeKind& kind);

}  // namespace tallowbee::storage

template <>
struct std::hash<tallowbee::storage::FileIdentity> : tallowbee::storage::FileIdentityHash {};
