/*
 * Keeps the cleanup basket of a demo scan, builds the views of it and plays out its deletion. The
 * state is two fields of DemoScan, the list of claimed nodes and the set of deleted ones; the tree
 * itself is not edited. Additions and removals go through records: resolve_demo_basket empties the
 * claim list and rebuilds it from the records passed in, and both operations resolve once, edit
 * the resulting records and resolve again. The plain view, the review rows and the deletion then
 * work from the claims that the last resolve left.
 */
#include "tallowbee/demo/basket.h"

#include <algorithm>
#include <limits>

#include "tallowbee/demo/scans.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/windows_path.h"
#include "tallowbee/base/numbers.h"

namespace tallowbee::demo {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Both limits are tested before either field changes, so a refused part leaves the sum as it was.
// Comparing with the room left avoids wrapping: with 10 bytes of room below kMax, a part of 11 is
// refused and a part of 10 still fits.
bool checked_add(storage::StorageSize& sum, const storage::StorageSize& part) {
  if (part.logical_bytes > kMax - sum.logical_bytes ||
      part.size_on_disk_bytes > kMax - sum.size_on_disk_bytes) {
    return false;
  }
  sum.logical_bytes += part.logical_bytes;
  sum.size_on_disk_bytes += part.size_on_disk_bytes;
  return true;
}

// The demo keeps no record pending verification: its view shows every one settled.
storage::CleanupBasketItem entry_of_record(BasketRecord record,
                                           storage::BasketExistenceState existence) {
  record.pending_verification = false;
  return storage::basket_item_of_record(std::move(record), existence);
}

// Every node at or below `id`.
void mark_deleted(DemoScan& scan, NodeId id) {
  // An explicit stack replaces recursion, so a deep folder chain cannot exhaust the call stack.
  // The nodes stay in the tree; membership in scan.deleted is what makes the other methods here
  // treat them as gone.
  std::vector<NodeId> pending{id};
  while (!pending.empty()) {
    const NodeId next = pending.back();
    pending.pop_back();
    scan.deleted.insert(next);
    for (NodeId child : scan.tree.nodes.children(next)) pending.push_back(child);
  }
}

// Tells a record whose item is missing from the scan apart from one that lies outside the scanned
// folder. Both paths must be normalized before they are compared.
bool lies_within_root(const DemoScan& scan, const storage::NormalizedWindowsPath& path) {
  return storage::windows_path_is_within(path, storage::normalize_windows_path(scan.root_path));
}

}  // namespace

// Builds the entry from the scan's present state, so sizes, risk and flags come from the node and
// not from a stored record. It always sets node_id on success, which demo_review_rows relies on.
DemoResult<storage::CleanupBasketItem> demo_basket_entry(const DemoScan& scan, NodeId id,
                                                         DemoMemos& memos) {
  auto item = demo_item_of_node(scan, id, memos);
  if (!item) return std::unexpected(item.error());
  storage::CleanupBasketItem entry;
  entry.node_id = id;
  entry.parent_id = item->parent;
  entry.path = item->path;
  entry.logical_bytes = item->size.logical_bytes;
  entry.size_on_disk_bytes = item->size.size_on_disk_bytes;
  entry.modified_at_epoch_seconds = item->modified_at;
  entry.risk = item->risk;
  entry.existence = storage::BasketExistenceState::Exists;
  entry.is_protected = item->risk == storage::RiskLevel::Protected;
  // A folder counts as cloud-only as soon as something inside it is, even when the folder itself
  // is not.
  entry.cloud_only = item->cloud_only || item->contains.cloud_only;
  // The subtree is summarized only when the item itself is not hard-linked; a summary that yields
  // no value counts as not hard-linked.
  entry.hard_linked =
      item->hard_linked || storage::summarize_basket_subtree(scan.tree, id).value_or(false);
  // Without an identity the volume serial and file id keep their defaults.
  if (const auto identity = scan.tree.nodes.identity(id)) {
    entry.volume_serial = identity->volume_serial;
    std::string hex;
    storage::append_hex_bytes(identity->file_id, hex);
    entry.file_id = std::move(hex);
  }
  return entry;
}

// Reads the claims as they stand and changes nothing. Deleted nodes are skipped here, whereas
// resolve_demo_basket reports a record of such a node as Missing.
DemoResult<CleanupBasket> demo_basket_view(const DemoWorld& world, std::string_view scan_id) {
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  const DemoScan& scan = **found;
  DemoMemos memos;
  CleanupBasket basket;
  basket.scan_id = std::string(scan_id);
  storage::StorageSize totals;
  for (NodeId id : scan.basket) {
    if (scan.deleted.contains(id)) continue;
    auto entry = demo_basket_entry(scan, id, memos);
    if (!entry) return std::unexpected(entry.error());
    // The claims are disjoint subtrees of one tree, so an overflowing total means broken data and
    // is reported as an internal error instead of being capped.
    if (!checked_add(totals, {entry->logical_bytes, entry->size_on_disk_bytes})) {
      return std::unexpected(DemoError::internal("basket items are disjoint subtrees"));
    }
    basket.items.push_back(std::move(*entry));
  }
  basket.total_logical_bytes = totals.logical_bytes;
  basket.total_size_on_disk_bytes = totals.size_on_disk_bytes;
  return basket;
}

