// The table of hard-link owners and the hashes of file identities.
#include "tallowbee/storage/detail/tree_arena.h"

#include <cstring>
#include <vector>

#include "node_writer.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {
namespace {

std::uint64_t mix64(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

namespace detail {

IdentityOwnerTable::IdentityOwnerTable(const IdentityOwnerTable& other)
    : capacity_(other.capacity_), tail_(other.tail_), count_(other.count_) {
  if (capacity_ == 0) return;
  slots_ = static_cast<Slot*>(resize_block(nullptr, 0, (capacity_ + tail_) * sizeof(Slot)));
  if (slots_ == nullptr) storage_allocation_failed();
  std::memcpy(slots_, other.slots_, (capacity_ + tail_) * sizeof(Slot));
}

IdentityOwnerTable::IdentityOwnerTable(IdentityOwnerTable&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      tail_(std::exchange(other.tail_, 0)),
      count_(std::exchange(other.count_, 0)) {}

IdentityOwnerTable& IdentityOwnerTable::operator=(IdentityOwnerTable other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(capacity_, other.capacity_);
  std::swap(tail_, other.tail_);
  std::swap(count_, other.count_);
  return *this;
}

IdentityOwnerTable::~IdentityOwnerTable() {
  free_block(slots_, (capacity_ + tail_) * sizeof(Slot));
}

const IdentityOwnerTable::Slot* IdentityOwnerTable::find(const FileIdentity& identity,
                                                         std::uint32_t key,
                                                         const StorageNodes& nodes) const {
  const std::size_t end = capacity_ + tail_;
  for (std::size_t i = capacity_ == 0 ? end : key & (capacity_ - 1); i < end; ++i) {
    const Slot& slot = slots_[i];
    if (slot.node_plus_one == 0) return nullptr;
    if (slot.key == key && NodeWriter::has_identity(nodes, slot.node_plus_one - 1, identity)) {
      return &slot;
    }
  }
  return nullptr;
}

IdentityOwnerTable::Slot& IdentityOwnerTable::find_or_insert(const FileIdentity& identity,
                                                             std::uint32_t key,
                                                             const StorageNodes& nodes,
                                                             std::uint32_t node, bool& inserted) {
  // At most two thirds full: keys come in runs, so clusters are longer than with a hash.
  if ((count_ + 1) * 3 > capacity_ * 2) grow();
  for (std::size_t i = key & (capacity_ - 1);; ++i) {
    if (i == capacity_ + tail_) extend_tail();
    Slot& slot = slots_[i];
    if (slot.node_plus_one == 0) {
      slot = Slot{node + 1, key};
      ++count_;
      inserted = true;
      return slot;
    }
    if (slot.key == key && NodeWriter::has_identity(nodes, slot.node_plus_one - 1, identity)) {
      inserted = false;
      return slot;
    }
  }
}

void IdentityOwnerTable::resize_slots(std::size_t used, std::size_t wanted) {
  auto* slots =
      static_cast<Slot*>(resize_block(slots_, used * sizeof(Slot), wanted * sizeof(Slot)));
  if (slots == nullptr) storage_allocation_failed();
  std::memset(static_cast<void*>(slots + used), 0, (wanted - used) * sizeof(Slot));
  slots_ = slots;
}

void IdentityOwnerTable::extend_tail() {
  const std::size_t end = capacity_ + tail_;
  tail_ *= 2;
  resize_slots(end, capacity_ + tail_);
}

void IdentityOwnerTable::place(Slot slot) {
  for (std::size_t i = slot.key & (capacity_ - 1);; ++i) {
    if (i == capacity_ + tail_) extend_tail();
    if (slots_[i].node_plus_one == 0) {
      slots_[i] = slot;
      return;
    }
  }
}

void IdentityOwnerTable::grow() {
  if (capacity_ == 0) {
    capacity_ = 1024;
    tail_ = 64;
    resize_slots(0, capacity_ + tail_);
    return;
  }
  // The old tail holds entries whose homes lie in the lower half; they go back in last.
  const std::size_t old_capacity = capacity_;
  const std::size_t old_end = capacity_ + tail_;
  std::vector<Slot> spilled;
  for (std::size_t i = old_capacity; i < old_end; ++i) {
    if (slots_[i].node_plus_one == 0) continue;
    spilled.push_back(slots_[i]);
    slots_[i] = Slot{};
  }
  capacity_ *= 2;
  resize_slots(old_end, capacity_ + tail_);
  // In slot order, an entry that keeps its home lands at or before its old slot, past entries
  // already placed; one whose home moved up lands in the upper half, which only such entries
  // fill. So no entry ever has to step over one that is still to move.
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (slots_[i].node_plus_one == 0) continue;
    const Slot slot = slots_[i];
    slots_[i] = Slot{};
    place(slot);
  }
  for (const Slot& slot : spilled) place(slot);
}

std::uint32_t IdentityOwnerTable::key_of(const FileIdentity& identity) noexcept {
  // The high half is left out: on this host it is the inode's reuse stamp, which differs
  // from one file to the next and would scatter neighbouring inodes over the table. Equal
  // keys are told apart by the whole identity.
  std::uint64_t low;
  std::memcpy(&low, identity.file_id.data(), 8);
  std::uint64_t block = mix64(mix64(identity.volume_serial ^ 0x9e3779b97f4a7c15ULL));
  block = mix64(block ^ (low >> 6));
  return (static_cast<std::uint32_t>(block) & ~std::uint32_t{63}) |
         static_cast<std::uint32_t>(low & 63);
}

}  // namespace detail

std::uint64_t hash_file_identity(const FileIdentity& identity) noexcept {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, identity.file_id.data(), 8);
  std::memcpy(&high, identity.file_id.data() + 8, 8);
  std::uint64_t h = mix64(identity.volume_serial ^ 0x9e3779b97f4a7c15ULL);
  h = mix64(h ^ low);
  return mix64(h ^ high);
}

}  // namespace tallowbee::storage
