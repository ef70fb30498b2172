/*
 * Keeps a storage tree in flat arrays: fixed-size node records, one shared text buffer for paths,
 * and side tables keyed by node id whose entries are announced by bits in the record. Nodes refer
 * to each other by index, children form a linked list, and a path may be stored as just the tail
 * below its parent's path. NodeWriter changes the arrays and keeps links, bits and side tables in
 * step, while StorageNodes decodes them into plain values. IdentityOwnerTable finds the node that
 * owns a file identity by probing slots that hold node ids. The remaining code gives error texts
 * and debug output.
 */
#include "tallowbee/storage/tree.h"

#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>
#include <vector>

#include "model_nodes.h"
#include "tallowbee/platform/large_block.h"

namespace tallowbee::storage {

void stop_on_broken_invariant(std::string_view message) {
  // The length is passed along because a string_view need not end in a zero byte. The flush comes
  // before abort, which does not promise to write out buffered streams.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace detail {

// Also ends the process when a path is too long for its 32-bit length or when the node ids run
// out, so callers have no failure to handle.
void storage_allocation_failed() {
  stop_on_broken_invariant("storage tree allocation failed");
}

// A null block with zero old bytes asks for a new one. Callers test the result for null before
// they replace their own pointer.
void* resize_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  return platform::resize_large_block(block, old_bytes, new_bytes);
}

void free_block(void* block, std::size_t bytes) noexcept {
  platform::free_large_block(block, bytes);
}

// The links start as kNoNode because 0 is a valid id, that of the root.
NodeRecord NodeWriter::blank_record(NodeKind kind) {
  return NodeRecord{
      .size = {},
      .parent = kNoNode,
      .risk = static_cast<std::uint8_t>(RiskLevel::Safe),
      .own_risk = static_cast<std::uint8_t>(RiskLevel::Safe),
      .bits = 0,
      .kind = encode_kind(kind),
      .next_sibling = kNoNode,
      .first_child = kNoNode,
      .last_child = kNoNode,
      .child_count = 0,
      .path_length = 0,
      .flags = 0,
      .path_offset = 0,
      .identity = {},
  };
}

void NodeWriter::store_path(StorageNodes& nodes, NodeRecord& record, std::string_view text,
                            bool absolute) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) storage_allocation_failed();
  // New text goes at the end of the shared buffer, so the offset is its size before it grows. Text
  // that the record used before stays in the buffer without a user.
  record.path_offset = nodes.text_.size();
  record.path_length = static_cast<std::uint32_t>(text.size());
  if (!text.empty()) std::memcpy(nodes.text_.grow_by(text.size()), text.data(), text.size());
  if (absolute) {
    record.bits |= NodeRecord::kAbsolutePath;
  } else {
    record.bits &= static_cast<std::uint8_t>(~NodeRecord::kAbsolutePath);
  }
}

// Below a parent C:\Users, the file C:\Users\a.txt stores just \a.txt, 6 bytes instead of 14. The
// tail is cut exactly where the parent's path ends, so joining the two gives the path back without
// adding a separator. A path that does not begin with the parent's path is stored whole.
void NodeWriter::store_path_below(StorageNodes& nodes, NodeRecord& record, std::uint32_t parent,
                                  std::string_view path, std::string_view parent_path) {
  // Drives and folders keep their whole path, so any path is put together from few pieces.
  bool relative = parent != kNoNode && !holds_entries(record.kind) && path.starts_with(parent_path);
  store_path(nodes, record, relative ? path.substr(parent_path.size()) : path, !relative);
}

std::uint32_t NodeWriter::append(StorageNodes& nodes, NodeRecord record, std::uint32_t parent,
                                 std::string_view path, std::string_view parent_path) {
  std::size_t id = nodes.records_.size();
  // kNoNode is the mark for "no node", so it can't be given out as an id.
  if (id >= kNoNode) storage_allocation_failed();
  grow_for_entry(nodes);
  store_path_below(nodes, record, parent, path, parent_path);
  record.parent = parent;
  // Links that came in with the record are dropped, since they would point at unrelated nodes. The
  // record must be in the array before link_child runs, because that writes to the child's entry.
  record.first_child = record.last_child = record.next_sibling = kNoNode;
  record.child_count = 0;
  *nodes.records_.grow_by(1) = record;
  auto index = static_cast<std::uint32_t>(id);
  if (parent != kNoNode) link_child(nodes, parent, index);
  return index;
}

