// The children-page engine, and the node and row orders that every page shares.
#include "tallowbee/storage/children_engine.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "projection_keys.h"
#include "smaller_items.h"
#include "tallowbee/storage/unicode_text.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {
namespace detail {

// One selected child of the listed folder, small so that 100,000 of them stay cheap to move.
// Node ids are 32-bit in the tree.
struct Kept {
  std::uint32_t id;
  std::uint32_t key;    // index in the PathKeys, which is also its place among the offered
  // Stays 0 in a name sort, where the names behind `key` decide instead.
  std::uint64_t value;  // the sort key when it is a number: size on disk, type rank or time
};

}  // namespace detail

namespace {

using detail::Kept;

using Rules = ChildrenPageRules;

// start = page × size, or n when that overflows or passes n; end = min(start + size, n).
std::pair<std::size_t, std::size_t> page_bounds(std::uint64_t page, std::uint64_t page_size,
                                                std::size_t n) {
  // Starting from n makes a page past the end empty rather than an error. With 120 rows and a size
  // of 50, page 2 gives 100 to 120, and page 3 gives 150, cut to 120, so start equals end.
  std::uint64_t start = n;
  // The division tells whether the product would wrap before it is taken. A size of 0 is tested
  // first, since dividing by it is undefined; it then yields the empty range 0 to 0.
  if (page_size == 0 || page <= std::numeric_limits<std::uint64_t>::max() / page_size) {
    start = std::min<std::uint64_t>(page * page_size, n);
  }
  // The size is cut to n before the addition, so a huge page size cannot wrap the sum back below
  // start.
  const std::uint64_t end = std::min<std::uint64_t>(start + std::min<std::uint64_t>(page_size, n), n);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

// Compares instead of subtracting, because the difference of two unsigned keys wraps when a is the
// smaller.
template <typename Number>
int compare_numbers(Number a, Number b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// An order of 0 gives false in both directions, as a strict ordering needs. Callers go on to their
// tie-breakers before they ask about equal keys.
bool direction_orders(int order, SortDirection direction) {
  return direction == SortDirection::Ascending ? order < 0 : order > 0;
}

std::uint64_t number_key(ChildrenSort sort, std::uint64_t size_on_disk, NodeKind kind,
                         std::uint64_t modified_at) {
  switch (sort) {
    case ChildrenSort::Size:
      return size_on_disk;
    case ChildrenSort::ItemType:
      return type_rank(kind);
    case ChildrenSort::Modified:
      return modified_at;
    // Every row of a name sort gets the number 0, so the number cannot decide anything there.
    case ChildrenSort::Name:
      break;
  }
  return 0;
}

// A row with its sort key worked out once.
struct RowKey {
  std::uint64_t number = 0;    // size on disk, type rank or modified time
  std::string lower_name;      // for the name sort and the lower-cased tie
  // Filled by State::row_key alone, and only for a type sort whose rules ask for it. Elsewhere it
  // is empty on both sides and compares equal.
  std::string extension;       // for the type key by extension
  std::string name;            // the raw name, the tie-breaker
};

// The direction turns only the sort key, never the tie. Of two rows of 4096 bytes named "a" and
// "b", "a" comes first whether sizes rise or fall.
bool row_key_before(ChildrenSort sort, SortDirection direction, Rules::RowTie tie,
                    const RowKey& a, const RowKey& b) {
  int order = sort == ChildrenSort::Name ? a.lower_name.compare(b.lower_name)
                                         : compare_numbers(a.number, b.number);
  if (order == 0 && sort == ChildrenSort::ItemType) order = a.extension.compare(b.extension);
  if (order != 0) return direction_orders(order, direction);
  // Names that differ only in letter case are equal here, so the stable sort leaves them in the
  // order they came in.
  if (tie == Rules::RowTie::LowerCasedName) return a.lower_name < b.lower_name;
  return a.name.compare(b.name) < 0;
}

// Gives the group a key comparable with those of real rows. It has no modified time of its own and
// counts as 0, which puts it at the old end of a sort by time.
RowKey group_row_key(ChildrenSort sort, const SmallerItemsGroup& group) {
  RowKey key;
  key.name = kSmallerItemsName;
  key.lower_name = lowercase_name(kSmallerItemsName);
  key.number = number_key(sort, group.size_on_disk_bytes, NodeKind::folder(), 0);
  // Replaces the folder rank that number_key has just given, so the group takes its own place
  // among the types.
  if (sort == ChildrenSort::ItemType) key.number = kSmallerItemsTypeRank;
  return key;
}

// Leaves the extension empty: in a type sort, items of one rank go straight to the name tie.
RowKey item_row_key(ChildrenSort sort, const SnapshotItem& item) {
  RowKey key;
  key.name = item.name;
  key.lower_name = lowercase_name(item.name);
  key.number = number_key(sort, item.size.size_on_disk_bytes, item.kind, item.modified_at);
  return key;
}

// Sorts positions rather than rows, so each key, with its lower-cased strings, is built once per
// row and not once per comparison. Rows that tie completely keep their incoming order, which
// grouped() relies on after it has arranged them.
template <typename Row, typename KeyOf>
void stable_sort_rows(std::vector<Row>& rows, KeyOf key_of, ChildrenSort sort,
                      SortDirection direction, Rules::RowTie tie) {
  if (rows.size() < 2) return;
  std::vector<RowKey> keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) keys.push_back(key_of(row));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return row_key_before(sort, direction, tie, keys[a], keys[b]);
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  // The keys were all taken before this point, and each position occurs once in `order`, so no row
  // is read after it has been moved from.
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// The order of children: the key under the direction, the tie of the rules, then the last tie.
class ChildOrder {
 public:
  // Holds pointers because the standard algorithms copy their comparator by value. The rules,
  // nodes and keys must therefore outlive every sort that uses it.
  ChildOrder(ChildrenSort sort, SortDirection direction, const Rules& rules,
             const StorageNodes& nodes, detail::PathKeys& keys)
      : sort_(sort), direction_(direction), rules_(&rules), nodes_(&nodes), keys_(&keys) {}

  // Most children differ in a number key; only the rest take the longer way.
  bool operator()(const Kept& a, const Kept& b) const {
    if (sort_ != ChildrenSort::Name && a.value != b.value) {
      return direction_ == SortDirection::Ascending ? a.value < b.value : a.value > b.value;
    }
    return tied_or_named(a, b);
  }

 private:
  // The direction applies to the sort key alone; both ties below always ascend. The last tie
  // separates any two children offered once each, so the order is total. The unstable algorithms
  // in expanded() depend on that: with equal elements, neighbouring pages could repeat one child
  // and lose another.
  [[gnu::noinline]] bool tied_or_named(const Kept& a, const Kept& b) const {
    int order = compare_keys(a, b);
    if (order != 0) return direction_orders(order, direction_);
    order = rules_->child_tie == Rules::ChildTie::NormalizedPath ? keys_->compare_paths(a.key, b.key)
                                                                 : keys_->compare_names(a.key, b.key);
    if (order != 0) return order < 0;
    return rules_->last_tie == Rules::LastTie::ListPosition ? a.key < b.key : a.id < b.id;
  }

  int compare_keys(const Kept& a, const Kept& b) const {
    if (sort_ == ChildrenSort::Name) {
      return rules_->name_key == Rules::NameKey::LowerCasedName ? keys_->compare_names(a.key, b.key)
                                                                : keys_->compare_paths(a.key, b.key);
    }
    const int order = compare_numbers(a.value, b.value);
    if (order != 0 || sort_ != ChildrenSort::ItemType || !rules_->type_by_extension) return order;
    // Both of one rank: only files carry an extension.
    const NodeKind kind = nodes_->kind(a.id);
    if (kind != NodeKind::file()) return 0;
    // Copied before the second lower_name call, so the comparison does not need the first view to
    // outlive that call.
    const std::string first(type_extension(kind, keys_->lower_name(a.key)));
    return first.compare(type_extension(kind, keys_->lower_name(b.key)));
  }

  ChildrenSort sort_;
  SortDirection direction_;
  const Rules* rules_;
  const StorageNodes* nodes_;
  detail::PathKeys* keys_;
};

}  // namespace

// The result is a view into lower_name and lives no longer than it. "a.tar.gz" gives "gz"; a
// leading dot as in ".profile", a trailing dot as in "notes." and a name without a dot all give an
// empty extension, which sorts before the others when ascending.
std::string_view type_extension(NodeKind kind, std::string_view lower_name) {
  if (kind != NodeKind::file()) return {};
  const auto dot = lower_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == lower_name.size()) return {};
  return lower_name.substr(dot + 1);
}

// Estimates the bytes of one row from the path length and returns how many such rows fit in
// kClampedPageBytes, never above the requested size or kMaxClampedPageRows. A path of 100 bytes
// counts as 6 × 100 + 4096 = 4696.
std::uint64_t clamped_page_size(std::uint64_t path_bytes, std::uint64_t page_size) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The test is the multiplication and addition solved for path_bytes, so the sum cannot wrap; a
  // longer path saturates to the maximum.
  const std::uint64_t cost = path_bytes > (kMax - 4096) / 6 ? kMax : 6 * path_bytes + 4096;
  const std::uint64_t fitting = cost > kClampedPageBytes ? 0 : kClampedPageBytes / cost;
  // A row too large for the budget still gets a page of one, so paging can advance. A requested
  // size of 0 stays 0.
  return std::min({std::max<std::uint64_t>(fitting, 1), page_size, kMaxClampedPageRows});
}

