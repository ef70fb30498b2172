// Children pages of a stored scan over the children-page engine, and the search text.
#include <algorithm>

#include "tallowbee/storage/children_engine.h"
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
  // The caller makes sure that `length` bytes exist from `at` on; nothing here checks the end of
  // the text.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x80 ? lead : 0xFFFD;
  // The shift leaves only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. E3 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if ((byte & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (byte & 0x3F);
  }
  return value;
}

// A stray continuation byte counts as length 1, which code_point_at turns into U+FFFD, so trimming
// stops there.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Returns a view into `text`, without copying. Malformed or cut-off sequences count as visible
// text and end the trimming on their side.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length > text.size() || !is_white_space(code_point_at(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes to find the lead. For C2 A0 it moves once,
    // finds a length of 2 and removes the no-break space.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::size_t length = text.size() - start;
    // The lead must announce exactly the bytes found, or the tail is not one whole character.
    if (sequence_length(static_cast<unsigned char>(text[start])) != length ||
        !is_white_space(code_point_at(text, start, length))) {
      break;
    }
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace

// Files must stay alone in their rank: the extension comparison of ChildOrder takes equal ranks to
// mean that both are files.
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
  // Blank text means no search at all, so offer() need not fetch names for it. "  Foo " becomes
  // "foo".
  if (trimmed.empty()) return std::nullopt;
  return lowercase_name(trimmed);
}

// `search_text` must already be lower-cased, as children_search_text returns it; an empty one
// matches every name.
bool name_matches_search(std::string_view name, std::string_view search_text) {
  return lowercase_name(name).find(search_text) != std::string::npos;
}

std::expected<ChildrenPage, ScanQueryError> folder_children_page(const ScanSnapshot& snapshot,
                                                                 NodeId folder,
                                                                 const ChildrenQuery& query,
                                                                 std::uint64_t smaller_items_limit) {
  if (query.page_size == 0 || query.page_size > kMaxChildrenPageSize) {
    return std::unexpected(ScanQueryError::invalid_page_size(query.page_size));
  }
  const StorageNodes& nodes = snapshot.tree.nodes;
  // The id is checked before its kind is read, since the caller may pass one that is not in the
  // tree.
  if (!nodes.contains(folder)) return std::unexpected(ScanQueryError::unknown_node(folder));
  if (!nodes.kind(folder).holds_entries()) {
    return std::unexpected(ScanQueryError::not_a_container(folder));
  }

  ChildrenPageEngine engine(nodes, folder, query, ChildrenPageRules::stored(smaller_items_limit),
                            nodes.accounted_size(folder).size_on_disk_bytes);
  // The order of this loop becomes the list position that the engine can use as its last tie.
  for (NodeId child : nodes.children(folder)) {
    engine.offer(child, nodes.accounted_size(child), snapshot.modified_times.at(child));
  }
  auto plan = engine.finish();
  if (!plan) return std::unexpected(ScanQueryError::projection(plan.error()));

  ChildrenPage page;
  page.parent_id = folder;
  page.page = query.page;
  page.page_size = query.page_size;
  // The total covers the whole listing, not just this page, so callers can work out how many pages
  // there are.
  page.total_items = plan->total_items;
  page.items.reserve(plan->rows.size());
  for (const PlannedRow& row : plan->rows) {
    if (const auto* group = std::get_if<SmallerItemsGroup>(&row)) {
      page.items.emplace_back(*group);
      continue;
    }
    auto item = storage_item_of_node(snapshot, std::get<NodeId>(row));
    // One item that cannot be built fails the whole page; no shortened page is returned.
    if (!item) return std::unexpected(item.error());
    page.items.emplace_back(std::move(*item));
  }
  return page;
}

}  // namespace tallowbee::storage