// Copies one node without its children; a caller that wants a subtree appends those itself,
// parents first, since a child needs its parent's new id.
std::uint32_t NodeWriter::append_copy(StorageNodes& nodes, const StorageNodes& source,
                                      std::uint32_t source_id, std::uint32_t parent) {
  std::size_t id = nodes.records_.size();
  if (id >= kNoNode) storage_allocation_failed();
  grow_for_entry(nodes);
  NodeRecord record = source.records_[source_id];
  std::string_view tail(source.text_.data() + record.path_offset, record.path_length);
  // A relative tail stays relative under the new parent, so the copy's path becomes the new
  // parent's path followed by that tail. Without a parent there is nothing to join it to.
  bool absolute = (record.bits & NodeRecord::kAbsolutePath) != 0 || parent == kNoNode;
  if (absolute && (record.bits & NodeRecord::kAbsolutePath) == 0) {
    // A relative node copied as a root needs its whole path.
    std::string full = source.path(source_id);
    store_path(nodes, record, full, true);
  } else {
    store_path(nodes, record, tail, absolute);
  }
  // Side tables are keyed by node id, so a hard-link or link-target bit taken from the source
  // would promise an entry that the new id lacks. The link target is set again below under the new
  // id; the hard link is not carried over.
  record.bits &= static_cast<std::uint8_t>(
      ~(NodeRecord::kHasHardLink | NodeRecord::kHasLinkTarget | NodeRecord::kHasTrail));
  record.parent = parent;
  record.first_child = record.last_child = record.next_sibling = kNoNode;
  record.child_count = 0;
  *nodes.records_.grow_by(1) = record;
  auto index = static_cast<std::uint32_t>(id);
  // This bit was kept above, so its size must be copied as well, or reading the accounted size
  // would look for a missing entry.
  if ((record.bits & NodeRecord::kAccountedApart) != 0) {
    nodes.accounted_apart_[index] = source.accounted_apart_.at(source_id);
  }
  if (auto target = source.link_target(source_id)) set_link_target(nodes, index, std::move(target));
  if (parent != kNoNode) link_child(nodes, parent, index);
  return index;
}

// Adds the child at the end of the list, which last_child makes possible without a walk, so
// children stay in the order they were linked. The child's parent field is not set here; append
// and append_copy fill it in beforehand.
void NodeWriter::link_child(StorageNodes& nodes, std::uint32_t parent, std::uint32_t child) {
  NodeRecord& up = nodes.records_[parent];
  if (up.last_child == kNoNode) {
    up.first_child = child;
  } else {
    nodes.records_[up.last_child].next_sibling = child;
  }
  up.last_child = child;
  ++up.child_count;
  nodes.records_[child].next_sibling = kNoNode;
}

// The list runs one way, so the walk has to remember the previous sibling. Unlinking C from A, B,
// C makes B the last child. The record keeps its place in the array and its parent field, and
// nothing changes if the child is not in the list.
void NodeWriter::unlink_child(StorageNodes& nodes, std::uint32_t parent, std::uint32_t child) {
  NodeRecord& up = nodes.records_[parent];
  std::uint32_t previous = kNoNode;
  for (std::uint32_t current = up.first_child; current != kNoNode;
       previous = current, current = nodes.records_[current].next_sibling) {
    if (current != child) continue;
    std::uint32_t next = nodes.records_[current].next_sibling;
    if (previous == kNoNode) {
      up.first_child = next;
    } else {
      nodes.records_[previous].next_sibling = next;
    }
    if (up.last_child == child) up.last_child = previous;
    --up.child_count;
    nodes.records_[child].next_sibling = kNoNode;
    return;
  }
}

void NodeWriter::clear_children(StorageNodes& nodes, std::uint32_t id) {
  // A former child's text may follow this node's path, which is about to change.
  for (std::uint32_t child = nodes.records_[id].first_child; child != kNoNode;
       child = nodes.records_[child].next_sibling) {
    if ((nodes.records_[child].bits & NodeRecord::kAbsolutePath) != 0) continue;
    // The whole path is read while this node still has its old one. Relative nodes further down
    // need no change, since they join onto the child, whose path reads the same as before.
    std::string full = nodes.path(child);
    store_path(nodes, nodes.records_[child], full, true);
  }
  NodeRecord& record = nodes.records_[id];
  // The former children keep their records, parent fields and sibling links; they are just no
  // longer reachable from this node.
  record.first_child = record.last_child = kNoNode;
  record.child_count = 0;
}

