// The node arena: its blocks, the writes of the building and merging code, and the reads.
#include "tallowbee/storage/tree.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "node_writer.h"
#include "tallowbee/platform/large_block.h"

namespace tallowbee::storage {

// The precision argument bounds the print to the view's length, because a string_view need not end
// in a null byte. The flush comes first because abort does not promise to write out buffered
// streams. Callers carry on as if this never returns, so it must keep ending the process.
void stop_on_broken_invariant(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace detail {

// Also the exit for exhausted ranges, not just for memory: a path too long for its 32-bit length
// or a node id that would reach kNoNode ends up here.
void storage_allocation_failed() {
  stop_on_broken_invariant("storage tree allocation failed");
}

void* resize_block(void* block, std::size_t old_bytes, std::size_t new_bytes) noexcept {
  return platform::resize_large_block(block, old_bytes, new_bytes);
}

void free_block(void* block, std::size_t bytes) noexcept {
  platform::free_large_block(block, bytes);
}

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
      .extra_bits = 0,
      .path_offset = 0,
      .file_id = {},
  };
}

// Appends the text to the shared arena and points the record at it; with 100 bytes stored, an
// 8-byte path gets offset 100 and length 8. Text the record had before is left where it was. Only
// the passed record is written, so it may be a local one that is not in the arena yet.
void NodeWriter::store_path(StorageNodes& nodes, NodeRecord& record, std::string_view text,
                            bool absolute) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) storage_allocation_failed();
  record.path_offset = nodes.text_.size();
  record.path_length = static_cast<std::uint32_t>(text.size());
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(nodes.text_.grow_by(text.size()), text.data(), text.size());
  if (absolute) {
    record.bits |= NodeRecord::kAbsolutePath;
  } else {
    record.bits &= static_cast<std::uint8_t>(~NodeRecord::kAbsolutePath);
  }
}

// With parent path "/a/b", a file "/a/b/f" keeps only "/f", separator included, so joining the
// pieces gives back the exact bytes. A node without a parent, or a path that does not start with
// the parent's, is kept whole. parent_path must be the parent's full current path, or the rebuilt
// path would differ from the one passed in.
void NodeWriter::store_path_below(StorageNodes& nodes, NodeRecord& record, std::uint32_t parent,
                                  std::string_view path, std::string_view parent_path) {
  // Drives and folders keep their whole path, so any path is put together from few pieces.
  bool relative = parent != kNoNode && !holds_entries(record.kind) && path.starts_with(parent_path);
  store_path(nodes, record, relative ? path.substr(parent_path.size()) : path, !relative);
}

std::uint32_t NodeWriter::append(StorageNodes& nodes, NodeRecord record, std::uint32_t parent,
                                 std::string_view path, std::string_view parent_path) {
  std::size_t id = nodes.records_.size();
  // kNoNode marks a missing link, so it can never be handed out as an id.
  if (id >= kNoNode) storage_allocation_failed();
  grow_for_entry(nodes);
  store_path_below(nodes, record, parent, path, parent_path);
  record.parent = parent;
  record.first_child = record.last_child = record.next_sibling = kNoNode;
  record.child_count = 0;
  *nodes.records_.grow_by(1) = record;
  auto index = static_cast<std::uint32_t>(id);
  // Linking comes last because link_child writes to the child's record, which has to be in the
  // arena by then.
  if (parent != kNoNode) link_child(nodes, parent, index);
  return index;
}

