// The views the interface asks of a scan tree: one folder's children a page at a time
// (filtered, searched, sorted, small children folded into a "Smaller Items" group), the
// overview with its hierarchy and elevated-rescan offer, and the filter and file categories
// behind the children list. Stored pages are computed from a ScanSnapshot; the live pages of a
// running scan reuse the query, the rows, the filter, the search and the row order declared
// here on their own tree. Everything is computation on data the caller holds and locks.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::storage {

// ---- Filter and file categories -------------------------------------------------------------

enum class ChildrenFilter : std::uint8_t {
  All = 0,
  Files = 1,      // files and links
  Folders = 2,    // drives and folders
  Images = 3,
  Audio = 4,
  Videos = 5,
  Documents = 6,
  Archives = 7,
  Other = 8,      // files and links of no category
};

enum class FileCategory : std::uint8_t { Image, Audio, Video, Document, Archive };

// The category of the last component's extension (ASCII letters compared without case), or
// none: no dot, a leading dot only, an empty extension, or one holding a lone surrogate.
std::optional<FileCategory> file_category_of_name(std::string_view path);

struct ChildrenFilterCriteria {
  std::optional<std::uint64_t> minimum_size_on_disk_bytes;
  std::optional<std::uint64_t> modified_before_epoch_seconds;
  ChildrenFilter filter = ChildrenFilter::All;
};

// Whether one child passes the kind filter, the minimum size on disk and the modified bound
// (a time of 0 never passes a bound). Allocates nothing.
bool children_filter_matches(const ChildrenFilterCriteria& criteria, std::string_view path,
                             NodeKind kind, std::uint64_t size_on_disk_bytes,
                             std::uint64_t modified_at);

// ---- Children pages -------------------------------------------------------------------------

enum class ChildrenSort : std::uint8_t { Size = 0, Name = 1, ItemType = 2, Modified = 3 };
enum class SortDirection : std::uint8_t { Ascending = 0, Descending = 1 };

struct ChildrenQuery {
  ChildrenSort sort = ChildrenSort::Size;
  SortDirection direction = SortDirection::Descending;
  ChildrenFilter filter = ChildrenFilter::All;
  std::optional<std::uint64_t> minimum_size_on_disk_bytes;
  std::optional<std::uint64_t> modified_before_epoch_seconds;
  std::optional<std::string> search;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  bool expand_smaller_items = false;

  ChildrenFilterCriteria criteria() const {
    return {minimum_size_on_disk_bytes, modified_before_epoch_seconds, filter};
  }
};

inline constexpr std::string_view kSmallerItemsName = "Smaller Items";

// The group of a folder's small children, as a row of a page or a segment of a hierarchy.
struct SmallerItemsGroup {
  NodeId parent_id = 0;
  std::uint64_t item_count = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;

  friend bool operator==(const SmallerItemsGroup&, const SmallerItemsGroup&) = default;
};

// One row of a page: one child's item, or the Smaller Items group.
using ChildRow = std::variant<SnapshotItem, SmallerItemsGroup>;

struct ChildrenPage {
  std::vector<ChildRow> items;  // in display order
  NodeId parent_id = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  std::uint64_t total_items = 0;  // rows of the whole ordered list; the group is one row

  friend bool operator==(const ChildrenPage&, const ChildrenPage&) = default;
};

// The itemType key: drives and folders 0, files 1, restricted 2, links 3, Unknown Space 4;
// the group sorts as 5.
std::uint8_t type_rank(NodeKind kind);
inline constexpr std::uint8_t kSmallerItemsTypeRank = 5;

// The search text of a query: trimmed of Unicode white space and lower-cased; none when
// nothing is left.
std::optional<std::string> children_search_text(const std::optional<std::string>& search);

// The name lower-cased for sorting and searching (invalid sequences become U+FFFD first).
std::string lowercase_name(std::string_view name);

// Whether a child's name, lower-cased, contains the prepared search text.
bool name_matches_search(std::string_view name, std::string_view search_text);

// One page of a stored folder's children. `smaller_items_limit` is the row limit of the
// grouping. Only reads the snapshot.
std::expected<ChildrenPage, ScanQueryError> folder_children_page(const ScanSnapshot& snapshot,
                                                                 NodeId folder,
                                                                 const ChildrenQuery& query,
                                                                 std::uint64_t smaller_items_limit);

// Whether node a comes before node b: the key under the direction, then the normalized
// paths ascending whatever the direction.
bool compare_scan_nodes(const ScanSnapshot& snapshot, ChildrenSort sort,
                        SortDirection direction, NodeId a, NodeId b);

// Whether row a comes before row b: the key under the direction, then the raw names
// (the group as "Smaller Items") ascending whatever the direction.
bool compare_child_rows(ChildrenSort sort, SortDirection direction, const ChildRow& a,
                        const ChildRow& b);