// The parent's path is copied into a string of its own first, because storing the new path grows
// the buffer. Children with a relative path are read through this node, so their paths change with
// it unless clear_children has made them whole.
void NodeWriter::set_path(StorageNodes& nodes, std::uint32_t id, std::string_view path) {
  std::uint32_t parent = nodes.records_[id].parent;
  std::string parent_path;
  if (parent != kNoNode) nodes.append_path(parent, parent_path);
  store_path_below(nodes, nodes.records_[id], parent, path, parent_path);
}

// Removes the record with the highest id, so the tree must not be empty. The parent's child list
// is not touched here, and a link left in it would point past the end.
void NodeWriter::pop_last(StorageNodes& nodes) {
  auto id = static_cast<std::uint32_t>(nodes.records_.size() - 1);
  const NodeRecord& record = nodes.records_[id];
  // The text can be given back just when it is the last in the buffer; after a later store_path
  // for another node, other text may follow it.
  if (record.path_offset + record.path_length == nodes.text_.size()) {
    nodes.text_.resize_down(record.path_offset);
  }
  // The next append gets the same id, so entries left here would attach themselves to the new
  // node.
  nodes.hard_link_record_of_.erase(id);
  nodes.link_targets_.erase(id);
  nodes.accounted_apart_.erase(id);
  nodes.records_.pop_back();
}

// The accounted size takes extra room only where it differs from the measured one. With a measured
// size of 10 and 12 bytes, the same pair sets no bit, zero sets kAccountedZero, and 5 and 6 go to
// the side table. Without a measured size, the record's size field is itself the accounted size.
void NodeWriter::set_accounted_apart(StorageNodes& nodes, std::uint32_t id, StorageSize size) {
  NodeRecord& record = nodes.records_[id];
  // The old entry goes first, while the bit still tells that there is one. Both bits are then
  // cleared so that a node can't claim two encodings.
  if ((record.bits & NodeRecord::kAccountedApart) != 0) nodes.accounted_apart_.erase(id);
  record.bits &=
      static_cast<std::uint8_t>(~(NodeRecord::kAccountedZero | NodeRecord::kAccountedApart));
  if ((record.bits & NodeRecord::kHasMeasured) == 0 || size == record.size) {
    record.size = size;
  } else if (size == StorageSize{}) {
    record.bits |= NodeRecord::kAccountedZero;
  } else {
    record.bits |= NodeRecord::kAccountedApart;
    nodes.accounted_apart_[id] = size;
  }
}

// Removes this node's reference alone. The HardLinkInfo stays in its array, where other nodes
// reach their entries by index, so nothing there may shift.
void NodeWriter::clear_hard_link(StorageNodes& nodes, std::uint32_t id) {
  NodeRecord& record = nodes.records_[id];
  if ((record.bits & NodeRecord::kHasHardLink) == 0) return;
  record.bits &= static_cast<std::uint8_t>(~NodeRecord::kHasHardLink);
  nodes.hard_link_record_of_.erase(id);
}

void NodeWriter::clear_all_hard_links(StorageNodes& nodes) {
  // The map lists the nodes that carry the bit, so the bits have to be cleared before the map is
  // emptied.
  for (const auto& [id, index] : nodes.hard_link_record_of_) {
    nodes.records_[id].bits &= static_cast<std::uint8_t>(~NodeRecord::kHasHardLink);
  }
  nodes.hard_link_record_of_.clear();
  nodes.hard_link_records_.clear();
}

// The bit and the entry change together, since readers test the bit and then expect the entry. An
// empty text still counts as a target; only an absent one clears it.
void NodeWriter::set_link_target(StorageNodes& nodes, std::uint32_t id,
                                 std::optional<std::string> target) {
  NodeRecord& record = nodes.records_[id];
  if (!target) {
    record.bits &= static_cast<std::uint8_t>(~NodeRecord::kHasLinkTarget);
    nodes.link_targets_.erase(id);
    return;
  }
  record.bits |= NodeRecord::kHasLinkTarget;
  nodes.link_targets_[id] = std::move(*target);
}

// Slots hold node ids and keys, not pointers, so a plain byte copy is a working table for a copy
// of the same nodes.
IdentityOwnerTable::IdentityOwnerTable(const IdentityOwnerTable& other)
    : capacity_(other.capacity_), tail_(other.tail_), count_(other.count_) {
  if (capacity_ == 0) return;
  slots_ = static_cast<Slot*>(resize_block(nullptr, 0, (capacity_ + tail_) * sizeof(Slot)));
  if (slots_ == nullptr) storage_allocation_failed();
  std::memcpy(slots_, other.slots_, (capacity_ + tail_) * sizeof(Slot));
}

