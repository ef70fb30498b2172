// Building a snapshot whose modified times are matched to its nodes by normalized path, for
// trees whose node numbers changed.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "tallowbee/storage/scan.h"

namespace tallowbee::storage::detail {

// Every node gets the time of its normalized path, or 0.
ScanSnapshot snapshot_with_times_by_path(
    StorageTree tree, const std::unordered_map<NormalizedWindowsPath, std::uint64_t>& times);

}  // namespace tallowbee::storage::detail