// Sorts a live page's rows in place, stably, by the query's sort and direction.
void sort_live_children(const ChildrenQuery& query, std::vector<ChildRow>& rows);

// ---- Pages of the largest folders below a focus ----------------------------------------------

// How deep below a focus such pages reach and how much they carry in all.
struct FolderPagesLimits {
  std::uint64_t depth = 0;       // folders this many levels below the focus are the deepest listed
  std::uint64_t rows = 0;        // rows of all pages together
  std::uint64_t path_bytes = 0;  // bytes of the paths of all their item rows
  // A folder below 1/share_divisor of the focus's size on disk is left out: it takes no
  // visible room in a picture of the focus. 0 keeps every size.
  std::uint64_t share_divisor = 0;
};

// One folder's page, as the caller computes it for that folder.
using FolderPageOf = std::function<std::expected<ChildrenPage, ScanQueryError>(NodeId folder)>;

// The pages of the folders a picture of `focus` needs most: the focus's first, then always the
// page of the largest folder (by size on disk) that an earlier page lists and that is not
// listed yet, down to `limits.depth` levels below the focus, while all pages together stay
// within the limits. Folders of size 0 take no room in a picture and are left out. An error of
// `page_of` ends the list with the pages before it. Only reads the snapshot.
std::vector<ChildrenPage> largest_folder_pages(const ScanSnapshot& snapshot, NodeId focus,
                                               const FolderPagesLimits& limits,
                                               const FolderPageOf& page_of);

// ---- Smaller Items projection ---------------------------------------------------------------

// Whether a child stays out of the Smaller Items group of its folder by size: at least 0.5 %
// of the folder's total size on disk (size × 200 ≥ total, without forming the product).
constexpr bool visible_beside_smaller_items(std::uint64_t size_on_disk_bytes,
                                            std::uint64_t total) {
  if (size_on_disk_bytes > std::numeric_limits<std::uint64_t>::max() / 200) return true;
  return size_on_disk_bytes * 200 >= total;
}

struct ChildEntry {
  NodeId id = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;

  friend bool operator==(const ChildEntry&, const ChildEntry&) = default;
};

struct ProjectedChild {
  NodeId id = 0;

  friend bool operator==(const ProjectedChild&, const ProjectedChild&) = default;
};

struct ProjectedSmallerItems {
  std::vector<NodeId> members;  // by size on disk descending, then normalized path, then id
  NodeId parent = 0;
  StorageSize size;  // the members' sums

  friend bool operator==(const ProjectedSmallerItems&, const ProjectedSmallerItems&) = default;
};

using ProjectedRow = std::variant<ProjectedChild, ProjectedSmallerItems>;

// One entry per id with the node's accounted size; stops the program with "children belong to
// their tree" for an id outside the tree.
std::vector<ChildEntry> child_entries(const StorageTree& tree, std::span<const NodeId> ids);

// Keeps the children of at least 0.5 % of `total` (and Unknown Space and restricted ones)
// visible, folds the rest into one group, then folds the smallest visible ones until at most
// `limit` rows remain (a limit below 2 counts as 2). Rows by size on disk descending, the group after a child of
// equal size.
std::expected<std::vector<ProjectedRow>, ProjectionError> project_smaller_items(
    const StorageTree& tree, NodeId parent, std::uint64_t total, std::vector<ChildEntry> entries,
    std::uint64_t limit);

// ---- Overview and hierarchy -----------------------------------------------------------------

struct ElevatedRescanOffer {
  std::uint64_t restricted_count = 0;
  std::uint64_t unknown_bytes = 0;  // Unknown Space on disk

  friend bool operator==(const ElevatedRescanOffer&, const ElevatedRescanOffer&) = default;
};

struct OverviewItemSegment {
  NodeId id = 0;

  friend bool operator==(const OverviewItemSegment&, const OverviewItemSegment&) = default;
};

using OverviewSegment = std::variant<OverviewItemSegment, SmallerItemsGroup>;

struct HierarchyLevel {
  SnapshotItem item;
  std::vector<OverviewSegment> children;  // empty for a node that was not expanded

  friend bool operator==(const HierarchyLevel&, const HierarchyLevel&) = default;
};

// The overview's row limit of every expanded folder.
inline constexpr std::uint64_t kOverviewRowLimit = 64;

struct ScanOverview {
  std::optional<ElevatedRescanOffer> elevated_rescan_offer;
  std::vector<HierarchyLevel> levels;  // breadth first, the root's first
  NodeId root_id = 0;
  bool whole_scan_stale = false;
  bool includes_administrator_measurements = false;

  friend bool operator==(const ScanOverview&, const ScanOverview&) = default;
};

// Expands every drive or folder closer than `depth` to the root; depth 0 gives the root alone.
std::expected<ScanOverview, ScanQueryError> scan_overview(const ScanSnapshot& snapshot,
                                                          std::uint64_t depth);

}  // namespace tallowbee::storage