// The source is left with no block and zero counts, so its destructor has nothing to release
// twice.
IdentityOwnerTable::IdentityOwnerTable(IdentityOwnerTable&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      tail_(std::exchange(other.tail_, 0)),
      count_(std::exchange(other.count_, 0)) {}

// The argument is already a copy or a moved value, so one operator serves both kinds of
// assignment. After the swaps it holds the old block and frees it on return.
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
  // The capacity is a power of two, so the mask gives the home slot. Probing does not wrap round
  // but runs on into the tail. A table without slots starts at the end and finds nothing.
  for (std::size_t i = capacity_ == 0 ? end : key & (capacity_ - 1); i < end; ++i) {
    const Slot& slot = slots_[i];
    // An insert takes the first empty slot after its home, so an empty slot proves the identity
    // absent. This holds as long as entries are not removed one by one.
    if (slot.node_plus_one == 0) return nullptr;
    // Different identities can share a key, so the full identity is compared too. It is read from
    // the node's record, which must therefore keep its id and identity while it is in the table.
    if (slot.key == key && NodeWriter::record(nodes, slot.node_plus_one - 1).identity == identity) {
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
    // Reaching the end makes the tail longer instead of wrapping. This may move the slots, so the
    // reference is taken afterwards; a returned reference likewise lasts just until the next
    // insert.
    if (i == capacity_ + tail_) extend_tail();
    Slot& slot = slots_[i];
    if (slot.node_plus_one == 0) {
      // The id is stored plus one so that a zeroed slot means empty.
      slot = Slot{node + 1, key};
      ++count_;
      inserted = true;
      return slot;
    }
    if (slot.key == key && NodeWriter::record(nodes, slot.node_plus_one - 1).identity == identity) {
      inserted = false;
      return slot;
    }
  }
}

void IdentityOwnerTable::resize_slots(std::size_t used, std::size_t wanted) {
  auto* slots =
      static_cast<Slot*>(resize_block(slots_, used * sizeof(Slot), wanted * sizeof(Slot)));
  if (slots == nullptr) storage_allocation_failed();
  // Slots beyond the used ones must be zero, because probing takes any other content for an entry.
  std::memset(static_cast<void*>(slots + used), 0, (wanted - used) * sizeof(Slot));
  slots_ = slots;
}

// Only the tail grows, say from 64 to 128 slots. The capacity and thus the home slots stay as they
// are, so no entry has to move.
void IdentityOwnerTable::extend_tail() {
  const std::size_t end = capacity_ + tail_;
  tail_ *= 2;
  resize_slots(end, capacity_ + tail_);
}

// Puts an existing entry back while the table grows. The entries are known to differ, so it looks
// for an empty slot without comparing, and the count does not change.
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
  // These slots become part of the upper half once the capacity doubles, so they must be emptied
  // before entries are placed there.
  for (std::size_t i = old_capacity; i < old_end; ++i) {
    if (slots_[i].node_plus_one == 0) continue;
    spilled.push_back(slots_[i]);
    slots_[i] = Slot{};
  }
  // One more bit of the key now picks the home: key 1500 had home 476 with 1024 slots and has home
  // 1500 with 2048.
  capacity_ *= 2;
  resize_slots(old_end, capacity_ + tail_);
  // In slot order, an entry that keeps its home lands at or before its old slot, past entries
  // already placed; one whose home moved up lands in the upper half, which only such entries
  // fill. So no entry ever has to step over one that is still to move.
  for (std::size_t i = 0; i < old_capacity; ++i) {
    if (slots_[i].node_plus_one == 0) continue;
    const Slot slot = slots_[i];
    // The slot is cleared before the entry is placed, so that the entry can land in it again.
    slots_[i] = Slot{};
    place(slot);
  }
  for (const Slot& slot : spilled) place(slot);
}

}  // namespace detail

namespace {

using detail::kNoNode;
using detail::NodeRecord;
using detail::NodeWriter;

// Each step can be undone, as the shifts are xored in and the multipliers are odd, so different
// inputs give different results. Zero stays zero.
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

std::uint32_t IdentityOwnerTable::key_of(const FileIdentity& identity) noexcept {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, identity.file_id.data(), 8);
  std::memcpy(&high, identity.file_id.data() + 8, 8);
  // The upper 26 bits come from the volume and the file id without its low six bits, which are
  // kept as they are. Ids 130 and 131 thus share a block, 130 >> 6 = 2, and end in 2 and 3, so
  // their home slots are neighbours.
  std::uint64_t block = mix64(mix64(identity.volume_serial ^ 0x9e3779b97f4a7c15ULL) ^ high);
  block = mix64(block ^ (low >> 6));
  return (static_cast<std::uint32_t>(block) & ~std::uint32_t{63}) |
         static_cast<std::uint32_t>(low & 63);
}

}  // namespace detail

