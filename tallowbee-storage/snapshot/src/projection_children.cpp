// Children pages of a stored scan, and the row order that live pages share.
#include <algorithm>
#include <limits>
#include <numeric>

#include "projection_keys.h"
#include "smaller_items.h"
#include "tallowbee/storage/projection.h"

namespace tallowbee::storage {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence of `length` bytes at `at`; U+FFFD for anything
// else, which is never white space.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x80 ? lead : 0xFFFD;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if ((byte & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (byte & 0x3F);
  }
  return value;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length > text.size() || !is_white_space(code_point_at(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::size_t length = text.size() - start;
    if (sequence_length(static_cast<unsigned char>(text[start])) != length ||
        !is_white_space(code_point_at(text, start, length))) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

// start = page × size, or n when that overflows or passes n; end = min(start + size, n).
std::pair<std::size_t, std::size_t> page_bounds(std::uint64_t page, std::uint64_t page_size,
                                                std::size_t n) {
  std::uint64_t start = n;
  if (page_size == 0 || page <= std::numeric_limits<std::uint64_t>::max() / page_size) {
    start = std::min<std::uint64_t>(page * page_size, n);
  }
  const std::uint64_t end = std::min<std::uint64_t>(start + std::min<std::uint64_t>(page_size, n), n);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

template <typename Number>
int compare_numbers(Number a, Number b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool direction_orders(int order, SortDirection direction) {
  return direction == SortDirection::Ascending ? order < 0 : order > 0;
}

// A row with its sort key worked out once.
struct RowKey {
  std::uint64_t number = 0;  // size on disk, type rank or modified time
  std::string lower_name;    // for the name sort only
  std::string_view name;     // the raw name, the tie-breaker
};

RowKey row_key(ChildrenSort sort, const ChildRow& row) {
  RowKey key;
  if (const auto* item = std::get_if<SnapshotItem>(&row)) {
    key.name = item->name;
    switch (sort) {
      case ChildrenSort::Size:
        key.number = item->size.size_on_disk_bytes;
        break;
      case ChildrenSort::Name:
        key.lower_name = lowercase_name(item->name);
        break;
      case ChildrenSort::ItemType:
        key.number = type_rank(item->kind);
        break;
      case ChildrenSort::Modified:
        key.number = item->modified_at;
        break;
    }
    return key;
  }
  const auto& group = std::get<SmallerItemsGroup>(row);
  key.name = kSmallerItemsName;
  switch (sort) {
    case ChildrenSort::Size:
      key.number = group.size_on_disk_bytes;
      break;
    case ChildrenSort::Name:
      key.lower_name = lowercase_name(kSmallerItemsName);
      break;
    case ChildrenSort::ItemType:
      key.number = kSmallerItemsTypeRank;
      break;
    case ChildrenSort::Modified:
      key.number = 0;
      break;
  }
  return key;
}

bool row_key_before(ChildrenSort sort, SortDirection direction, const RowKey& a,
                    const RowKey& b) {
  const int order = sort == ChildrenSort::Name ? a.lower_name.compare(b.lower_name)
                                               : compare_numbers(a.number, b.number);
  if (order != 0) return direction_orders(order, direction);
  return a.name.compare(b.name) < 0;
}

void sort_rows(ChildrenSort sort, SortDirection direction, std::vector<ChildRow>& rows) {
  if (rows.size() < 2) return;
  std::vector<RowKey> keys;
  keys.reserve(rows.size());
  for (const ChildRow& row : rows) keys.push_back(row_key(sort, row));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return row_key_before(sort, direction, keys[a], keys[b]);
  });
  std::vector<ChildRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// One selected child of the listed folder, small so that 100,000 of them stay cheap to move.
// Node ids are 32-bit in the tree.
struct Kept {
  std::uint32_t id;
  std::uint32_t key;    // index in the PathKeys, which is also its place among the kept
  std::uint64_t value;  // the sort key when it is a number: size on disk, type rank or time
};

std::uint64_t number_key(ChildrenSort sort, std::uint64_t size_on_disk, NodeKind kind,
                         std::uint64_t modified_at) {
  switch (sort) {
    case ChildrenSort::Size:
      return size_on_disk;
    case ChildrenSort::ItemType:
      return type_rank(kind);
    case ChildrenSort::Modified:
      return modified_at;
    case ChildrenSort::Name:
      break;
  }
  return 0;
}

// The expanded order: the key under the direction, the normalized path, the children list.
class ExpandedOrder {
 public:
  ExpandedOrder(ChildrenSort sort, SortDirection direction, detail::PathKeys& keys)
      : sort_(sort), direction_(direction), keys_(&keys) {}

  bool operator()(const Kept& a, const Kept& b) const {
    int order = sort_ == ChildrenSort::Name ? keys_->compare_names(a.key, b.key)
                                            : compare_numbers(a.value, b.value);
    if (order != 0) return direction_orders(order, direction_);
    order = keys_->compare_paths(a.key, b.key);
    if (order != 0) return order < 0;
    return a.key < b.key;
  }

 private:
  ChildrenSort sort_;
  SortDirection direction_;
  detail::PathKeys* keys_;
};

std::expected<std::vector<ChildRow>, ScanQueryError> items_of(const ScanSnapshot& snapshot,
                                                               std::span<const Kept> kept) {
  std::vector<ChildRow> rows;
  rows.reserve(kept.size());
  for (const Kept& child : kept) {
    auto item = storage_item_of_node(snapshot, child.id);
    if (!item) return std::unexpected(item.error());
    rows.emplace_back(std::move(*item));
  }
  return rows;
}

}  // namespace

std::uint8_t type_rank(NodeKind kind) {
  switch (kind.variant()) {
    case NodeKind::Variant::Drive:
    case NodeKind::Variant::Folder:
      return 0;
    case NodeKind::Variant::File:
      return 1;
    case NodeKind::Variant::Restricted:
      return 2;
    case NodeKind::Variant::NameSurrogate:
      return 3;
    case NodeKind::Variant::UnknownSpace:
      return 4;
  }
  return 4;
}

std::optional<std::string> children_search_text(const std::optional<std::string>& search) {
  if (!search) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*search);
  if (trimmed.empty()) return std::nullopt;
  return lowercase_name(trimmed);
}

bool name_matches_search(std::string_view name, std::string_view search_text) {
  return lowercase_name(name).find(search_text) != std::string::npos;
}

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

bool compare_child_rows(ChildrenSort sort, SortDirection direction, const ChildRow& a,
                        const ChildRow& b) {
  return row_key_before(sort, direction, row_key(sort, a), row_key(sort, b));
}

void sort_live_children(const ChildrenQuery& query, std::vector<ChildRow>& rows) {
  sort_rows(query.sort, query.direction, rows);
}

std::expected<ChildrenPage, ScanQueryError> folder_children_page(const ScanSnapshot& snapshot,
                                                                 NodeId folder,
                                                                 const ChildrenQuery& query,
                                                                 std::uint64_t smaller_items_limit) {
  if (query.page_size == 0 || query.page_size > kMaxChildrenPageSize) {
    return std::unexpected(ScanQueryError::invalid_page_size(query.page_size));
  }
  const StorageNodes& nodes = snapshot.tree.nodes;
  if (!nodes.contains(folder)) return std::unexpected(ScanQueryError::unknown_node(folder));
  if (!nodes.kind(folder).holds_entries()) {
    return std::unexpected(ScanQueryError::not_a_container(folder));
  }

  const std::optional<std::string> search = children_search_text(query.search);
  const ChildrenFilterCriteria criteria = query.criteria();
  const bool category_filter =
      query.filter != ChildrenFilter::All && query.filter != ChildrenFilter::Files &&
      query.filter != ChildrenFilter::Folders;

  ChildrenPage page;
  page.parent_id = folder;
  page.page = query.page;
  page.page_size = query.page_size;

  // Filtering and searching look at each child once; only what the page order needs is kept:
  // every selected child when expanded, the visible candidates when grouped.
  detail::PathKeys keys(nodes, folder);
  thread_local std::vector<Kept> reused_kept;
  detail::Reused<std::vector<Kept>> kept_buffer(reused_kept);
  std::vector<Kept>& kept = *kept_buffer;
  std::optional<detail::SmallerItemsSplit> split;
  if (query.expand_smaller_items) {
    kept.reserve(nodes.child_count(folder));
    keys.reserve(nodes.child_count(folder));
  } else {
    split.emplace(nodes, nodes.accounted_size(folder).size_on_disk_bytes, false, keys);
  }
  std::string path;
  std::string lower;
  for (NodeId child : nodes.children(folder)) {
    const NodeKind kind = nodes.kind(child);
    const StorageSize size = nodes.accounted_size(child);
    const std::uint64_t modified_at = snapshot.modified_times.at(child);
    const NodeKind::Variant variant = kind.variant();
    // Only a category filter reads the path, and only for files and links.
    const bool needs_path = category_filter && (variant == NodeKind::Variant::File ||
                                                variant == NodeKind::Variant::NameSurrogate);
    // The name is all that the category and the search read of the path.
    std::string_view name;
    if (needs_path || search) name = keys.name_of(child, path);
    if (!children_filter_matches(criteria, name, kind, size.size_on_disk_bytes, modified_at)) {
      continue;
    }
    if (search) {
      lower.clear();
      detail::append_lowercase_name(name, lower);
      if (lower.find(*search) == std::string::npos) continue;
    }
    if (split) {
      split->add(child, size);
    } else {
      kept.push_back(Kept{static_cast<std::uint32_t>(child), static_cast<std::uint32_t>(keys.add(child)),
                          number_key(query.sort, size.size_on_disk_bytes, kind, modified_at)});
    }
  }

  if (!split) {
    const auto [start, end] = page_bounds(query.page, query.page_size, kept.size());
    if (start < end) {
      // Only the requested page is put in order: the elements before it are just selected.
      const ExpandedOrder order(query.sort, query.direction, keys);
      if (start > 0) std::nth_element(kept.begin(), kept.begin() + start, kept.end(), order);
      std::partial_sort(kept.begin() + start, kept.begin() + end, kept.end(), order);
    }
    auto rows = items_of(snapshot, std::span(kept).subspan(start, end - start));
    if (!rows) return std::unexpected(rows.error());
    page.items = std::move(*rows);
    page.total_items = kept.size();
    return page;
  }

  auto projected = split->finish(smaller_items_limit);
  if (!projected) return std::unexpected(ScanQueryError::projection(projected.error()));
  std::vector<ChildRow> rows;
  rows.reserve(projected->visible.size() + 1);
  std::optional<ScanQueryError> failure;
  detail::for_each_row(
      *projected,
      [&](const detail::KeyedEntry& entry) {
        auto item = storage_item_of_node(snapshot, entry.id);
        if (!item) {
          failure = item.error();
          return false;
        }
        rows.emplace_back(std::move(*item));
        return true;
      },
      [&] {
        rows.emplace_back(detail::group_of(folder, *projected));
        return true;
      });
  if (failure) return std::unexpected(*failure);
  sort_rows(query.sort, query.direction, rows);

  const auto [start, end] = page_bounds(query.page, query.page_size, rows.size());
  page.total_items = rows.size();
  page.items.assign(std::make_move_iterator(rows.begin() + start),
                    std::make_move_iterator(rows.begin() + end));
  return page;
}

}  // namespace tallowbee::storage
