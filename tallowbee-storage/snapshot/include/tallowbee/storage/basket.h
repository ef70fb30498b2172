// The cleanup basket's rules against a scan: the stored record list stays free of duplicates
// and overlaps (a folder absorbs its collected descendants, an item below a collected folder
// is already included), only concrete, unprotected nodes may be collected, and the list is
// resolved against a finished scan into the view the front end shows. Also the conversions
// between the stored records and the resolved items. The basket is one record list for all
// scans; a record of another drive resolves as outside the scan. Pure functions of their
// inputs: the callers hold the locks and save what comes back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallowbee/storage/basket_record.h"
#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

// The command contract describes both on the wire, in declaration order.
enum class BasketExistenceState : std::uint8_t { Exists, OutsideScan, Missing };
enum class BasketOverlapState : std::uint8_t { NoOverlap };

// A record as one scan sees it: the record itself, and where the scan has it. The page
// receives exactly this item; taking the record back out of it is a plain slice.
struct CleanupBasketItem : BasketRecord {
  std::optional<NodeId> node_id{};
  std::optional<NodeId> parent_id{};
  BasketExistenceState existence = BasketExistenceState::Exists;
  BasketOverlapState overlap_state = BasketOverlapState::NoOverlap;

  friend bool operator==(const CleanupBasketItem&, const CleanupBasketItem&) = default;
};

// The basket view of one scan. Totals cover the items that are not pending verification,
// whatever their existence, and saturate.
struct CleanupBasket {
  std::string scan_id{};
  std::vector<CleanupBasketItem> items{};  // in basket order
  std::uint64_t total_logical_bytes = 0;
  std::uint64_t total_size_on_disk_bytes = 0;

  friend bool operator==(const CleanupBasket&, const CleanupBasket&) = default;
};

// ---- Path claims ---------------------------------------------------------------------------

struct BasketClaimOutcome {
  enum class Kind : std::uint8_t { Added, AlreadyPresent, AlreadyIncluded };
  Kind kind = Kind::Added;
  std::vector<std::string> absorbed;   // Added: members that lay within the path, in set order
  std::optional<std::string> ancestor;  // AlreadyIncluded: the member that holds the path

  friend bool operator==(const BasketClaimOutcome&, const BasketClaimOutcome&) = default;
};

// Disjoint paths in insertion order, raw texts kept; changed only through claim_basket_path.
class BasketPathSet {
 public:
  std::size_t size() const { return members_.size(); }
  std::vector<std::string> paths() const;  // in set order

 private:
  friend BasketClaimOutcome claim_basket_path(BasketPathSet& set, std::string_view path);
  struct Member {
    std::uint64_t order = 0;  // when it joined: the set's order
    std::string raw;
  };
  // By normalized text, so that a path's members within it lie side by side and its possible
  // ancestors are found by their texts: a basket of thousands is claimed without a walk.
  std::map<std::string, Member, std::less<>> members_;
  std::uint64_t joined_ = 0;
};

BasketClaimOutcome claim_basket_path(BasketPathSet& set, std::string_view path);

// No two equal paths, none within another; a later duplicate wins in the earlier's place.
std::vector<BasketRecord> normalize_basket_records(std::vector<BasketRecord> records);

struct BasketCandidateResult {
  std::vector<BasketRecord> records;
  BasketClaimOutcome outcome;
  // The record the outcome ties the candidate to (equal to it, holding it or lying within it)
  // only because names that differ in letter case compare equal: on this host the two are
  // different items. When set, nothing changed.
  std::optional<std::string> case_variant;
};

// Added: the absorbed records go and the candidate joins at the end; otherwise the normalized
// list is returned and the candidate discarded. Paths are compared under the Windows rules;
// the spelling decides only whether a relation is real (see case_variant).
BasketCandidateResult add_basket_candidate(std::vector<BasketRecord> records,
                                           BasketRecord candidate);

// Drops the records whose path equals `path`; records within it, or holding it, stay.
std::vector<BasketRecord> remove_basket_path(std::vector<BasketRecord> records,
                                             std::string_view path);

// ---- Node claims ---------------------------------------------------------------------------

enum class BasketRefusal : std::uint8_t {
  NotInScan = 0,
  Protected = 1,
  NotConcrete = 2,
  CaseVariant = 3
};

struct NodeClaimOutcome {
  enum class Kind : std::uint8_t { Claimed, AlreadyClaimed, CoveredBy, Refused };
  Kind kind = Kind::Claimed;
  std::vector<NodeId> absorbed;          // Claimed: descendants removed from the list
  std::optional<NodeId> covered_by;      // CoveredBy: the claimed ancestor
  std::optional<BasketRefusal> refusal;  // Refused

  friend bool operator==(const NodeClaimOutcome&, const NodeClaimOutcome&) = default;
};