// Mixes the full 128-bit id into 64 bits, without the runs of neighbouring values that key_of
// keeps. The bytes are copied out with memcpy because the array need not be aligned for a 64-bit
// read.
std::uint64_t hash_file_identity(const FileIdentity& identity) noexcept {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, identity.file_id.data(), 8);
  std::memcpy(&high, identity.file_id.data() + 8, 8);
  std::uint64_t h = mix64(identity.volume_serial ^ 0x9e3779b97f4a7c15ULL);
  h = mix64(h ^ low);
  return mix64(h ^ high);
}

void StorageNodes::node_outside_tree() {
  stop_on_broken_invariant("node ids belong to their StorageTree");
}

std::size_t StorageNodes::path_size(NodeId id) const {
  std::size_t total = 0;
  // Adds up the tails on the way to the nearest node with a whole path. The walk ends because a
  // node without a parent is stored with its whole path.
  for (const NodeRecord* record = &at(id);; record = &records_[record->parent]) {
    total += record->path_length;
    if ((record->bits & NodeRecord::kAbsolutePath) != 0) return total;
  }
}

// The walk goes from the node upwards, so the text is filled in from the back. For C:\Users and
// \a.txt the string grows by 14 bytes; the tail goes to positions 8 to 13, then the parent's path
// to 0 to 7. Text already in the string stays in front.
void StorageNodes::append_path(NodeId id, std::string& out) const {
  std::size_t size = path_size(id);
  std::size_t start = out.size();
  out.resize(start + size);
  char* end = out.data() + start + size;
  for (const NodeRecord* record = &records_[id];; record = &records_[record->parent]) {
    end -= record->path_length;
    if (record->path_length != 0) {
      std::memcpy(end, text_.data() + record->path_offset, record->path_length);
    }
    if ((record->bits & NodeRecord::kAbsolutePath) != 0) return;
  }
}

std::string StorageNodes::path(NodeId id) const {
  std::string out;
  append_path(id, out);
  return out;
}

std::optional<HardLinkInfo> StorageNodes::hard_link(NodeId id) const {
  if ((at(id).bits & NodeRecord::kHasHardLink) == 0) return std::nullopt;
  // The lookup takes two steps, from id to index and from index to record, so several nodes can
  // share one record.
  return hard_link_records_[hard_link_record_of_.at(static_cast<std::uint32_t>(id))];
}

std::optional<std::string> StorageNodes::link_target(NodeId id) const {
  if ((at(id).bits & NodeRecord::kHasLinkTarget) == 0) return std::nullopt;
  return link_targets_.at(static_cast<std::uint32_t>(id));
}

// Builds a value that owns its path and child list, so it stays usable when the tree changes
// later. It allocates for each call, which counts in loops over a whole tree.
StorageNode StorageNodes::node(NodeId id) const {
  StorageNode node;
  node.parent = parent(id);
  node.path = path(id);
  node.kind = kind(id);
  node.children.reserve(child_count(id));
  for (NodeId child : children(id)) node.children.push_back(child);
  node.measured_size = measured_size(id);
  node.accounted_size = accounted_size(id);
  node.flags = flags(id);
  node.risk = risk(id);
  node.own_risk = own_risk(id);
  node.identity = identity(id);
  node.hard_link = hard_link(id);
  node.link_target = link_target(id);
  return node;
}

// An estimate: arrays count with their capacity, and a hash map entry as its key, its value and
// two pointers.
std::size_t StorageNodes::memory_bytes() const {
  std::size_t bytes = records_.capacity() * sizeof(NodeRecord) + text_.capacity();
  bytes += hard_link_records_.capacity() * sizeof(HardLinkInfo);
  bytes += hard_link_record_of_.size() * (sizeof(std::uint32_t) * 2 + 2 * sizeof(void*));
  bytes += hard_link_record_of_.bucket_count() * sizeof(void*);
  bytes +=
      accounted_apart_.size() * (sizeof(std::uint32_t) + sizeof(StorageSize) + 2 * sizeof(void*));
  for (const auto& [id, target] : link_targets_) {
    bytes += sizeof(std::uint32_t) + sizeof(std::string) + 2 * sizeof(void*) + target.capacity();
  }
  return bytes;
}