// Copies one node without its children. A relative tail is taken over unchanged, so the copy's
// full path matches the source's only if the new parent has the same full path as the old one. The
// hard-link and trail marks are dropped; the link target and identity are set again below.
std::uint32_t NodeWriter::append_copy(StorageNodes& nodes, const StorageNodes& source,
                                      std::uint32_t source_id, std::uint32_t parent) {
  std::size_t id = nodes.records_.size();
  if (id >= kNoNode) storage_allocation_failed();
  grow_for_entry(nodes);
  NodeRecord record = source.records_[source_id];
  std::string_view tail(source.text_.data() + record.path_offset, record.path_length);
  bool absolute = (record.bits & NodeRecord::kAbsolutePath) != 0 || parent == kNoNode;
  if (absolute && (record.bits & NodeRecord::kAbsolutePath) == 0) {
    // A relative node copied as a root needs its whole path.
    std::string full = source.path(source_id);
    store_path(nodes, record, full, true);
  } else {
    store_path(nodes, record, tail, absolute);
  }
  // These bits vouch for data held outside the record or tied to the source list. They are cleared
  // first so that the setters below turn on only what the new list really holds.
  record.bits &= static_cast<std::uint8_t>(~(NodeRecord::kHasHardLink | NodeRecord::kHasLinkTarget |
                                             NodeRecord::kHasTrail | NodeRecord::kHasIdentity));
  record.extra_bits = 0;
  record.file_id = {};
  record.parent = parent;
  record.first_child = record.last_child = record.next_sibling = kNoNode;
  record.child_count = 0;
  *nodes.records_.grow_by(1) = record;
  auto index = static_cast<std::uint32_t>(id);
  // This bit came along with the copied record, so the new id needs its own map entry to go with
  // it.
  if ((record.bits & NodeRecord::kAccountedApart) != 0) {
    nodes.accounted_apart_[index] = source.accounted_apart_.at(source_id);
  }
  if (auto target = source.link_target(source_id)) set_link_target(nodes, index, std::move(target));
  // Through the accessor: the two lists may share different volume serials.
  if (auto identity = source.identity(source_id)) set_identity(nodes, index, identity);
  if (parent != kNoNode) link_child(nodes, parent, index);
  return index;
}

// Adds at the end without walking the list: with children 4 and 7, linking 9 sets 7's next_sibling
// and the parent's last_child to 9. The child must not be in another list, since its next_sibling
// is reset, and its parent field must already be set by the caller.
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

// Walks from the first child to find the predecessor, as siblings are linked one way only, so the
// cost grows with the child's position. A child that is not in the list changes nothing. The
// child's own parent field is left as it is.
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
    // Removing 9 from 4, 7, 9 makes 7 the last child. For an only child, previous is still
    // kNoNode, so both ends of the list become empty together.
    if (up.last_child == child) up.last_child = previous;
    --up.child_count;
    nodes.records_[child].next_sibling = kNoNode;
    return;
  }
}

// Empties this node's list but keeps the former children's records, including their parent fields.
// Call it before changing this node's path, because the children's full paths are still built from
// the old one here.
void NodeWriter::clear_children(StorageNodes& nodes, std::uint32_t id) {
  // A former child's text may follow this node's path, which is about to change.
  for (std::uint32_t child = nodes.records_[id].first_child; child != kNoNode;
       child = nodes.records_[child].next_sibling) {
    if ((nodes.records_[child].bits & NodeRecord::kAbsolutePath) != 0) continue;
    std::string full = nodes.path(child);
    store_path(nodes, nodes.records_[child], full, true);
  }
  NodeRecord& record = nodes.records_[id];
  record.first_child = record.last_child = kNoNode;
  record.child_count = 0;
}

// The parent's path is rebuilt from the arena so the new path can be shortened against it.
// Children with relative text are read through this node, so their full paths change too, unless
// clear_children has made them whole beforehand.
void NodeWriter::set_path(StorageNodes& nodes, std::uint32_t id, std::string_view path) {
  std::uint32_t parent = nodes.records_[id].parent;
  std::string parent_path;
  if (parent != kNoNode) nodes.append_path(parent, parent_path);
  store_path_below(nodes, nodes.records_[id], parent, path, parent_path);
}

