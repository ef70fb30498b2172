// The cleanup basket and the simulated deletion of a demo scan. The stored records stay with
// the command layer; every operation that receives them rebuilds the scan's own list of basket
// nodes from them. The review re-measures nothing, and the deletion only marks subtrees in the
// scan's deleted-node set: nothing on any disk is read, written or removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/demo/projections.h"
#include "tallowbee/demo/world.h"
#include "tallowbee/storage/basket.h"

namespace tallowbee::demo {

using storage::BasketRecord;
using storage::CleanupBasket;

// The resolved entry of a live node: its current size, subtree risk and the hard links and
// cloud-only content of its whole subtree.
DemoResult<storage::CleanupBasketItem> demo_basket_entry(const DemoScan& scan, NodeId id,
                                                         DemoMemos& memos);

DemoResult<CleanupBasket> demo_basket_view(const DemoWorld& world, std::string_view scan_id);
DemoResult<void> clear_demo_basket(DemoWorld& world, std::string_view scan_id);
DemoResult<CleanupBasket> resolve_demo_basket(DemoWorld& world, std::string_view scan_id,
                                              std::vector<BasketRecord> records);

struct DemoBasketAddOutcome {
  // 3 added, 4 already present, 5 already included; 0, 1 or 2 a refusal.
  std::uint8_t status = 3;
  std::optional<std::string> candidate_path;
  std::vector<std::string> absorbed_paths;
  std::optional<std::string> ancestor_path;
  CleanupBasket basket;
};
inline constexpr std::uint8_t kDemoBasketAdded = 3;
inline constexpr std::uint8_t kDemoBasketAlreadyPresent = 4;
inline constexpr std::uint8_t kDemoBasketAlreadyIncluded = 5;

DemoResult<DemoBasketAddOutcome> add_to_demo_basket(DemoWorld& world, std::string_view scan_id,
                                                    storage::BasketAddition addition,
                                                    std::vector<BasketRecord> records);
DemoResult<CleanupBasket> remove_from_demo_basket(DemoWorld& world, std::string_view scan_id,
                                                  std::string_view path,
                                                  std::vector<BasketRecord> records);

struct DemoReviewRow {
  storage::CleanupBasketItem entry;
  storage::SnapshotItem item;
  std::optional<std::string> failure;  // the deletion will fail exactly when present
};
DemoResult<std::vector<DemoReviewRow>> demo_review_rows(const DemoWorld& world, std::string_view scan_id);

struct DemoDeletionResult {
  std::string path;
  std::optional<std::string> failure;
  NodeId node_id = 0;
  storage::StorageSize recovered;
  bool failed = false;
};
struct DemoDeletion {
  std::string scan_id;
  std::vector<DemoDeletionResult> results;
  storage::StorageSize recovered;
};
DemoResult<DemoDeletion> delete_demo_basket(DemoWorld& world, std::string_view scan_id);

}  // namespace tallowbee::demo