ChildrenPageRules ChildrenPageRules::stored(std::uint64_t group_limit) {
  ChildrenPageRules rules;
  rules.group_limit = group_limit;
  return rules;
}

// The group limit follows the rows of the page up to kOverviewRowLimit. With group_on_first_page,
// grouped() first arranges the children by ChildOrder and then lets the row sort place the group.
ChildrenPageRules ChildrenPageRules::live(std::uint64_t page_rows) {
  ChildrenPageRules rules;
  rules.name_key = NameKey::NormalizedPath;
  rules.last_tie = LastTie::NodeId;
  rules.group_limit = std::min(page_rows, kOverviewRowLimit);
  rules.minimum_group_limit = 1;
  rules.group_on_first_page = true;
  return rules;
}

// Children and rows both break ties by lower-cased name. Children still equal after that fall back
// to the node id when expanded.
ChildrenPageRules ChildrenPageRules::demo() {
  ChildrenPageRules rules;
  rules.child_tie = ChildTie::LowerCasedName;
  rules.last_tie = LastTie::NodeId;
  rules.row_tie = RowTie::LowerCasedName;
  rules.type_by_extension = true;
  return rules;
}

// Holds what offer() gathers until finish() turns it into a plan. The nodes are kept by reference
// and must outlive the engine, while the rules are copied.
struct ChildrenPageEngine::State {
  State(const StorageNodes& nodes, NodeId folder, const ChildrenQuery& query, const Rules& rules,
        std::uint64_t folder_size_on_disk)
      : nodes(nodes),
        folder(folder),
        sort(query.sort),
        direction(query.direction),
        page(query.page),
        page_size(query.page_size),
        rules(rules),
        search(children_search_text(query.search)),
        criteria(query.criteria()),
        category_filter(query.filter != ChildrenFilter::All && query.filter != ChildrenFilter::Files &&
                        query.filter != ChildrenFilter::Folders),
        keys(nodes, folder),
        kept_buffer(reused_kept()) {
    // Whether `split` is filled is the mode switch that offer() and finish() test. Expanding may
    // keep every child, so room for all of them is reserved at once; grouping hands the children
    // to the split instead.
    if (query.expand_smaller_items) {
      kept_buffer->reserve(nodes.child_count(folder));
      keys.reserve(nodes.child_count(folder));
    } else {
      split.emplace(nodes, folder_size_on_disk, false, keys,
                    detail::SplitOptions{rules.minimum_group_limit, rules.group_on_first_page});
    }
  }