// Needs at least one node, and the last one must already be out of its parent's child list, which
// is not touched here.
void NodeWriter::pop_last(StorageNodes& nodes) {
  auto id = static_cast<std::uint32_t>(nodes.records_.size() - 1);
  const NodeRecord& record = nodes.records_[id];
  // Text can be given back only when it is the arena's tail: offset 100 and length 8 with 108
  // bytes stored shrinks the arena to 100. Otherwise other text follows it and the bytes stay.
  if (record.path_offset + record.path_length == nodes.text_.size()) {
    nodes.text_.resize_down(record.path_offset);
  }
  // The next append reuses this id, so side entries left behind would attach to an unrelated node.
  nodes.hard_link_record_of_.erase(id);
  nodes.link_targets_.erase(id);
  nodes.accounted_apart_.erase(id);
  nodes.serials_apart_.erase(id);
  nodes.records_.pop_back();
}

// Keeps the accounted size in the cheapest form. Taking sizes as plain numbers, with 10 measured,
// an accounted 10 needs no mark, 0 sets only kAccountedZero, and 4 goes into the map under
// kAccountedApart. Without a measured size, the record's own size field holds the accounted one.
void NodeWriter::set_accounted_apart(StorageNodes& nodes, std::uint32_t id, StorageSize size) {
  NodeRecord& record = nodes.records_[id];
  // The old map entry has to go while the bit still tells that there is one.
  if ((record.bits & NodeRecord::kAccountedApart) != 0) nodes.accounted_apart_.erase(id);
  record.bits &=
      static_cast<std::uint8_t>(~(NodeRecord::kAccountedZero | NodeRecord::kAccountedApart));
  // Equality is tested before zero, so a measured zero with an accounted zero needs no mark.
  if ((record.bits & NodeRecord::kHasMeasured) == 0 || size == record.size) {
    record.size = size;
  } else if (size == StorageSize{}) {
    record.bits |= NodeRecord::kAccountedZero;
  } else {
    record.bits |= NodeRecord::kAccountedApart;
    nodes.accounted_apart_[id] = size;
  }
}

// Only the node's reference is dropped. The entry in hard_link_records_ stays, because other nodes
// refer to that list by index and removal would shift them.
void NodeWriter::clear_hard_link(StorageNodes& nodes, std::uint32_t id) {
  NodeRecord& record = nodes.records_[id];
  if ((record.bits & NodeRecord::kHasHardLink) == 0) return;
  record.bits &= static_cast<std::uint8_t>(~NodeRecord::kHasHardLink);
  nodes.hard_link_record_of_.erase(id);
}

// The map names the nodes whose bits need clearing, so it is walked before it is emptied. With no
// references left, the record list can be emptied too.
void NodeWriter::clear_all_hard_links(StorageNodes& nodes) {
  for (const auto& [id, index] : nodes.hard_link_record_of_) {
    nodes.records_[id].bits &= static_cast<std::uint8_t>(~NodeRecord::kHasHardLink);
  }
  nodes.hard_link_record_of_.clear();
  nodes.hard_link_records_.clear();
}

// An empty string still counts as a target and keeps the bit; only nullopt removes it. Bit and map
// entry change together, since link_target looks the entry up with at() once the bit is set.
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

}  // namespace detail

namespace {

using detail::kNoNode;
using detail::NodeRecord;
using detail::NodeWriter;

}  // namespace

void StorageNodes::node_outside_tree() {
  stop_on_broken_invariant("node ids belong to their StorageTree");
}

// Adds up pieces from the node upwards until one holds a whole path. The walk ends because a node
// without a parent is stored as absolute.
std::size_t StorageNodes::path_size(NodeId id) const {
  std::size_t total = 0;
  for (const NodeRecord* record = &at(id);; record = &records_[record->parent]) {
    total += record->path_length;
    if ((record->bits & NodeRecord::kAbsolutePath) != 0) return total;
  }
}

// Keeps what out already holds and adds the path after it. The walk meets the pieces last to
// first, so the full size is taken first and the space filled from the back: for "/a/b" and "/f",
// six bytes are added, "/f" goes to offset 4 and "/a/b" to offset 0.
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

