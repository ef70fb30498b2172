// The Smaller Items projection: which children of a folder stay visible and which fold into
// one group row.
#include <algorithm>
#include <limits>

#include "smaller_items.h"
#include "tallowbee/base/numbers.h"
#include "tallowbee/storage/detail/invariant.h"

namespace tallowbee::storage {
namespace detail {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against the room left instead of adding first, as an unsigned sum would wrap unnoticed. On
// overflow the sum stays as it was.
bool checked_add(std::uint64_t& sum, std::uint64_t value) {
  if (value > kMax - sum) return false;
  sum += value;
  return true;
}

}  // namespace

// Larger sizes come first, then the lower normalized path, then the lower id. The id settles equal
// paths, so the order does not depend on the order in which children were added. Paths are
// compared only for equal sizes because working them out is the costly part.
bool SmallerItemsSplit::before(const KeyedEntry& a, const KeyedEntry& b) const {
  if (a.size_on_disk_bytes != b.size_on_disk_bytes) {
    return a.size_on_disk_bytes > b.size_on_disk_bytes;
  }
  const int order = keys_.compare_paths(a.key, b.key);
  if (order != 0) return order < 0;
  return a.id < b.id;
}

// Saturating sums stop at the largest value and cannot fail. Otherwise an overflow is remembered
// in overflow_ and reported by finish, so adding needs no error result.
void SmallerItemsSplit::add_to_group(const KeyedEntry& entry) {
  ++rows_.group_count;
  if (options_.saturating) {
    rows_.group_size.logical_bytes = base::saturating_add(rows_.group_size.logical_bytes, entry.logical_bytes);
    rows_.group_size.size_on_disk_bytes =
        base::saturating_add(rows_.group_size.size_on_disk_bytes, entry.size_on_disk_bytes);
    if (keep_members_) rows_.members.push_back(entry);
    return;
  }
  // checked_add stands to the left of the || so that it still runs once overflow_ is set; the
  // other way round the short circuit would skip the addition.
  overflow_ = !checked_add(rows_.group_size.logical_bytes, entry.logical_bytes) || overflow_;
  overflow_ = !checked_add(rows_.group_size.size_on_disk_bytes, entry.size_on_disk_bytes) || overflow_;
  if (keep_members_) rows_.members.push_back(entry);
}

void SmallerItemsSplit::add(NodeId id, StorageSize size, std::uint64_t modified_at) {
  if (!nodes_.contains(id)) stop_on_broken_invariant("node ids belong to their tree");
  const NodeKind::Variant variant = nodes_.kind(id).variant();
  // These two kinds are pinned: they keep their own row whatever their size and are not folded to
  // meet a limit.
  if (variant == NodeKind::Variant::UnknownSpace || variant == NodeKind::Variant::Restricted) {
    pinned_.push_back(kept(id, size, modified_at));
  } else if (visible_beside_smaller_items(size.size_on_disk_bytes, total_)) {
    candidates_.push_back(kept(id, size, modified_at));
  } else if (keep_members_) {
    add_to_group(kept(id, size, modified_at));
  } else {
    // The key 0 is a mere filler. Without kept members this entry only adds to the count and the
    // sums, so it is never compared and no path key has to be registered for it.
    add_to_group(KeyedEntry{id, size.logical_bytes, size.size_on_disk_bytes, 0, modified_at});
  }
}

// Call it once, after the last add: it moves the collected rows and candidates out of this object.
std::expected<SmallerItemsRows, ProjectionError> SmallerItemsSplit::finish(std::uint64_t limit) {
  auto order = [this](const KeyedEntry& a, const KeyedEntry& b) { return before(a, b); };
  // Folding moves the smallest visible entries into the group until the rows fit; its end
  // state keeps the first `kept` candidates in the order of entries.
  const std::uint64_t cap = std::max<std::uint64_t>(limit, options_.minimum_limit);
  const std::uint64_t visible = pinned_.size() + candidates_.size();
  // The group takes a row too, once it has a member.
  if (visible + (rows_.group_count > 0 ? 1 : 0) > cap) {
    // One row is set aside for the group and one for each pinned entry. With a cap of 10, 2 pinned
    // and 12 candidates, 7 candidates stay and 5 fold, which makes 2 + 7 + 1 = 10 rows. If the
    // pinned entries alone use up the room, all candidates fold and the pinned ones still stay.
    const std::uint64_t room =
        cap - 1 > pinned_.size() ? cap - 1 - pinned_.size() : 0;
    const auto kept_count =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, candidates_.size()));
    if (kept_count < candidates_.size()) {
      // A partial selection is enough here: it puts the entries that stay in front without sorting
      // the ones that fold. The survivors are sorted below.
      std::nth_element(candidates_.begin(), candidates_.begin() + kept_count, candidates_.end(),
                       order);
      for (std::size_t k = kept_count; k < candidates_.size(); ++k) add_to_group(candidates_[k]);
      candidates_.resize(kept_count);
    }
  }
  // Checked only after folding, since the entries folded above can overflow the sums as well.
  if (overflow_) return std::unexpected(ProjectionError::size_overflow());

  SmallerItemsRows rows = std::move(rows_);
  rows.visible = std::move(candidates_);
  rows.visible.insert(rows.visible.end(), pinned_.begin(), pinned_.end());
  std::sort(rows.visible.begin(), rows.visible.end(), order);
  if (keep_members_) std::sort(rows.members.begin(), rows.members.end(), order);

  // The group sorts by its summed size on disk, after every child of equal size.
  rows.group_position = rows.visible.size();
  if (rows.group_count > 0) {
    const std::uint64_t group_size = rows.group_size.size_on_disk_bytes;
    // Relies on the descending sort above. For sizes 50, 30, 30, 10 and a group of 30 the position
    // is 3, just before the 10; if no entry is smaller, the group comes last.
    auto first_smaller = std::find_if(rows.visible.begin(), rows.visible.end(), [&](const KeyedEntry& e) {
      return e.size_on_disk_bytes < group_size;
    });
    rows.group_position = static_cast<std::size_t>(first_smaller - rows.visible.begin());
  }
  return rows;
}

}  // namespace detail