// Compares decoded nodes, not raw records, so two trees are equal even if one stores a path whole
// and the other as a tail. Ids and child order do have to agree.
bool operator==(const StorageNodes& a, const StorageNodes& b) {
  if (a.size() != b.size()) return false;
  for (NodeId id = 0; id < a.size(); ++id) {
    if (a.node(id) != b.node(id)) return false;
  }
  return true;
}

bool operator==(const StorageTree& a, const StorageTree& b) {
  // The nodes come last because comparing them costs the most, and a difference in an earlier
  // field skips it.
  return a.root_id == b.root_id && a.unknown_space_id == b.unknown_space_id &&
         a.restricted_count == b.restricted_count && a.volume_used_bytes == b.volume_used_bytes &&
         a.file_system == b.file_system && a.approximation_reasons == b.approximation_reasons &&
         a.includes_administrator_measurements == b.includes_administrator_measurements &&
         a.risk_rules == b.risk_rules && a.nodes == b.nodes;
}

std::optional<NodeId> StorageTreeBuilder::hard_link_owner(const FileIdentity& identity) const {
  // Without accounting data there is no owner table, and the answer is the same as for an unknown
  // identity.
  if (!accounting_) return std::nullopt;
  std::uint32_t key = detail::IdentityOwnerTable::key_of(identity);
  const auto* slot = accounting_->hard_link_owners.find(identity, key, nodes_);
  if (slot == nullptr) return std::nullopt;
  return slot->node_plus_one - 1;
}

// The root becomes node 0. It has no parent, so its path is stored whole, and the paths of nodes
// added below it rest on that.
StorageTreeBuilder new_storage_tree(std::string root_path, NodeKind root_kind) {
  StorageNodes nodes;
  NodeWriter::reserve_exactly(nodes, 1);
  NodeWriter::append(nodes, NodeWriter::blank_record(root_kind), kNoNode, root_path, {});
  return NodeWriter::make_builder(std::move(nodes));
}

std::optional<VolumeUsage> storage_tree_volume_usage(const StorageTree& tree) {
  if (!tree.volume_used_bytes) return std::nullopt;
  // A tree with used bytes always has the file system that came with them.
  return VolumeUsage{*tree.volume_used_bytes, tree.file_system.value_or(FileSystemKind::Other)};
}

// ---- Errors ---------------------------------------------------------------------------------

std::string StorageTreeBuildError::message() const {
  switch (kind_) {
    case Kind::UnknownParent:
      return "node " + std::to_string(node_) + " does not exist";
    case Kind::ParentCannotHaveChildren:
      return "node " + std::to_string(node_) + " cannot have children";
    case Kind::VolumeUsageRequiresDrive:
      return "volume usage can only be applied to a Drive scan";
    case Kind::SizeOverflow:
      return "size overflow at node " + std::to_string(node_);
  }
  // Reached just for a value outside the enum. Leaving out a default case lets the compiler warn
  // when a new kind has no text.
  return {};
}

std::string StorageTreeError::message() const {
  switch (kind_) {
    case Kind::UnknownTarget:
      return "node " + std::to_string(node_) + " does not exist";
    case Kind::NotAContainer:
      return "node " + std::to_string(node_) + " is not a container";
    case Kind::PathMismatch:
      return "replacement root path does not match target";
    case Kind::RootKindMismatch:
      return "replacement root kind does not match target";
    case Kind::Build:
      return build_->message();
  }
  return {};
}

// The factories fill in the fields that message() reads for their kind, and the others stay unset.
ElevatedMergeError ElevatedMergeError::result_repeated(std::string path) {
  ElevatedMergeError error(Kind::ResultRepeated);
  error.path_ = std::move(path);
  return error;
}

ElevatedMergeError ElevatedMergeError::result_not_restricted(std::string path) {
  ElevatedMergeError error(Kind::ResultNotRestricted);
  error.path_ = std::move(path);
  return error;
}

ElevatedMergeError ElevatedMergeError::elevated_root_mismatch(std::string existing_root,
                                                              std::string elevated_root) {
  ElevatedMergeError error(Kind::ElevatedRootMismatch);
  // path_ holds the existing root here, so message() names elevated_path_ first and path_ second.
  error.path_ = std::move(existing_root);
  error.elevated_path_ = std::move(elevated_root);
  return error;
}

ElevatedMergeError ElevatedMergeError::elevated_root_kind_mismatch(NodeKind existing,
                                                                   NodeKind elevated) {
  ElevatedMergeError error(Kind::ElevatedRootKindMismatch);
  error.existing_kind_ = existing;
  error.elevated_kind_ = elevated;
  return error;
}