  // One vector for each thread, which outlives the engine, so a later listing on the same thread
  // need not grow a new one from nothing.
  static std::vector<Kept>& reused_kept() {
    thread_local std::vector<Kept> kept;
    return kept;
  }

  std::uint64_t value_of(NodeId child, std::uint64_t size_on_disk, std::uint64_t modified_at) const {
    return number_key(sort, size_on_disk, nodes.kind(child), modified_at);
  }

  // The raw name of a row: file_name_of_path, invalid sequences as U+FFFD.
  std::string shown_name(NodeId id) {
    const std::string_view name = keys.name_of(id, path);
    return repaired_utf8(name).value_or(std::string(name));
  }

  // The lower-cased name comes from the shared keys by entry.key, and the raw name from the node
  // id with its invalid bytes repaired. The extension is cut from the lower-cased copy, so that
  // extensions compare without regard to case.
  RowKey row_key(const detail::KeyedEntry& entry) {
    RowKey key;
    key.name = shown_name(entry.id);
    key.lower_name = std::string(keys.lower_name(entry.key));
    const NodeKind kind = nodes.kind(entry.id);
    key.number = value_of(entry.id, entry.size_on_disk_bytes, entry.modified_at);
    if (sort == ChildrenSort::ItemType && rules.type_by_extension) {
      key.extension = std::string(type_extension(kind, key.lower_name));
    }
    return key;
  }

