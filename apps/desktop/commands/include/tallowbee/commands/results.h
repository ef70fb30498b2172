// Wire types through which the page reads a scan: the scan result with its hierarchy slice,
// the children page with its request, and StorageItem, one node as the page sees it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tallowbee/commands/scan.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::commands {

// Carries a scan to the page in two forms built on StorageItem. ScanResult sends a slice of the
// hierarchy as a flat list of HierarchyNode, whose children refer to nodes by id;
// FolderChildrenPage answers a FolderChildrenRequest with complete items, one page at a time. In
// both, a SmallerItemsGroup can stand in for small children, described once and shared by the two
// unions. Enumerations owned by storage get only their wire texts here. Shapes come before the
// types that embed them, as ContainedStatus does before StorageItem.
enum class ItemType : std::uint8_t {
  Drive,
  Folder,
  File,
  Restricted,
  SymbolicLink,
  Junction,
  VolumeMountPoint,
  OtherLink,
  UnknownSpace,
};

template <>
struct WireShape<ItemType> {
  static constexpr TypeInfo info{"ItemType", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>(
      {"drive", "folder", "file", "restricted", "symbolicLink", "junction", "volumeMountPoint",
       "otherLink", "unknownSpace"});
};

// Storage's own enumerations travel as they are; the contract only describes them.
using storage::ChildrenFilter;
using storage::ChildrenSort;
using storage::RiskLevel;
using storage::SortDirection;

template <>
struct WireShape<RiskLevel> {
  static constexpr TypeInfo info{"RiskLevel", declared_here(kStorageModule)};
  // Taken from storage and not spelled out here, so a changed text there changes what the page
  // receives. The page's own handling of these texts has to follow.
  static constexpr auto names = storage::kRiskLevelWireTexts;
};

using KnownLocation = storage::KnownLocationKind;

template <>
struct WireShape<KnownLocation> {
  static constexpr TypeInfo info{
      "KnownLocation", declared_here(kStorageModule),
      " A known large-space Windows location whose owner explains and manages the space. It\n"
      " mirrors the storage side's `KnownLocationKind` for the wire."};
  static constexpr auto names = storage::kKnownLocationWireTexts;
};

// Covers fewer statuses than StorageItem has flags: compressed, sparse and hard_linked are not
// gathered from below. In return, managed has no flag of the same name on the item, where
// known_location deals with managed space.
struct ContainedStatus {
  bool cloud_only = false;
  bool stale = false;
  bool restricted = false;
  bool managed = false;
  // The prefix is needed because protected is a C++ keyword; the wire key is still "protected", so
  // the two names differ on purpose in the shape below.
  bool is_protected = false;

  friend bool operator==(const ContainedStatus&, const ContainedStatus&) = default;
};

template <>
struct WireShape<ContainedStatus> {
  static constexpr TypeInfo info{
      "ContainedStatus", declared_here(kStorageModule),
      " Statuses found somewhere below a folder, never on the folder itself. All five are false\n"
      " for an item without children."};
  static constexpr auto fields = json::FieldList{
      field("cloudOnly", &ContainedStatus::cloud_only),
      field("stale", &ContainedStatus::stale),
      field("restricted", &ContainedStatus::restricted),
      field("managed", &ContainedStatus::managed),
      field("protected", &ContainedStatus::is_protected),
  };
};

// The initializers describe a File with RiskLevel::Safe, no flags and sizes of 0. A member that is
// forgotten when an item is filled therefore looks like a real value and not like a gap, so set
// each one deliberately.
struct StorageItem {
  std::uint64_t id = 0;
  // Empty means that no parent is given. It must not be replaced by 0, which the type of id also
  // allows as a node number.
  std::optional<std::uint64_t> parent_id{};
  std::string name{};
  std::string path{};
  ItemType item_type = ItemType::File;
  std::uint64_t logical_bytes = 0;
  // Kept beside logical_bytes because neither can be worked out from the other: a sparse or
  // compressed file can take less room than its length, while a 1-byte file may occupy a whole
  // 4,096-byte cluster.
  std::uint64_t size_on_disk_bytes = 0;
  RiskLevel risk = RiskLevel::Safe;
  std::uint64_t child_count = 0;
  // A plain number here, while the inspector's ItemMetadata has an optional time; 0 is the
  // starting value and also stands for the start of 1970.
  std::uint64_t modified_at_epoch_seconds = 0;
  bool cloud_only = false;
  bool compressed = false;
  bool sparse = false;
  bool hard_linked = false;
  bool stale = false;
  bool restricted = false;
  bool is_protected = false;
  ContainedStatus contains{};
  std::optional<KnownLocation> known_location{};

