// The scan overview: the hierarchy down to a depth and the elevated-rescan offer.
#include <deque>

#include "smaller_items.h"
#include "tallowbee/storage/detail/invariant.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::storage {
namespace {

constexpr std::uint64_t kOfferUnknownBytes = 10737418240;  // 10 GiB

// Restricted folders exist and much of the used space is unaccounted for: more than 10 GiB,
// or more than 5 % of the volume's used bytes.
std::optional<ElevatedRescanOffer> elevated_rescan_offer(const StorageTree& tree) {
  // Without a restricted folder, a measured Unknown Space or the volume's used bytes there is
  // nothing to base an offer on.
  if (tree.restricted_count == 0 || !tree.unknown_space_id || !tree.volume_used_bytes) {
    return std::nullopt;
  }
  if (!tree.nodes.contains(*tree.unknown_space_id)) {
    stop_on_broken_invariant("Unknown Space belongs to this tree");
  }
  const std::uint64_t unknown = tree.nodes.accounted_size(*tree.unknown_space_id).size_on_disk_bytes;
  // The 5 % test is cross-multiplied to stay exact, in 128 bits because a 64-bit size times 100
  // could wrap. With 40 GiB used and 3 GiB unknown it compares 300 with 200, so the offer is made
  // although 3 GiB is below the fixed limit.
  const unsigned __int128 scaled_unknown = static_cast<unsigned __int128>(unknown) * 100;
  const unsigned __int128 scaled_used = static_cast<unsigned __int128>(*tree.volume_used_bytes) * 5;
  // Either limit is enough for an offer; both comparisons are strict, so exactly 10 GiB or exactly
  // 5 % does not count as exceeding.
  if (unknown <= kOfferUnknownBytes && scaled_unknown <= scaled_used) return std::nullopt;
  return ElevatedRescanOffer{tree.restricted_count, unknown};
}

}  // namespace

std::expected<ScanOverview, ScanQueryError> scan_overview(const ScanSnapshot& snapshot,
                                                          std::uint64_t depth) {
  const StorageTree& tree = snapshot.tree;
  const StorageNodes& nodes = tree.nodes;
  ScanOverview overview;
  overview.root_id = tree.root_id;
  overview.whole_scan_stale = snapshot.whole_scan_stale;
  overview.includes_administrator_measurements = tree.includes_administrator_measurements;

  struct Pending {
    NodeId id;
    std::uint64_t distance;
  };
  // First in, first out makes the walk breadth first, so the levels are listed by distance from
  // the root, the root first.
  std::deque<Pending> queue{{tree.root_id, 0}};
  while (!queue.empty()) {
    const Pending next = queue.front();
    queue.pop_front();
    auto item = storage_item_of_node(snapshot, next.id);
    if (!item) return std::unexpected(item.error());
    HierarchyLevel level{std::move(*item), {}};

    // A node at the depth limit still gets its level, but with no children listed; depth 0 yields
    // the root alone.
    if (next.distance < depth && nodes.kind(next.id).holds_entries()) {
      // The split works with these keys while it orders siblings, so they are declared before it
      // and outlive it. Both end with this block, before the next folder starts.
      detail::PathKeys keys(nodes, next.id);
      detail::SmallerItemsSplit split(nodes, nodes.accounted_size(next.id).size_on_disk_bytes,
                                      false, keys);
      for (NodeId child : nodes.children(next.id)) split.add(child, nodes.accounted_size(child));
      auto projected = split.finish(kOverviewRowLimit);
      if (!projected) return std::unexpected(ScanQueryError::projection(projected.error()));

      detail::for_each_row(
          *projected,
          [&](const detail::KeyedEntry& entry) {
            level.children.emplace_back(OverviewItemSegment{entry.id});
            // Only children with a row of their own are queued; those folded into the group get no
            // level.
            queue.push_back({entry.id, next.distance + 1});
            return true;
          },
          [&] {
            level.children.emplace_back(detail::group_of(next.id, *projected));
            return true;
          });
    }
    overview.levels.push_back(std::move(level));
  }
  overview.elevated_rescan_offer = elevated_rescan_offer(tree);
  return overview;
}

}  // namespace tallowbee::storage