  ChildrenPagePlan expanded();
  std::expected<ChildrenPagePlan, ProjectionError> grouped();

  const StorageNodes& nodes;
  NodeId folder;
  ChildrenSort sort;
  SortDirection direction;
  std::uint64_t page;
  std::uint64_t page_size;
  Rules rules;
  std::optional<std::string> search;
  ChildrenFilterCriteria criteria;
  bool category_filter;
  // Filtering and searching look at each child once; only what the page order needs is kept:
  // every selected child when expanded, the visible candidates when grouped.
  detail::PathKeys keys;
  detail::Reused<std::vector<Kept>> kept_buffer;
  // Built with `keys`, and declared after it so that it is destroyed first.
  std::optional<detail::SmallerItemsSplit> split;
  // Scratch text for name_of, reused from child to child to save allocations. A name obtained with
  // it should be used up before the next call that takes the same buffer.
  std::string path;
  std::string lower;
};

ChildrenPageEngine::ChildrenPageEngine(const StorageNodes& nodes, NodeId folder,
                                       const ChildrenQuery& query, const ChildrenPageRules& rules,
                                       std::uint64_t folder_size_on_disk)
    : state_(std::make_unique<State>(nodes, folder, query, rules, folder_size_on_disk)) {}

// Defined here because unique_ptr can delete State only where the type is complete.
ChildrenPageEngine::~ChildrenPageEngine() = default;