  friend bool operator==(const StorageItem&, const StorageItem&) = default;
};

template <>
struct WireShape<StorageItem> {
  static constexpr TypeInfo info{"StorageItem", declared_here(kStorageModule)};
  // Describes the item for both the hierarchy and the children page, so a key changed here changes
  // in HierarchyNode, FolderChild and the page's parentItem at once.
  static constexpr auto fields = json::FieldList{
      field("id", &StorageItem::id),
      field("parentId", &StorageItem::parent_id),
      field("name", &StorageItem::name),
      field("path", &StorageItem::path),
      field("itemType", &StorageItem::item_type),
      field("logicalBytes", &StorageItem::logical_bytes),
      field("sizeOnDiskBytes", &StorageItem::size_on_disk_bytes),
      field("risk", &StorageItem::risk)
          .documented(
              " The risk of this path alone. The cleanup basket and the deletion review use the\n"
              " highest risk in the subtree, which the back end applies on their own types."),
      field("childCount", &StorageItem::child_count).count(),
      field("modifiedAtEpochSeconds", &StorageItem::modified_at_epoch_seconds),
      field("cloudOnly", &StorageItem::cloud_only)
          .documented(
              " This and the flags that follow are the item's own status, like `risk`; a folder\n"
              " does not inherit them from what it holds, which is what `contains` carries."),
      field("compressed", &StorageItem::compressed),
      field("sparse", &StorageItem::sparse),
      field("hardLinked", &StorageItem::hard_linked),
      field("stale", &StorageItem::stale),
      field("restricted", &StorageItem::restricted),
      field("protected", &StorageItem::is_protected),
      field("contains", &StorageItem::contains),
      field("knownLocation", &StorageItem::known_location)
          .documented(
              " Set when the item is, or sits inside, a known large-space location whose owner\n"
              " should manage the space (Storage Sense, a launcher, a sync client); null\n"
              " otherwise."),
  };
};

// The "Smaller Items" group: the folder whose small children it stands for, how many it
// folds and their summed sizes. The same shape in the hierarchy and in a children page.
struct SmallerItemsGroup {
  // The group has no id of its own and is known by its folder. If folder 12 has three small
  // children of 10, 20 and 30 bytes folded together, parent_id is 12, item_count is 3 and
  // logical_bytes is 60.
  std::uint64_t parent_id = 0;
  std::uint64_t item_count = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;

  friend bool operator==(const SmallerItemsGroup&, const SmallerItemsGroup&) = default;
};

// One constant serves HierarchySegment and FolderChild, which keeps the kind text and the four
// keys identical in both. It has to be defined before those two shapes, and being inline it can
// sit in a header that many source files include.
inline constexpr auto kSmallerItemsAlternative = alternative<SmallerItemsGroup>(
    "smallerItems", field("parentId", &SmallerItemsGroup::parent_id),
    field("itemCount", &SmallerItemsGroup::item_count).count(),
    field("logicalBytes", &SmallerItemsGroup::logical_bytes),
    field("sizeOnDiskBytes", &SmallerItemsGroup::size_on_disk_bytes));

namespace hierarchy_segment {
// Holds just the id, because the item's details belong to the HierarchyNode that has this id;
// compare FolderChild::Item, which holds the whole StorageItem.
struct Item {
  std::uint64_t node_id = 0;
  friend bool operator==(const Item&, const Item&) = default;
};
}  // namespace hierarchy_segment

struct HierarchySegment {
  using Item = hierarchy_segment::Item;
  // Starts as an Item with node_id 0, so a segment has to be assigned before it is added to a
  // node's children.
  std::variant<Item, SmallerItemsGroup> value{};