ElevatedMergeError ElevatedMergeError::top_up_root_not_folder(std::string path) {
  ElevatedMergeError error(Kind::TopUpRootNotFolder);
  error.path_ = std::move(path);
  return error;
}

ElevatedMergeError ElevatedMergeError::unknown_space_not_final() {
  return ElevatedMergeError(Kind::UnknownSpaceNotFinal);
}

ElevatedMergeError ElevatedMergeError::build(StorageTreeBuildError inner) {
  ElevatedMergeError error(Kind::Build);
  error.build_ = inner;
  return error;
}

std::string ElevatedMergeError::message() const {
  switch (kind_) {
    case Kind::ResultRepeated:
      return "elevated result repeated " + path_;
    case Kind::ResultNotRestricted:
      return "elevated result does not match a Restricted path: " + path_;
    case Kind::ElevatedRootMismatch:
      return "elevated root " + elevated_path_ + " does not match " + path_;
    case Kind::ElevatedRootKindMismatch:
      // The two kinds are optional and are set by elevated_root_kind_mismatch alone, so they may
      // be read just in this case.
      return "elevated root kind " + debug_string(*elevated_kind_) + " does not match " +
             debug_string(*existing_kind_);
    case Kind::TopUpRootNotFolder:
      return "elevated top-up root must be a folder: " + path_;
    case Kind::UnknownSpaceNotFinal:
      return "Unknown Space is not the final node in the Scan";
    case Kind::Build:
      return build_->message();
  }
  return {};
}

// ---- Debug forms ----------------------------------------------------------------------------