// Call it once for each child, in listing order, and before finish(): the position among the kept
// children becomes the last tie under LastTie::ListPosition. The filter runs first, then the
// search, and only a child that passes both is stored.
void ChildrenPageEngine::offer(NodeId child, StorageSize size, std::uint64_t modified_at) {
  State& s = *state_;
  const NodeKind kind = s.nodes.kind(child);
  const NodeKind::Variant variant = kind.variant();
  // Only a category filter reads the path, and only for files and links.
  const bool needs_path = s.category_filter && (variant == NodeKind::Variant::File ||
                                                variant == NodeKind::Variant::NameSurrogate);
  // The name is all that the category and the search read of the path.
  std::string_view name;
  if (needs_path || s.search) name = s.keys.name_of(child, s.path);
  if (!children_filter_matches(s.criteria, name, kind, size.size_on_disk_bytes, modified_at)) return;
  if (s.search) {
    s.lower.clear();
    detail::append_lowercase_name(name, s.lower);
    // A plain byte search is enough to ignore case, since children_search_text has already
    // lower-cased the wanted text.
    if (s.lower.find(*s.search) == std::string::npos) return;
  }
  // Children dropped above never reach the split, so the group stands for matching children only.
  if (s.split) {
    s.split->add(child, size, modified_at);
    return;
  }
  // Only kept children are added to the keys, so `key` counts selected children and not all the
  // children of the folder.
  s.kept_buffer->push_back(Kept{static_cast<std::uint32_t>(child),
                                static_cast<std::uint32_t>(s.keys.add(child)),
                                number_key(s.sort, size.size_on_disk_bytes, kind, modified_at)});
}

ChildrenPagePlan ChildrenPageEngine::State::expanded() {
  std::vector<Kept>& kept = *kept_buffer;
  ChildrenPagePlan plan;
  plan.total_items = kept.size();
  const auto [start, end] = page_bounds(page, page_size, kept.size());
  // An empty page needs no ordering, and the test also keeps nth_element from being given the end
  // as its position.
  if (start < end) {
    // Only the requested page is put in order: the elements before it are just selected.
    const ChildOrder order(sort, direction, rules, nodes, keys);
    // Leaves the right element at `start`, with only earlier ones before it, so partial_sort can
    // ignore that front part. For page 2 of 50 among 1000 children, this settles position 100 and
    // the next call sorts 100 to 150 out of the remaining 900.
    if (start > 0) std::nth_element(kept.begin(), kept.begin() + start, kept.end(), order);
    std::partial_sort(kept.begin() + start, kept.begin() + end, kept.end(), order);
  }
  plan.rows.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) plan.rows.emplace_back(NodeId{kept[i].id});
  return plan;
}

// Unlike expanded(), this orders the complete list of rows and then cuts the page out, because the
// group's place is known only once it is compared with the visible children.
std::expected<ChildrenPagePlan, ProjectionError> ChildrenPageEngine::State::grouped() {
  auto projected = split->finish(rules.group_limit);
  if (!projected) return std::unexpected(projected.error());
  const bool has_group = projected->group_count > 0;
  const SmallerItemsGroup group = detail::group_of(folder, *projected);
  using Entry = std::variant<detail::KeyedEntry, SmallerItemsGroup>;
  auto key_of = [&](const Entry& row) {
    if (const auto* entry = std::get_if<detail::KeyedEntry>(&row)) return row_key(*entry);
    return group_row_key(sort, std::get<SmallerItemsGroup>(row));
  };
  auto planned = [](const Entry& row) -> PlannedRow {
    if (const auto* entry = std::get_if<detail::KeyedEntry>(&row)) return entry->id;
    return std::get<SmallerItemsGroup>(row);
  };

  ChildrenPagePlan plan;
  std::vector<Entry> rows;
  rows.reserve(projected->visible.size() + 1);
  if (rules.group_on_first_page) {
    // The children take the live order first; the rows' order then places the group among
    // them in the whole listing, so that its pages join up when restricted rows outgrow one.
    std::vector<Kept> visible;
    visible.reserve(projected->visible.size());
    for (std::size_t i = 0; i < projected->visible.size(); ++i) {
      const detail::KeyedEntry& entry = projected->visible[i];
      visible.push_back(Kept{static_cast<std::uint32_t>(entry.id), static_cast<std::uint32_t>(entry.key),
                             value_of(entry.id, entry.size_on_disk_bytes, entry.modified_at)});
    }
    // Positions are sorted because a Kept does not carry the whole entry; they lead back to
    // `projected->visible` afterwards. std::sort need not be stable here, as ChildOrder leaves no
    // ties.
    std::vector<std::size_t> order(visible.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const ChildOrder before(sort, direction, rules, nodes, keys);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return before(visible[a], visible[b]); });
    for (std::size_t i : order) rows.emplace_back(projected->visible[i]);
    // Appended last, so the group follows any child it ties with completely; otherwise the stable
    // sort below moves it to its place.
    if (has_group) rows.emplace_back(group);
  } else {
    // The sequence of these callbacks matters only for rows that tie completely, which the stable
    // sort keeps as they came.
    detail::for_each_row(
        *projected,
        [&](const detail::KeyedEntry& entry) {
          rows.emplace_back(entry);
          return true;
        },
        [&] {
          rows.emplace_back(group);
          return true;
        });
  }
  stable_sort_rows(rows, key_of, sort, direction, rules.row_tie);
  // Counts the group as one row, however many children it stands for.
  plan.total_items = rows.size();
  const auto [start, end] = page_bounds(page, page_size, rows.size());
  // The tail goes first: erasing the front would shift the rows and make `end` point at the wrong
  // one.
  rows.erase(rows.begin() + end, rows.end());
  rows.erase(rows.begin(), rows.begin() + start);
  plan.rows.reserve(rows.size());
  for (const Entry& row : rows) plan.rows.push_back(planned(row));
  return plan;
}