  friend bool operator==(const HierarchySegment&, const HierarchySegment&) = default;
};

template <>
struct WireShape<HierarchySegment> {
  static constexpr TypeInfo info{"HierarchySegment", declared_here(kStorageModule)};
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = json::FieldList{
      alternative<HierarchySegment::Item>("item",
                                          field("nodeId", &HierarchySegment::Item::node_id)),
      kSmallerItemsAlternative,
  };
};

struct HierarchyNode {
  StorageItem item{};
  // References, not nested nodes: a folder with id 5 that holds item 8 and some folded small files
  // has two segments, an Item with node_id 8 and a SmallerItemsGroup with parent_id 5. The tree
  // thus stays a flat list however deep the folders go.
  std::vector<HierarchySegment> children{};

  friend bool operator==(const HierarchyNode&, const HierarchyNode&) = default;
};

template <>
struct WireShape<HierarchyNode> {
  static constexpr TypeInfo info{"HierarchyNode", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("item", &HierarchyNode::item),
      field("children", &HierarchyNode::children),
  };
};

// Whether there is an offer at all is told by the optional in ScanResult, not by these numbers, so
// a count of 0 does not by itself mean that no offer was made.
struct ElevatedRescanOfferMetadata {
  std::uint64_t restricted_count = 0;
  std::uint64_t unknown_bytes = 0;

  friend bool operator==(const ElevatedRescanOfferMetadata&,
                         const ElevatedRescanOfferMetadata&) = default;
};

template <>
struct WireShape<ElevatedRescanOfferMetadata> {
  static constexpr TypeInfo info{"ElevatedRescanOfferMetadata", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("restrictedCount", &ElevatedRescanOfferMetadata::restricted_count).count(),
      field("unknownBytes", &ElevatedRescanOfferMetadata::unknown_bytes),
  };
};

struct ScanResult {
  // Empty is not the same as revision 0, and the defaulted comparison treats the two as different.
  std::optional<std::uint64_t> revision{};
  std::optional<ScanStatus> status{};
  std::string scan_id{};
  // The id of the node at which reading the flat list starts; from there the page follows the
  // node_id of each Item segment. The position of a node in the vector is no substitute for its
  // id.
  std::uint64_t root_id = 0;
  std::vector<HierarchyNode> nodes{};
  bool whole_scan_stale = false;
  bool elevation_available = false;
  std::optional<ElevatedRescanOfferMetadata> elevated_rescan_offer{};
  bool includes_administrator_measurements = false;

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

template <>
struct WireShape<ScanResult> {
  static constexpr TypeInfo info{"ScanResult", declared_here(kStorageModule)};
  // The described_optional() mark is set on revision and status only. The elevatedRescanOffer is a
  // std::optional too but goes without it, so do not copy the mark to each optional member by
  // habit.
  static constexpr auto fields = json::FieldList{
      field("revision", &ScanResult::revision).described_optional(),
      field("status", &ScanResult::status).described_optional(),
      field("scanId", &ScanResult::scan_id),
      field("rootId", &ScanResult::root_id),
      field("nodes", &ScanResult::nodes),
      field("wholeScanStale", &ScanResult::whole_scan_stale),
      field("elevationAvailable", &ScanResult::elevation_available),
      field("elevatedRescanOffer", &ScanResult::elevated_rescan_offer),
      field("includesAdministratorMeasurements", &ScanResult::includes_administrator_measurements),
  };
};

// The enumeration is declared by storage, but its texts are written out here. A sort order added
// or moved there has to be matched in this list by hand; the same goes for SortDirection and
// ChildrenFilter below.
template <>
struct WireShape<ChildrenSort> {
  static constexpr TypeInfo info{"ChildrenSort", declared_here(kStorageModule)};
  static constexpr auto names =
      std::to_array<std::string_view>({"size", "name", "itemType", "modified"});
};

template <>
struct WireShape<SortDirection> {
  static constexpr TypeInfo info{"SortDirection", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>({"ascending", "descending"});
};

template <>
struct WireShape<ChildrenFilter> {
  static constexpr TypeInfo info{"ChildrenFilter", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>(
      {"all", "files", "folders", "images", "audio", "videos", "documents", "archives", "other"});
};

struct FolderChildrenRequest {
  std::string scan_id{};
  std::uint64_t node_id = 0;
  // Together with the next two initializers this asks for descending order by size with no filter
  // by kind.
  ChildrenSort sort = ChildrenSort::Size;
  SortDirection direction = SortDirection::Descending;
  ChildrenFilter filter = ChildrenFilter::All;
  // This limit, the date and the search text are optional so that "not asked for" stays apart from
  // a real value such as 0 or an empty string.
  std::optional<std::uint64_t> minimum_size_on_disk_bytes{};
  std::optional<std::uint64_t> modified_before_epoch_seconds{};
  std::optional<std::string> search{};
  std::uint64_t page = 0;
  // Starts at 0, which is no meaningful page length, so whoever builds a request in C++ has to set
  // it.
  std::uint64_t page_size = 0;
  // A request with this set names the folder through node_id as usual; the parent_id of a
  // SmallerItemsGroup is such a folder id.
  bool expand_smaller_items = false;

