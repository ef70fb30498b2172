// The Smaller Items projection: which children of a folder stay visible and which fold into
// one group row.
#include <algorithm>
#include <limits>

#include "smaller_items.h"
#include "snapshot_invariant.h"

namespace tallowbee::storage {
namespace detail {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares with the room left below the maximum, which cannot wrap, before adding; on false the
// sum keeps its old value.
bool checked_add(std::uint64_t& sum, std::uint64_t value) {
  if (value > kMax - sum) return false;
  sum += value;
  return true;
}

// At least 0.5 % of the total: size × 200 ≥ total, without forming the product.
bool large_enough(std::uint64_t size, std::uint64_t total) {
  // Above this bound the product would overflow, and no total is large enough to make such a size
  // less than 0.5 %. For a total of 1000, size 5 gives 1000 and passes, size 4 gives 800 and does
  // not.
  if (size > kMax / 200) return true;
  return size * 200 >= total;
}

}  // namespace

// Splits the entries into candidates and group, folds more candidates if there are too many rows,
// and sorts last. The result holds indices into `entries`, so a caller needs that list unchanged
// to read it.
std::expected<SmallerItemsRows, ProjectionError> project_keyed_entries(
    const StorageNodes& nodes, std::uint64_t total, std::span<const KeyedEntry> entries,
    std::uint64_t limit, PathKeys& keys, bool keep_members) {
  for (const KeyedEntry& entry : entries) {
    if (!nodes.contains(entry.id)) stop_on_broken_invariant("node ids belong to their tree");
  }
  // The order of entries: size on disk descending, normalized path, NodeId. It is total.
  auto before = [&](std::size_t a, std::size_t b) {
    const KeyedEntry& x = entries[a];
    const KeyedEntry& y = entries[b];
    if (x.size_on_disk_bytes != y.size_on_disk_bytes) {
      return x.size_on_disk_bytes > y.size_on_disk_bytes;
    }
    const int order = keys.compare_paths(x.key, y.key);
    if (order != 0) return order < 0;
    // Neither std::nth_element nor std::sort is stable; this last key keeps the result independent
    // of input order when sizes and paths tie.
    return x.id < y.id;
  };
  auto is_unknown_space = [&](std::size_t i) {
    return nodes.kind(entries[i].id).variant() == NodeKind::Variant::UnknownSpace;
  };

  SmallerItemsRows rows;
  std::vector<std::size_t> unknown_space;
  std::vector<std::size_t> candidates;  // visible, not Unknown Space
  StorageSize sums;
  bool overflow = false;
  auto add_to_group = [&](std::size_t i) {
    ++rows.group_count;
    // The addition stands left of ||, so it runs even after an earlier overflow, and the flag once
    // set stays set.
    overflow = !checked_add(sums.logical_bytes, entries[i].logical_bytes) || overflow;
    overflow = !checked_add(sums.size_on_disk_bytes, entries[i].size_on_disk_bytes) || overflow;
    if (keep_members) rows.members.push_back(i);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Unknown Space never enters the group, however small it is.
    if (is_unknown_space(i)) {
      unknown_space.push_back(i);
    } else if (total == 0 || large_enough(entries[i].size_on_disk_bytes, total)) {
      candidates.push_back(i);
    } else {
      add_to_group(i);
    }
  }

  // Folding moves the smallest visible entries into the group until the rows fit; its end
  // state keeps the first `kept` candidates in the order of entries.
  const std::uint64_t cap = std::max<std::uint64_t>(limit, 2);
  const std::uint64_t visible = unknown_space.size() + candidates.size();
  if (visible + (rows.group_count > 0 ? 1 : 0) > cap) {
    // The group takes one row and each Unknown Space another; the test keeps the unsigned
    // subtraction from wrapping. With limit 5, one Unknown Space, 7 candidates and an empty group,
    // room is 3: 3 candidates stay, 4 fold, and 3 + 1 + 1 rows make 5.
    const std::uint64_t room = cap - 1 > unknown_space.size() ? cap - 1 - unknown_space.size() : 0;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(room, candidates.size()));
    // False only when there are no candidates; rows of Unknown Space alone may then exceed the
    // cap.
    if (kept < candidates.size()) {
      // A partition is enough: the kept entries are sorted below, and the order of the rest does
      // not change their sums.
      std::nth_element(candidates.begin(), candidates.begin() + kept, candidates.end(), before);
      for (std::size_t k = kept; k < candidates.size(); ++k) add_to_group(candidates[k]);
      candidates.resize(kept);
    }
  }
  if (overflow) return std::unexpected(ProjectionError::size_overflow());
  rows.group_size = sums;

  rows.visible = std::move(candidates);
  rows.visible.insert(rows.visible.end(), unknown_space.begin(), unknown_space.end());
  std::sort(rows.visible.begin(), rows.visible.end(), before);
  if (keep_members) std::sort(rows.members.begin(), rows.members.end(), before);

  // The group sorts by its summed size on disk, after every child of equal size.
  rows.group_position = rows.visible.size();
  if (rows.group_count > 0) {
    // With visible sizes 50, 30, 10 and a group sum of 30, the first smaller row is index 2, so
    // the group goes between 30 and 10.
    auto first_smaller = std::find_if(rows.visible.begin(), rows.visible.end(), [&](std::size_t i) {
      return entries[i].size_on_disk_bytes < sums.size_on_disk_bytes;
    });
    rows.group_position = static_cast<std::size_t>(first_smaller - rows.visible.begin());
  }
  return rows;
}

}  // namespace detail

std::vector<ChildEntry> child_entries(const StorageTree& tree, std::span<const NodeId> ids) {
  std::vector<ChildEntry> entries;
  entries.reserve(ids.size());
  for (NodeId id : ids) {
    if (!tree.nodes.contains(id)) stop_on_broken_invariant("children belong to their tree");
    const StorageSize size = tree.nodes.accounted_size(id);
    entries.push_back(ChildEntry{id, size.logical_bytes, size.size_on_disk_bytes});
  }
  return entries;
}

std::expected<std::vector<ProjectedRow>, ProjectionError> project_smaller_items(
    const StorageTree& tree, NodeId parent, std::uint64_t total, std::vector<ChildEntry> entries,
    std::uint64_t limit) {
  detail::PathKeys keys(tree.nodes, parent);
  keys.reserve(entries.size());
  std::vector<detail::KeyedEntry> keyed;
  keyed.reserve(entries.size());
  for (const ChildEntry& entry : entries) {
    // Pushed in the order of `entries`, so an index that comes back from the projection names the
    // same child in both lists.
    keyed.push_back({entry.id, entry.logical_bytes, entry.size_on_disk_bytes, keys.add(entry.id)});
  }
  auto projected = detail::project_keyed_entries(tree.nodes, total, keyed, limit, keys, true);
  if (!projected) return std::unexpected(projected.error());

  std::vector<ProjectedRow> rows;
  rows.reserve(projected->visible.size() + 1);
  detail::for_each_row(
      *projected,
      [&](std::size_t i) {
        rows.emplace_back(ProjectedChild{entries[i].id});
        return true;
      },
      [&] {
        ProjectedSmallerItems group;
        group.parent = parent;
        group.size = projected->group_size;
        group.members.reserve(projected->members.size());
        for (std::size_t i : projected->members) group.members.push_back(entries[i].id);
        rows.emplace_back(std::move(group));
        return true;
      });
  return rows;
}

}  // namespace tallowbee::storage