// Only the split can fail, so an expanded listing always yields a plan.
std::expected<ChildrenPagePlan, ProjectionError> ChildrenPageEngine::finish() {
  if (!state_->split) return state_->expanded();
  return state_->grouped();
}

// Builds both paths anew on each call, which suits comparing a pair better than sorting a long
// list. Equal keys fall back to the normalized path, ascending in both directions.
bool compare_scan_nodes(const ScanSnapshot& snapshot, ChildrenSort sort,
                        SortDirection direction, NodeId a, NodeId b) {
  const StorageNodes& nodes = snapshot.tree.nodes;
  const std::string path_a = nodes.path(a);
  const std::string path_b = nodes.path(b);
  int order = 0;
  switch (sort) {
    case ChildrenSort::Size:
      order = compare_numbers(nodes.accounted_size(a).size_on_disk_bytes,
                              nodes.accounted_size(b).size_on_disk_bytes);
      break;
    case ChildrenSort::Name:
      order = lowercase_name(file_name_of_path(path_a))
                  .compare(lowercase_name(file_name_of_path(path_b)));
      break;
    case ChildrenSort::ItemType:
      order = compare_numbers(type_rank(nodes.kind(a)), type_rank(nodes.kind(b)));
      break;
    case ChildrenSort::Modified:
      order = compare_numbers(snapshot.modified_times.at(a), snapshot.modified_times.at(b));
      break;
  }
  if (order != 0) return direction_orders(order, direction);
  return normalize_windows_path(path_a).text() < normalize_windows_path(path_b).text();
}

// Works out both keys on every call. It uses the same keys and raw-name tie as sort_live_children,
// so the two agree on the order.
bool compare_child_rows(ChildrenSort sort, SortDirection direction, const ChildRow& a,
                        const ChildRow& b) {
  auto key_of = [sort](const ChildRow& row) {
    if (const auto* item = std::get_if<SnapshotItem>(&row)) return item_row_key(sort, *item);
    return group_row_key(sort, std::get<SmallerItemsGroup>(row));
  };
  return row_key_before(sort, direction, Rules::RowTie::RawName, key_of(a), key_of(b));
}

// Sorts in place with one key per row; rows equal in key and raw name keep their places.
void sort_live_children(const ChildrenQuery& query, std::vector<ChildRow>& rows) {
  auto key_of = [&](const ChildRow& row) {
    if (const auto* item = std::get_if<SnapshotItem>(&row)) return item_row_key(query.sort, *item);
    return group_row_key(query.sort, std::get<SmallerItemsGroup>(row));
  };
  stable_sort_rows(rows, key_of, query.sort, query.direction, Rules::RowTie::RawName);
}

}  // namespace tallowbee::storage
