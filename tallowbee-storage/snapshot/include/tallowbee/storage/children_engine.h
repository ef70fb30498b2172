// One engine behind every children page: the stored scan's, the live tree's of a running scan
// and the demo trees'. The tree that answers offers the listed folder's children one at a time,
// each with the size and the modified time it knows; the engine filters and searches them,
// folds small ones into Smaller Items (restricted and Unknown Space entries never), orders
// them and cuts the page. It answers with the ids of the page's rows in display order, and the
// tree builds the items of only those. Where the trees' pages are meant to differ (which text
// the name sort reads, how ties break, the type key, the group's limit and page), the rules
// say so; everything else is one implementation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {

// The longest page of a folder, whatever was asked, and the bytes one answer may take: the
// longer the folder's path, the fewer rows fit.
inline constexpr std::uint64_t kMaxClampedPageRows = 128;
inline constexpr std::uint64_t kClampedPageBytes = 524'288;

// The rows of one page for a folder path of `path_bytes` bytes: 524,288 / (6 × bytes + 4096),
// at least 1 and at most the asked size and 128.
std::uint64_t clamped_page_size(std::uint64_t path_bytes, std::uint64_t page_size);

// A file's extension as the type key reads it: the text after the last dot of the lower-cased
// name, when that dot is neither the first nor the last character; empty for anything else.
std::string_view type_extension(NodeKind kind, std::string_view lower_name);

struct ChildrenPageRules {
  // What the name sort reads: the lower-cased name, or the normalized path.
  enum class NameKey : std::uint8_t { LowerCasedName, NormalizedPath };
  // What decides between children of equal keys before the last tie.
  enum class ChildTie : std::uint8_t { NormalizedPath, LowerCasedName };
  // The last tie between children: their place in the children list, or their NodeIds.
  enum class LastTie : std::uint8_t { ListPosition, NodeId };
  // What decides between rows of equal keys: the raw names, or the lower-cased names.
  enum class RowTie : std::uint8_t { RawName, LowerCasedName };

  NameKey name_key = NameKey::LowerCasedName;
  ChildTie child_tie = ChildTie::NormalizedPath;
  LastTie last_tie = LastTie::ListPosition;
  RowTie row_tie = RowTie::RawName;
  // The itemType key goes on to a file's extension after the kind's rank.
  bool type_by_extension = false;
  // The row limit of the grouping, and the least it counts as.
  std::uint64_t group_limit = kOverviewRowLimit;
  std::uint64_t minimum_group_limit = 2;
  // The children are put in the live order before the rows' order places the group among
  // them; the group's sums saturate instead of failing.
  bool group_on_first_page = false;

  // A stored scan's page: the projection's grouping under `group_limit`.
  static ChildrenPageRules stored(std::uint64_t group_limit);
  // A running scan's page of `page_rows` rows.
  static ChildrenPageRules live(std::uint64_t page_rows);
  // A demo tree's page.
  static ChildrenPageRules demo();
};

// One row of a planned page: a child's NodeId or the Smaller Items group.
using PlannedRow = std::variant<NodeId, SmallerItemsGroup>;

struct ChildrenPagePlan {
  std::vector<PlannedRow> rows;  // the page, in display order
  std::uint64_t total_items = 0;  // rows of the whole ordered list
};

class ChildrenPageEngine {
 public:
  // `folder_size_on_disk` is what the 0.5 % rule of the grouping compares with; the query's
  // page and page size are taken as they are.
  ChildrenPageEngine(const StorageNodes& nodes, NodeId folder, const ChildrenQuery& query,
                     const ChildrenPageRules& rules, std::uint64_t folder_size_on_disk);
  ~ChildrenPageEngine();
  ChildrenPageEngine(const ChildrenPageEngine&) = delete;
  ChildrenPageEngine& operator=(const ChildrenPageEngine&) = delete;

  // The next child of the folder's list that the tree shows, with its size and time.
  void offer(NodeId child, StorageSize size, std::uint64_t modified_at);

  // The page; SizeOverflow when the group's sums overflow (unless they saturate).
  std::expected<ChildrenPagePlan, ProjectionError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tallowbee::storage
