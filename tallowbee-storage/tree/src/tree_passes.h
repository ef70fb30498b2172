// The passes that recompute a node list, shared by finishing a builder, reaccounting a tree and
// the merges.
#pragma once

#include <expected>
#include <string_view>

#include "node_writer.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage::detail {

// The tree's root as an index; stops the program when the tree lacks it.
inline std::uint32_t checked_root(const StorageTree& tree) {
  if (!tree.nodes.contains(tree.root_id)) {
    stop_on_broken_invariant("a StorageTree always has its root");
  }
  return to_index(tree.root_id);
}

// Whether path a sorts before path b when choosing a hard-link group's owner: by normalized
// text, then by the stored texts component by component, then by the stored texts whole, so
// distinct stored paths always order one way.
bool path_sorts_before(const NormalizedWindowsPath& normalized_a, std::string_view a,
                       const NormalizedWindowsPath& normalized_b, std::string_view b);

// Chooses every hard-link group's owner and zeroes the other members' accounted sizes.
void hard_link_pass(StorageNodes& nodes);

// Sets both risks of every node from its path. `unknown_space_is_safe` is the reaccounting
// form, in which Unknown Space is Safe without a rule test.
void risk_pass(StorageNodes& nodes, const RiskRules& rules, bool unknown_space_is_safe);

// Every drive and folder takes the sum of its children's sizes and their highest risk.
std::expected<void, StorageTreeBuildError> sum_pass(StorageNodes& nodes);

// Appends "Unknown Space" below the root with `unmeasured_bytes` on disk.
std::uint32_t append_unknown_space(StorageNodes& nodes, std::uint32_t root,
                                   std::uint64_t unmeasured_bytes);

}  // namespace tallowbee::storage::detail
