// The Smaller Items projection as the overview, the children page and the public operation
// share it. Entries are fed one at a time: a small child only adds to the group's sums, and
// only the visible candidates (at most 200 while the folder has a size) are kept and sorted.
// The group's members are kept and sorted only for callers that want them, so a folder of
// 100,000 small files costs one pass and no copy of its children.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "projection_keys.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::storage::detail {

struct KeyedEntry {
  NodeId id = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::size_t key = 0;  // the node's index in the PathKeys, set when the entry is kept
  std::uint64_t modified_at = 0;  // kept for a children page's order
};

struct SmallerItemsRows {
  std::vector<KeyedEntry> visible;  // in row order
  // The group goes before visible[group_position]; at the end when that is visible.size().
  std::size_t group_position = 0;
  std::uint64_t group_count = 0;
  StorageSize group_size;
  std::vector<KeyedEntry> members;  // in the group's order; only when asked for
};

// How a split folds and sums beyond the projection's own rules.
struct SplitOptions {
  std::uint64_t minimum_limit = 2;  // a smaller row limit counts as this
  bool saturating = false;          // the group's sums saturate instead of failing
};

class SmallerItemsSplit {
 public:
  // `keys` is the PathKeys of the folder whose children are fed; it must outlive the split.
  SmallerItemsSplit(const StorageNodes& nodes, std::uint64_t total, bool keep_members,
                    PathKeys& keys, SplitOptions options = {})
      : nodes_(nodes), total_(total), keep_members_(keep_members), keys_(keys),
        options_(options) {}

  void add(NodeId id, StorageSize size, std::uint64_t modified_at = 0);
  std::expected<SmallerItemsRows, ProjectionError> finish(std::uint64_t limit);

 private:
  void add_to_group(const KeyedEntry& entry);
  KeyedEntry kept(NodeId id, StorageSize size, std::uint64_t modified_at) {
    return KeyedEntry{id, size.logical_bytes, size.size_on_disk_bytes, keys_.add(id), modified_at};
  }
  // The order of entries: size on disk descending, normalized path, NodeId. It is total.
  bool before(const KeyedEntry& a, const KeyedEntry& b) const;

  const StorageNodes& nodes_;
  std::uint64_t total_;
  bool keep_members_;
  PathKeys& keys_;
  SplitOptions options_;
  // Unknown Space and restricted entries: their size says nothing of their weight, and a
  // restricted row must stay reachable for its elevated rescan.
  std::vector<KeyedEntry> pinned_;
  std::vector<KeyedEntry> candidates_;  // visible so far, not pinned
  SmallerItemsRows rows_;
  bool overflow_ = false;
};

// Calls on_child(entry) for each visible entry and on_group() for the group, in row order.
// A false return of either ends the walk early.
template <typename OnChild, typename OnGroup>
bool for_each_row(const SmallerItemsRows& rows, OnChild on_child, OnGroup on_group) {
  for (std::size_t position = 0; position <= rows.visible.size(); ++position) {
    if (position == rows.group_position && rows.group_count > 0 && !on_group()) return false;
    if (position < rows.visible.size() && !on_child(rows.visible[position])) return false;
  }
  return true;
}

inline SmallerItemsGroup group_of(NodeId parent, const SmallerItemsRows& rows) {
  return SmallerItemsGroup{parent, rows.group_count, rows.group_size.logical_bytes,
                           rows.group_size.size_on_disk_bytes};
}

}  // namespace tallowbee::storage::detail