// Keeps the order of the ids, and an id given twice yields two entries.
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

// Runs the split over entries whose sizes the caller supplies, with `total` as the size they are
// measured against, and turns the result into rows. The sizes are not read from the tree again.
std::expected<std::vector<ProjectedRow>, ProjectionError> project_smaller_items(
    const StorageTree& tree, NodeId parent, std::uint64_t total, std::vector<ChildEntry> entries,
    std::uint64_t limit) {
  detail::PathKeys keys(tree.nodes, parent);
  detail::SmallerItemsSplit split(tree.nodes, total, true, keys);
  for (const ChildEntry& entry : entries) {
    split.add(entry.id, StorageSize{entry.logical_bytes, entry.size_on_disk_bytes});
  }
  auto projected = split.finish(limit);
  if (!projected) return std::unexpected(projected.error());

  std::vector<ProjectedRow> rows;
  // One more than the visible children, for the group row.
  rows.reserve(projected->visible.size() + 1);
  detail::for_each_row(
      *projected,
      [&](const detail::KeyedEntry& entry) {
        rows.emplace_back(ProjectedChild{entry.id});
        return true;
      },
      [&] {
        ProjectedSmallerItems group;
        group.parent = parent;
        group.size = projected->group_size;
        group.members.reserve(projected->members.size());
        // The members were sorted by finish, so their ids are listed largest first.
        for (const detail::KeyedEntry& member : projected->members) group.members.push_back(member.id);
        rows.emplace_back(std::move(group));
        return true;
      });
  return rows;
}

}  // namespace tallowbee::storage
