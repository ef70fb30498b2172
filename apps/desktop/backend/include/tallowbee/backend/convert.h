// The storage side's values in the shapes the page receives, and the basket's record lists
// between their stored form (risk as text) and the storage rules' form (risk as a level). Every
// number that reaches the page passes page_number: the page reads JSON numbers as doubles, so a
// host value above 2^53 - 1 (a sparse file's logical size, a saturated total) is clamped there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/persistence/records.h"
#include "tallowbee/scanner/progress.h"
#include "tallowbee/storage/basket.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::backend {

inline constexpr std::uint64_t kLargestPageNumber = (std::uint64_t{1} << 53) - 1;

constexpr std::uint64_t page_number(std::uint64_t value) {
  return value < kLargestPageNumber ? value : kLargestPageNumber;
}

// The text with lone surrogates and invalid sequences as U+FFFD.
std::string shown_text(std::string_view wtf8);

commands::ScanStatus scan_status_of(scanner::ScanState state);
commands::ItemType item_type_of(storage::NodeKind kind);
storage::ChildrenQuery children_query_of(const commands::FolderChildrenRequest& request);

// The node as the page sees it: its own risk, protected exactly when that is Protected, and
// its known location.
commands::StorageItem storage_item_from_scan(const storage::SnapshotItem& item);
commands::SmallerItemsGroup wire_smaller_items(const storage::SmallerItemsGroup& group);

// The item and the view with the page's numbers and shown path text.
commands::CleanupBasketItem wire_basket_item(storage::CleanupBasketItem item);
commands::CleanupBasket cleanup_basket_from_resolution(storage::CleanupBasket basket);

// The scan a basket addition names, and what it adds there.
struct RequestedAddition {
  std::string scan_id;
  storage::BasketAddition addition;
};
RequestedAddition requested_addition(const commands::BasketAddRequest& request);

// The stored records of basket items: node ids, existence and overlap are not stored.
std::vector<persistence::BasketRecord> basket_records_from_items(
    std::span<const commands::CleanupBasketItem> items);

// "safe", "caution" and "managed" read as their levels; every other text as Protected.
std::vector<storage::BasketRecord> basket_records_from_stored(
    std::span<const persistence::BasketRecord> records);

}  // namespace tallowbee::backend
