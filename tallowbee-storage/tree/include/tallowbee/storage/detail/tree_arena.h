// The storage tree's arena internals, for tree.h and the tree's own sources only: the
// growable arrays on large blocks, the 72-byte node record and its kind code, and the table of
// hard-link owners. Nothing outside the tree library reads these; they are in a header only
// because StorageNodes keeps its accessors inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tallowbee/storage/node.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::storage {

class StorageNodes;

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

// One node as the arena stores it, 72 bytes. The path is the text that follows the parent's
// full path, or with kAbsolutePath the whole path (always so for drives and folders), so a
// path is put together from at most a few pieces. `size` is the measured size when there is
// one, else the accounted size; an accounted size that differs from a measured one is zero
// (kAccountedZero) or kept beside the arena (kAccountedApart). An identity keeps its whole
// file id here and its volume serial once per list, as the serial its identities share; a
// serial that differs is kept beside the arena (kSerialApart). A drive or folder without an
// identity keeps its risk trail in the file id's place while a builder with accounting fills
// it (kHasTrail).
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
  std::uint8_t extra_bits;
  std::uint64_t path_offset;
  union {
    decltype(FileIdentity::file_id) file_id{};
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
  // In extra_bits.
  static constexpr std::uint8_t kSerialApart = 1;
};
static_assert(sizeof(NodeRecord) == 72);
static_assert(sizeof(RiskTrail) <= sizeof(FileIdentity::file_id));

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
}  // namespace tallowbee::storage
