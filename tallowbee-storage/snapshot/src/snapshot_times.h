// Matching the nodes of trees whose node numbers changed by path: the walk over every node's
// normalized path, and building a snapshot whose modified times are matched by normalized path.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "tallowbee/storage/scan.h"

namespace tallowbee::storage::detail {

// Calls visit(id, normalized path) for every node in NodeId order.
template <typename Visit>
void for_each_normalized_path(const StorageNodes& nodes, Visit visit) {
  std::string path;
  for (NodeId id = 0; id < nodes.size(); ++id) {
    path.clear();
    nodes.append_path(id, path);
    visit(id, normalize_windows_path(path));
  }
}

// Every node gets the time of its normalized path, or 0.
ScanSnapshot snapshot_with_times_by_path(
    StorageTree tree, const std::unordered_map<NormalizedWindowsPath, std::uint64_t>& times);

}  // namespace tallowbee::storage::detail
