/*
 * Translates between the scanner's and storage's own types, the command types sent to the page and
 * the persistence layer's basket records. Text bound for the page goes through shown_text and
 * numbers go through page_number, so a new field should take the same route.
 * storage_item_from_scan is the main mapping and builds on item_type_of, while the basket helpers
 * run from one item up to a whole basket. The functions keep no state between calls, so they need
 * no order.
 */
#include "tallowbee/backend/convert.h"

#include <algorithm>
#include <variant>

#include "tallowbee/storage/known_locations.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::backend {

// An engaged result from repaired_utf8 means the text was not valid Unicode; otherwise the bytes
// are copied unchanged. The repaired spelling is for display and may not name the same file, so
// disk access must keep using the original text.
std::string shown_text(std::string_view wtf8) {
  if (auto repaired = storage::repaired_utf8(wtf8)) return std::move(*repaired);
  return std::string(wtf8);
}

commands::ScanStatus scan_status_of(scanner::ScanState state) {
  switch (state) {
    case scanner::ScanState::Queued: return commands::ScanStatus::Queued;
    case scanner::ScanState::Running: return commands::ScanStatus::Scanning;
    case scanner::ScanState::Completed: return commands::ScanStatus::Completed;
    case scanner::ScanState::Cancelled: return commands::ScanStatus::Cancelled;
    case scanner::ScanState::Failed: return commands::ScanStatus::Failed;
    case scanner::ScanState::Stale: return commands::ScanStatus::Stale;
  }
  // Every listed state returns above. Only a value outside the enumerators lands here, and it is
  // reported as a failed scan.
  return commands::ScanStatus::Failed;
}

// Resolves the kind in two steps: ordinary kinds return from the first switch, and a name
// surrogate falls through to the second, which looks at what sort of link it is.
commands::ItemType item_type_of(storage::NodeKind kind) {
  using Variant = storage::NodeKind::Variant;
  switch (kind.variant()) {
    case Variant::Drive: return commands::ItemType::Drive;
    case Variant::Folder: return commands::ItemType::Folder;
    case Variant::File: return commands::ItemType::File;
    case Variant::Restricted: return commands::ItemType::Restricted;
    case Variant::UnknownSpace: return commands::ItemType::UnknownSpace;
    case Variant::NameSurrogate: break;
  }
  // The dereference relies on a NameSurrogate kind carrying its surrogate kind; the other variants
  // have returned by now.
  switch (*kind.surrogate_kind()) {
    case storage::NameSurrogateKind::SymbolicLink: return commands::ItemType::SymbolicLink;
    case storage::NameSurrogateKind::Junction: return commands::ItemType::Junction;
    case storage::NameSurrogateKind::VolumeMountPoint: return commands::ItemType::VolumeMountPoint;
    case storage::NameSurrogateKind::Other: break;
  }
  // A surrogate with no item type of its own is still shown as a link rather than as a plain file
  // or folder.
  return commands::ItemType::OtherLink;
}

storage::ChildrenQuery children_query_of(const commands::FolderChildrenRequest& request) {
  storage::ChildrenQuery query;
  query.sort = request.sort;
  query.direction = request.direction;
  query.filter = request.filter;
  query.minimum_size_on_disk_bytes = request.minimum_size_on_disk_bytes;
  query.modified_before_epoch_seconds = request.modified_before_epoch_seconds;
  query.search = request.search;
  query.page = request.page;
  query.page_size = request.page_size;
  query.expand_smaller_items = request.expand_smaller_items;
  return query;
}

// Name and path become display text here, so the result is for the page. A caller that needs the
// path on disk has to keep the one in the SnapshotItem, as disk_item does.
commands::StorageItem storage_item_from_scan(const storage::SnapshotItem& item) {
  commands::StorageItem out;
  out.id = item.id;
  out.parent_id = item.parent;
  out.name = shown_text(item.name);
  out.path = shown_text(item.path);
  out.item_type = item_type_of(item.kind);
  out.logical_bytes = page_number(item.size.logical_bytes);
  out.size_on_disk_bytes = page_number(item.size.size_on_disk_bytes);
  out.risk = item.own_risk;
  out.child_count = page_number(item.child_count);
  out.modified_at_epoch_seconds = page_number(item.modified_at);
  out.cloud_only = item.cloud_only;
  out.compressed = item.compressed;
  out.sparse = item.sparse;
  out.hard_linked = item.hard_linked;
  out.stale = item.stale;
  out.restricted = item.restricted;
  // Follows the item's own risk only. Protected things below a folder show up in the contains
  // flags instead, so a folder can have is_protected false and contain something protected.
  out.is_protected = item.own_risk == storage::RiskLevel::Protected;
  // Filled by position: the order here has to match the order in which the target type declares
  // its flags.
  out.contains = {item.contains.cloud_only, item.contains.stale, item.contains.restricted,
                  item.contains.managed, item.contains.is_protected};
  // Looks up the original path, not the display text, because a repaired spelling could miss the
  // match or hit another one.
  if (auto kind = storage::known_location_kind_of_path(item.path)) {
    out.known_location = *kind;
  }
  return out;
}

commands::SmallerItemsGroup wire_smaller_items(const storage::SmallerItemsGroup& group) {
  return {group.parent_id, page_number(group.item_count), page_number(group.logical_bytes),
          page_number(group.size_on_disk_bytes)};
}

commands::CleanupBasketItem wire_basket_item(storage::CleanupBasketItem item) {
  item.path = shown_text(item.path);
  item.logical_bytes = page_number(item.logical_bytes);
  item.size_on_disk_bytes = page_number(item.size_on_disk_bytes);
  item.modified_at_epoch_seconds = page_number(item.modified_at_epoch_seconds);
  return item;
}

commands::CleanupBasket cleanup_basket_from_resolution(storage::CleanupBasket basket) {
  // Each item is moved out, converted and assigned back to its own slot, so the basket keeps its
  // order and size.
  for (auto& item : basket.items) item = wire_basket_item(std::move(item));
  basket.total_logical_bytes = page_number(basket.total_logical_bytes);
  basket.total_size_on_disk_bytes = page_number(basket.total_size_on_disk_bytes);
  return basket;
}

std::vector<persistence::BasketRecord> basket_records_from_items(
    std::span<const commands::CleanupBasketItem> items) {
  std::vector<persistence::BasketRecord> records;
  records.reserve(items.size());
  // Each item is read as a storage::BasketRecord, so what it carries beyond that record does not
  // reach the stored form.
  for (const storage::BasketRecord& record : items) {
    records.push_back(storage::stored_basket_record(record));
  }
  return records;
}

// Splits the request into the scan it names and the addition to make there. A Smaller Items group
// is identified by the id of its parent folder, so its NodeId means something different from an
// item's.
RequestedAddition requested_addition(const commands::BasketAddRequest& request) {
  if (const auto* item = std::get_if<commands::BasketAddRequest::Item>(&request.value)) {
    return {item->scan_id, {storage::BasketAddition::Kind::Item, item->node_id}};
  }
  const auto& group = std::get<commands::BasketAddRequest::SmallerItems>(request.value);
  return {group.scan_id, {storage::BasketAddition::Kind::SmallerItems, group.parent_id}};
}

// The way back from basket_records_from_items; the order of the records is kept.
std::vector<storage::BasketRecord> basket_records_from_stored(
    std::span<const persistence::BasketRecord> records) {
  std::vector<storage::BasketRecord> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(storage::basket_record_from_stored(record));
  return out;
}

}  // namespace tallowbee::backend