namespace {

template <typename T>
void print_optional(std::ostream& out, const std::optional<T>& value) {
  if (!value) {
    out << "None";
    return;
  }
  out << "Some(" << *value << ")";
}

// Quotes and backslashes get a backslash in front, so C:\a prints as "C:\\a" and the end of the
// text stays clear. Other bytes go out unchanged.
void print_text(std::ostream& out, std::string_view text) {
  out << '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  out << '"';
}

void print_optional_text(std::ostream& out, const std::optional<std::string>& text) {
  if (!text) {
    out << "None";
    return;
  }
  out << "Some(";
  print_text(out, *text);
  out << ")";
}

void print_node_id(std::ostream& out, NodeId id) {
  out << "NodeId(" << id << ")";
}

// Ids and texts have optional printers of their own because print_optional would write a bare
// number or an unquoted text.
void print_optional_node_id(std::ostream& out, const std::optional<NodeId>& id) {
  if (!id) {
    out << "None";
    return;
  }
  out << "Some(";
  print_node_id(out, *id);
  out << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StorageSize& size) {
  return out << "StorageSize { logical_bytes: " << size.logical_bytes
             << ", size_on_disk_bytes: " << size.size_on_disk_bytes << " }";
}

std::ostream& operator<<(std::ostream& out, const EntryFlags& flags) {
  return out << "EntryFlags(" << static_cast<unsigned>(flags.bits()) << ")";
}

std::ostream& operator<<(std::ostream& out, const FileIdentity& identity) {
  out << "FileIdentity { volume_serial: " << identity.volume_serial << ", file_id: [";
  for (std::size_t i = 0; i < identity.file_id.size(); ++i) {
    // The cast prints the element as a number; a byte-wide type would come out as a character.
    out << (i == 0 ? "" : ", ") << static_cast<unsigned>(identity.file_id[i]);
  }
  return out << "] }";
}

std::ostream& operator<<(std::ostream& out, const HardLinkInfo& info) {
  out << "HardLinkInfo { owner: ";
  print_node_id(out, info.owner);
  return out << ", paths_seen: " << info.paths_seen << " }";
}

std::ostream& operator<<(std::ostream& out, NameSurrogateKind kind) {
  switch (kind) {
    case NameSurrogateKind::SymbolicLink:
      return out << "SymbolicLink";
    case NameSurrogateKind::Junction:
      return out << "Junction";
    case NameSurrogateKind::VolumeMountPoint:
      return out << "VolumeMountPoint";
    case NameSurrogateKind::Other:
      return out << "Other";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const NodeKind& kind) {
  switch (kind.variant()) {
    case NodeKind::Variant::Drive:
      return out << "Drive";
    case NodeKind::Variant::Folder:
      return out << "Folder";
    case NodeKind::Variant::File:
      return out << "File";
    case NodeKind::Variant::Restricted:
      return out << "Restricted";
    case NodeKind::Variant::NameSurrogate:
      // The surrogate kind is read in this case alone, since the other variants have none to show.
      return out << "NameSurrogate(" << *kind.surrogate_kind() << ")";
    case NodeKind::Variant::UnknownSpace:
      return out << "UnknownSpace";
  }
  return out;
}

// Uses the stream form, so error messages and debug output name a kind alike, for example
// NameSurrogate(Junction).
std::string debug_string(const NodeKind& kind) {
  std::ostringstream out;
  out << kind;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Ntfs:
      return out << "Ntfs";
    case FileSystemKind::ReFs:
      return out << "ReFs";
    case FileSystemKind::Fat32:
      return out << "Fat32";
    case FileSystemKind::ExFat:
      return out << "ExFat";
    case FileSystemKind::Other:
      return out << "Other";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, ApproximationReason reason) {
  switch (reason) {
    case ApproximationReason::ReFsBlockCloning:
      return out << "ReFsBlockCloning";
    case ApproximationReason::DeduplicatedContent:
      return out << "DeduplicatedContent";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const VolumeUsage& usage) {
  return out << "VolumeUsage { used_bytes: " << usage.used_bytes
             << ", file_system: " << usage.file_system << " }";
}

std::ostream& operator<<(std::ostream& out, const StorageNode& node) {
  out << "StorageNode { parent: ";
  print_optional_node_id(out, node.parent);
  out << ", path: ";
  print_text(out, node.path);
  out << ", kind: " << node.kind << ", children: [";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i != 0) out << ", ";
    print_node_id(out, node.children[i]);
  }
  out << "], measured_size: ";
  print_optional(out, node.measured_size);
  out << ", accounted_size: " << node.accounted_size << ", flags: " << node.flags
      << ", risk: " << node.risk << ", own_risk: " << node.own_risk << ", identity: ";
  print_optional(out, node.identity);
  out << ", hard_link: ";
  print_optional(out, node.hard_link);
  out << ", link_target: ";
  print_optional_text(out, node.link_target);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const StorageTree& tree) {
  out << "StorageTree { root_id: ";
  print_node_id(out, tree.root_id);
  out << ", nodes: [";
  // Nodes are decoded one at a time, so printing does not hold a second copy of the whole tree.
  for (NodeId id = 0; id < tree.nodes.size(); ++id) {
    out << (id == 0 ? "" : ", ") << tree.nodes.node(id);
  }
  out << "], unknown_space_id: ";
  print_optional_node_id(out, tree.unknown_space_id);
  out << ", restricted_count: " << tree.restricted_count << ", volume_used_bytes: ";
  print_optional(out, tree.volume_used_bytes);
  out << ", file_system: ";
  print_optional(out, tree.file_system);
  out << ", approximation_reasons: [";
  for (std::size_t i = 0; i < tree.approximation_reasons.size(); ++i) {
    out << (i == 0 ? "" : ", ") << tree.approximation_reasons[i];
  }
  out << "], includes_administrator_measurements: "
      << (tree.includes_administrator_measurements ? "true" : "false")
      << ", risk_rules: " << tree.risk_rules << " }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const StorageTreeBuildError& error) {
  switch (error.kind()) {
    case StorageTreeBuildError::Kind::UnknownParent:
      out << "UnknownParent(";
      break;
    case StorageTreeBuildError::Kind::ParentCannotHaveChildren:
      out << "ParentCannotHaveChildren(";
      break;
    case StorageTreeBuildError::Kind::VolumeUsageRequiresDrive:
      // This kind has no node, so it returns here, while the others break to the shared end that
      // prints the id and closes the bracket.
      return out << "VolumeUsageRequiresDrive";
    case StorageTreeBuildError::Kind::SizeOverflow:
      out << "SizeOverflow(";
      break;
  }
  print_node_id(out, error.node());
  return out << ")";
}

std::ostream& operator<<(std::ostream& out, const StorageTreeError& error) {
  switch (error.kind()) {
    case StorageTreeError::Kind::UnknownTarget:
      out << "UnknownTarget(";
      print_node_id(out, error.node());
      return out << ")";
    case StorageTreeError::Kind::NotAContainer:
      out << "NotAContainer(";
      print_node_id(out, error.node());
      return out << ")";
    case StorageTreeError::Kind::PathMismatch:
      return out << "PathMismatch";
    case StorageTreeError::Kind::RootKindMismatch:
      return out << "RootKindMismatch";
    case StorageTreeError::Kind::Build:
      // The inner error is set for this kind, and its own debug form is nested in the brackets.
      return out << "Build(" << *error.build_error() << ")";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const ElevatedMergeError& error) {
  return out << error.message();
}

}  // namespace tallowbee::storage