  friend bool operator==(const FolderChildrenRequest&, const FolderChildrenRequest&) = default;
};

template <>
struct WireShape<FolderChildrenRequest> {
  static constexpr TypeInfo info{"FolderChildrenRequest", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &FolderChildrenRequest::scan_id),
      field("nodeId", &FolderChildrenRequest::node_id),
      field("sort", &FolderChildrenRequest::sort),
      field("direction", &FolderChildrenRequest::direction),
      field("filter", &FolderChildrenRequest::filter),
      field("minimumSizeOnDiskBytes", &FolderChildrenRequest::minimum_size_on_disk_bytes),
      field("modifiedBeforeEpochSeconds", &FolderChildrenRequest::modified_before_epoch_seconds),
      field("search", &FolderChildrenRequest::search),
      field("page", &FolderChildrenRequest::page).count(),
      field("pageSize", &FolderChildrenRequest::page_size).count(),
      field("expandSmallerItems", &FolderChildrenRequest::expand_smaller_items),
  };
};

namespace folder_child {
// The struct wraps the StorageItem instead of being one, so the item's fields sit under a key of
// their own, "item", beside the kind and not mixed with it.
struct Item {
  StorageItem item{};
  friend bool operator==(const Item&, const Item&) = default;
};
}  // namespace folder_child

struct FolderChild {
  using Item = folder_child::Item;
  // Default-built, this is an Item around an untouched StorageItem, which would show as a nameless
  // file with id 0.
  std::variant<Item, SmallerItemsGroup> value{};

  friend bool operator==(const FolderChild&, const FolderChild&) = default;
};

template <>
struct WireShape<FolderChild> {
  static constexpr TypeInfo info{"FolderChild", declared_here(kStorageModule)};
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = json::FieldList{
      alternative<FolderChild::Item>("item", field("item", &FolderChild::Item::item)),
      kSmallerItemsAlternative,
  };
};

struct FolderChildrenPage {
  // The folder itself, if it is sent along. parent_id below is there in either case, so use that
  // one to tell which folder the page belongs to.
  std::optional<StorageItem> parent_item{};
  std::optional<std::uint64_t> revision{};
  std::optional<ScanStatus> status{};
  std::string scan_id{};
  std::uint64_t parent_id = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  // Sent separately because items holds a single page and its length does not give the total: with
  // 250 entries and a page_size of 100, three pages are needed and the last holds 50.
  std::uint64_t total_items = 0;
  std::vector<FolderChild> items{};

  friend bool operator==(const FolderChildrenPage&, const FolderChildrenPage&) = default;
};

template <>
struct WireShape<FolderChildrenPage> {
  static constexpr TypeInfo info{"FolderChildrenPage", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("parentItem", &FolderChildrenPage::parent_item).described_optional(),
      field("revision", &FolderChildrenPage::revision).described_optional(),
      field("status", &FolderChildrenPage::status).described_optional(),
      field("scanId", &FolderChildrenPage::scan_id),
      field("parentId", &FolderChildrenPage::parent_id),
      field("page", &FolderChildrenPage::page).count(),
      field("pageSize", &FolderChildrenPage::page_size).count(),
      field("totalItems", &FolderChildrenPage::total_items).count(),
      field("items", &FolderChildrenPage::items),
  };
};

}  // namespace tallowbee::commands