// The view points into the arena's text, so use it before that text is changed. The flag tells a
// whole path from a tail that belongs after the parent's path.
StorageNodes::OwnPathText StorageNodes::own_path_text(NodeId id) const {
  const NodeRecord& record = at(id);
  if (record.path_length == 0) return {{}, (record.bits & NodeRecord::kAbsolutePath) != 0};
  return {std::string_view(text_.data() + record.path_offset, record.path_length),
          (record.bits & NodeRecord::kAbsolutePath) != 0};
}

std::string StorageNodes::path(NodeId id) const {
  std::string out;
  append_path(id, out);
  return out;
}

std::optional<HardLinkInfo> StorageNodes::hard_link(NodeId id) const {
  if ((at(id).bits & NodeRecord::kHasHardLink) == 0) return std::nullopt;
  return hard_link_records_[hard_link_record_of_.at(static_cast<std::uint32_t>(id))];
}

std::optional<std::string> StorageNodes::link_target(NodeId id) const {
  if ((at(id).bits & NodeRecord::kHasLinkTarget) == 0) return std::nullopt;
  return link_targets_.at(static_cast<std::uint32_t>(id));
}

// Gathers a standalone value with its own path and child list, which makes it much dearer than the
// single accessors.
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

// An estimate: each hash map entry is counted as its key, its value and two pointers. Link targets
// need the loop because each string has its own capacity.
std::size_t StorageNodes::memory_bytes() const {
  std::size_t bytes = records_.capacity() * sizeof(NodeRecord) + text_.capacity();
  bytes += hard_link_records_.capacity() * sizeof(HardLinkInfo);
  bytes += hard_link_record_of_.size() * (sizeof(std::uint32_t) * 2 + 2 * sizeof(void*));
  bytes += hard_link_record_of_.bucket_count() * sizeof(void*);
  bytes +=
      accounted_apart_.size() * (sizeof(std::uint32_t) + sizeof(StorageSize) + 2 * sizeof(void*));
  bytes +=
      serials_apart_.size() * (sizeof(std::uint32_t) + sizeof(std::uint64_t) + 2 * sizeof(void*));
  for (const auto& [id, target] : link_targets_) {
    bytes += sizeof(std::uint32_t) + sizeof(std::string) + 2 * sizeof(void*) + target.capacity();
  }
  return bytes;
}

// Compares what the nodes say, not how they are stored, so leftover text or a path kept whole in
// one list and relative in the other makes no difference. Ids must match one for one.
bool operator==(const StorageNodes& a, const StorageNodes& b) {
  if (a.size() != b.size()) return false;
  for (NodeId id = 0; id < a.size(); ++id) {
    if (a.node(id) != b.node(id)) return false;
  }
  return true;
}

// The nodes come last because comparing them builds every pair in full; a difference in the plain
// fields ends the check early.
bool operator==(const StorageTree& a, const StorageTree& b) {
  return a.root_id == b.root_id && a.unknown_space_id == b.unknown_space_id &&
         a.restricted_count == b.restricted_count && a.volume_used_bytes == b.volume_used_bytes &&
         a.file_system == b.file_system && a.approximation_reasons == b.approximation_reasons &&
         a.includes_administrator_measurements == b.includes_administrator_measurements &&
         a.risk_rules == b.risk_rules && a.nodes == b.nodes;
}

// Gives nullopt when there is no accounting state as well as when no owner is recorded. Slots
// store the id plus one so that zero can mean empty; node 0 is held as 1, hence the subtraction.
std::optional<NodeId> StorageTreeBuilder::hard_link_owner(const FileIdentity& identity) const {
  if (!accounting_) return std::nullopt;
  std::uint32_t key = detail::IdentityOwnerTable::key_of(identity);
  const auto* slot = accounting_->hard_link_owners.find(identity, key, nodes_);
  if (slot == nullptr) return std::nullopt;
  return slot->node_plus_one - 1;
}

// The root has no parent, so its path is stored whole and its id is 0, the first in the empty
// list.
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

}  // namespace tallowbee::storage