NodeClaimOutcome claim_basket_node(std::vector<NodeId>& claimed, const StorageTree& tree,
                                   bool smaller_items, NodeId node);

// The node whose normalized path equals that of `path`: the one spelled exactly as `path` when
// there is one (names that differ only in letter case may lie side by side on this host), else
// the lowest NodeId. Visits the nodes in order; builds no index. A node whose path is not
// valid UTF-8 is never found.
std::optional<NodeId> find_node_by_path(const StorageTree& tree, std::string_view path);

// The node that stands for each record: the one spelled exactly as its path unless it surely
// holds another identity (another item put in the record's place), else the lowest one equal
// under the Windows comparison that holds the record's identity. A node with another
// identity is a file or folder beside the record's own, which is gone; the same item renamed
// in case keeps its identity. A record without an identity takes what find_node_by_path finds.
std::vector<std::optional<NodeId>> find_record_nodes(const StorageTree& tree,
                                                     std::span<const BasketRecord> records);
std::optional<NodeId> find_record_node(const StorageTree& tree, const BasketRecord& record);

// Whether the node or anything below it is a hard-link member; none for an id outside the tree.
std::optional<bool> summarize_basket_subtree(const StorageTree& tree, NodeId node);

// A resolved item of the node, with the caller's modified time and cloud-only flag.
CleanupBasketItem basket_entry_from_node(const StorageTree& tree, NodeId node,
                                         std::uint64_t modified_at, bool cloud_only);

// True when some listed path is the given path, compared normalized; never within.
bool find_basket_record(std::span<const std::string> paths, std::string_view path);

// ---- Views against a scan ------------------------------------------------------------------

// Each record is matched as find_record_nodes matches it; a record below the scan's root
// without a node is Missing and keeps its own path and identity.
CleanupBasket resolve_basket_view(std::string_view scan_id, const ScanSnapshot& snapshot,
                                  std::vector<BasketRecord> records);

// The view of a scan that has no finished tree: every item lies outside the scan.
CleanupBasket basket_view_without_tree(std::string_view scan_id,
                                       std::vector<BasketRecord> records);

struct BasketAddition {
  enum class Kind : std::uint8_t { Item, SmallerItems };
  Kind kind = Kind::Item;
  NodeId node = 0;  // the item's node, or the folder whose Smaller Items are meant
};

struct BasketAddResolution {
  enum class Status : std::uint8_t { Added, AlreadyPresent, AlreadyIncluded, Refused };
  Status status = Status::Added;
  std::optional<BasketRefusal> refusal;  // Refused
  std::optional<std::string> candidate_path;
  std::optional<std::string> case_variant_path;  // Refused as CaseVariant: the basket's item
  std::vector<std::string> absorbed_paths;  // Added
  std::optional<std::string> ancestor_path;  // AlreadyIncluded
  CleanupBasket basket;                      // the view after the change

  friend bool operator==(const BasketAddResolution&, const BasketAddResolution&) = default;
};

// Every add and remove rebuilds the surviving records from the tree, so resolved items come
// back with the tree's sizes, flags, identity and path text.
BasketAddResolution resolve_basket_add(std::string_view scan_id, const ScanSnapshot& snapshot,
                                       BasketAddition addition, std::vector<BasketRecord> records);
CleanupBasket resolve_basket_remove(std::string_view scan_id, const ScanSnapshot& snapshot,
                                    std::string_view path, std::vector<BasketRecord> records);

// The snapshot's basket queries: the three above, unchanged.
CleanupBasket snapshot_basket_view(const ScanSnapshot& snapshot, std::string_view scan_id,
                                   std::vector<BasketRecord> records);
BasketAddResolution snapshot_basket_add(const ScanSnapshot& snapshot, std::string_view scan_id,
                                        BasketAddition addition,
                                        std::vector<BasketRecord> records);
CleanupBasket snapshot_basket_remove(const ScanSnapshot& snapshot, std::string_view scan_id,
                                     std::string_view path, std::vector<BasketRecord> records);

// ---- Record conversions --------------------------------------------------------------------

// Node ids, existence and overlap are not stored.
inline BasketRecord basket_record_from_entry(const CleanupBasketItem& item) {
  return item;
}
std::vector<BasketRecord> basket_records_from_entries(std::span<const CleanupBasketItem> items);

// The record as a scan without its node sees it: a Protected risk marks it protected.
CleanupBasketItem basket_item_of_record(BasketRecord record, BasketExistenceState existence);

// Items without a tree: every one lies outside the scan, and a Protected risk marks it
// protected.
std::vector<CleanupBasketItem> collect_basket_rows(std::vector<BasketRecord> records);

// Drops the records whose path equals a listed one (normalized); the rest keep their order.
std::vector<BasketRecord> filter_basket_candidates(std::vector<BasketRecord> records,
                                                   std::span<const std::string> paths);

}  // namespace tallowbee::storage