DemoResult<void> clear_demo_basket(DemoWorld& world, std::string_view scan_id) {
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  (*found)->basket.clear();
  return {};
}

// Replaces the scan's claims with those the records lead to and returns one entry per record,
// except for records whose claim is refused as NotInScan or NotConcrete. Records without a live
// node stay visible as Missing or OutsideScan but claim nothing.
DemoResult<CleanupBasket> resolve_demo_basket(DemoWorld& world, std::string_view scan_id,
                                              std::vector<BasketRecord> records) {
  records = storage::normalize_basket_records(std::move(records));
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  DemoScan& scan = **found;
  // Claims are judged against this list, so leftovers from an earlier call would count against the
  // new records.
  scan.basket.clear();
  DemoMemos memos;
  CleanupBasket basket;
  basket.scan_id = std::string(scan_id);
  // The result is read by the same index as the records, so the lookup has to follow the
  // normalization and the records must not be reordered afterwards.
  const auto nodes = storage::find_record_nodes(scan.tree, records);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BasketRecord& record = records[i];
    const auto& node = nodes[i];
    if (!node) {
      const bool below = lies_within_root(scan, storage::normalize_windows_path(record.path));
      basket.items.push_back(entry_of_record(record, below ? storage::BasketExistenceState::Missing
                                                           : storage::BasketExistenceState::OutsideScan));
      continue;
    }
    if (scan.deleted.contains(*node)) {
      basket.items.push_back(entry_of_record(record, storage::BasketExistenceState::Missing));
      continue;
    }
    // Adds the node to scan.basket if it can be claimed. Only the two refusals tested below drop
    // the record; with any other outcome the entry is still shown.
    const auto claim = storage::claim_basket_node(scan.basket, scan.tree, false, *node);
    if (claim.refusal == storage::BasketRefusal::NotInScan ||
        claim.refusal == storage::BasketRefusal::NotConcrete) {
      continue;
    }
    auto entry = demo_basket_entry(scan, *node, memos);
    if (!entry) return std::unexpected(entry.error());
    if (!entry->node_id) return std::unexpected(DemoError::internal("current basket resolutions carry a node id"));
    basket.items.push_back(std::move(*entry));
  }
  // Every entry is summed, including those that are Missing or OutsideScan. Their figures come
  // from records rather than from the tree, so the totals are capped at the maximum instead of
  // failing.
  for (const auto& entry : basket.items) {
    basket.total_logical_bytes = base::saturating_add(basket.total_logical_bytes, entry.logical_bytes);
    basket.total_size_on_disk_bytes = base::saturating_add(basket.total_size_on_disk_bytes, entry.size_on_disk_bytes);
  }
  return basket;
}

// Resolves the caller's records first, because the claim check below compares the new node with
// scan.basket. A refusal or an item already covered is a normal outcome that carries this first
// basket; only broken lookups and invariants become errors.
DemoResult<DemoBasketAddOutcome> add_to_demo_basket(DemoWorld& world, std::string_view scan_id,
                                                    storage::BasketAddition addition,
                                                    std::vector<BasketRecord> records) {
  auto first = resolve_demo_basket(world, scan_id, std::move(records));
  if (!first) return std::unexpected(first.error());
  // The resolve above found this scan and removes none, so the second lookup is dereferenced
  // without a test.
  DemoScan& scan = **find_demo_scan(world, scan_id);
  const bool smaller_items = addition.kind == storage::BasketAddition::Kind::SmallerItems;

  DemoBasketAddOutcome outcome;
  if (!smaller_items) {
    if (!demo_node_is_live(scan, addition.node)) {
      return std::unexpected(DemoError::unknown_node(addition.node));
    }
    outcome.candidate_path = scan.tree.nodes.path(addition.node);
  }
  const auto claim = storage::claim_basket_node(scan.basket, scan.tree, smaller_items, addition.node);
  using Kind = storage::NodeClaimOutcome::Kind;
  switch (claim.kind) {
    case Kind::Refused:
      // The refusal's enum value itself becomes the status, and the back end reads every status
      // below kDemoBasketAdded as a refusal.
      outcome.status = static_cast<std::uint8_t>(claim.refusal.value_or(storage::BasketRefusal::NotInScan));
      outcome.basket = std::move(*first);
      return outcome;
    case Kind::AlreadyClaimed:
      outcome.status = kDemoBasketAlreadyPresent;
      outcome.basket = std::move(*first);
      return outcome;
    case Kind::CoveredBy:
      outcome.status = kDemoBasketAlreadyIncluded;
      if (claim.covered_by) outcome.ancestor_path = scan.tree.nodes.path(*claim.covered_by);
      outcome.basket = std::move(*first);
      return outcome;
    case Kind::Claimed: break;
  }
  // A Smaller Items group stands for several nodes, so its claim must have ended in one of the
  // cases above.
  if (smaller_items) return std::unexpected(DemoError::internal("Smaller Items cannot be added"));

  DemoMemos memos;
  auto entry = demo_basket_entry(scan, addition.node, memos);
  if (!entry) return std::unexpected(entry.error());
  auto added = storage::add_basket_candidate(storage::basket_records_from_entries(first->items),
                                             storage::basket_record_from_entry(*entry));
  using PathKind = storage::BasketClaimOutcome::Kind;
  switch (added.outcome.kind) {
    case PathKind::Added:
      outcome.status = kDemoBasketAdded;
      outcome.absorbed_paths = added.outcome.absorbed;
      break;
    case PathKind::AlreadyPresent: outcome.status = kDemoBasketAlreadyPresent; break;
    case PathKind::AlreadyIncluded:
      outcome.status = kDemoBasketAlreadyIncluded;
      outcome.ancestor_path = added.outcome.ancestor;
      break;
  }
  // The second resolve rebuilds the claims from the edited records, which also replaces whatever
  // the claim check above left in scan.basket.
  auto view = resolve_demo_basket(world, scan_id, std::move(added.records));
  if (!view) return std::unexpected(view.error());
  outcome.basket = std::move(*view);
  return outcome;
}

