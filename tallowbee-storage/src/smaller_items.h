// The Smaller Items projection as the overview, the children page and the public operation
// share it. The callers that drop the group's member list (the overview and the page) ask
// for none, and the group's members are then never sorted: a folder of 100,000 small files
// costs one pass to split plus a sort of the few visible children.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "projection_keys.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::storage::detail {

struct KeyedEntry {
  NodeId id = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  std::size_t key = 0;  // the node's index in the PathKeys
};

struct SmallerItemsRows {
  // The visible entries (indices into the input) in row order; the group goes before
  // visible[group_position] (at the end when that equals visible.size()).
  std::vector<std::size_t> visible;
  std::size_t group_position = 0;
  std::uint64_t group_count = 0;
  StorageSize group_size;
  // Indices into the input in the group's order; filled only when asked for.
  std::vector<std::size_t> members;
};

// Calls on_child(entry index) for each visible entry and on_group() for the group, in row
// order. A false return of either ends the walk early.
template <typename OnChild, typename OnGroup>
bool for_each_row(const SmallerItemsRows& rows, OnChild on_child, OnGroup on_group) {
  for (std::size_t position = 0; position <= rows.visible.size(); ++position) {
    if (position == rows.group_position && rows.group_count > 0 && !on_group()) return false;
    if (position < rows.visible.size() && !on_child(rows.visible[position])) return false;
  }
  return true;
}

std::expected<SmallerItemsRows, ProjectionError> project_keyed_entries(
    const StorageNodes& nodes, std::uint64_t total, std::span<const KeyedEntry> entries,
    std::uint64_t limit, PathKeys& keys, bool keep_members);

}  // namespace tallowbee::storage::detail