// The records are resolved before the path is removed, so the removal works on current entries,
// and again afterwards, so that scan.basket loses the claim too.
DemoResult<CleanupBasket> remove_from_demo_basket(DemoWorld& world, std::string_view scan_id,
                                                  std::string_view path,
                                                  std::vector<BasketRecord> records) {
  auto first = resolve_demo_basket(world, scan_id, std::move(records));
  if (!first) return std::unexpected(first.error());
  auto remaining = storage::remove_basket_path(storage::basket_records_from_entries(first->items), path);
  return resolve_demo_basket(world, scan_id, std::move(remaining));
}

DemoResult<std::vector<DemoReviewRow>> demo_review_rows(const DemoWorld& world, std::string_view scan_id) {
  auto view = demo_basket_view(world, scan_id);
  if (!view) return std::unexpected(view.error());
  const DemoScan& scan = **find_demo_scan(world, scan_id);
  DemoMemos memos;
  std::vector<DemoReviewRow> rows;
  for (auto& entry : view->items) {
    auto item = demo_item_of_node(scan, *entry.node_id, memos);
    if (!item) return std::unexpected(item.error());
    std::optional<std::string> failure;
    if (auto metadata = scan.metadata.find(item->id); metadata != scan.metadata.end()) {
      failure = metadata->second.deletion_failure;
    }
    rows.push_back({std::move(entry), std::move(*item), std::move(failure)});
  }
  return rows;
}

// Deletes the claimed nodes one by one and reports each outcome. An entry with a preset failure
// stays in the basket and recovers nothing; the others leave the basket and add their size to the
// total. With entries of 300 and 200 bytes where the second has a preset failure, 300 bytes are
// recovered and one claim remains.
DemoResult<DemoDeletion> delete_demo_basket(DemoWorld& world, std::string_view scan_id) {
  auto found = find_demo_scan(world, scan_id);
  if (!found) return std::unexpected(found.error());
  DemoScan& scan = **found;
  DemoDeletion deletion;
  deletion.scan_id = std::string(scan_id);
  // A copy, because the loop erases from scan.basket while it runs.
  const std::vector<NodeId> basket = scan.basket;
  for (NodeId id : basket) {
    if (scan.deleted.contains(id)) {
      std::erase(scan.basket, id);
      continue;
    }
    if (!scan.tree.nodes.contains(id)) return std::unexpected(DemoError::unknown_node(id));
    const std::string path = scan.tree.nodes.path(id);
    if (auto metadata = scan.metadata.find(id);
        metadata != scan.metadata.end() && metadata->second.deletion_failure) {
      deletion.results.push_back({path, metadata->second.deletion_failure, id, {}, true});
      continue;
    }
    // The memos are fresh for each entry, so no figure remembered before an earlier deletion in
    // this loop is reused.
    DemoMemos memos;
    // The size must be taken before mark_deleted, since afterwards the node no longer counts as
    // present.
    auto size = demo_current_size(scan, id, memos);
    if (!size) return std::unexpected(size.error());
    mark_deleted(scan, id);
    std::erase(scan.basket, id);
    if (!checked_add(deletion.recovered, *size)) {
      return std::unexpected(DemoError::internal("deleted basket entries are disjoint subtrees"));
    }
    deletion.results.push_back({path, std::nullopt, id, *size, false});
  }
  return deletion;
}

}  // namespace tallowbee::demo
