/*
 * Builds two StorageBackend answers from the simpler queries scan_item and scan_result_base, which
 * concrete back ends supply. A scan result is widened with the focused item and its ancestors,
 * within limits on count and path size.
 */
#include "tallowbee/backend/storage_backend.h"

#include <algorithm>

namespace tallowbee::backend {

// Matches anywhere in the text, so added words around it do no harm. Other reasons, such as
// `UnknownNode`, do not count as retryable.
bool is_retry_text(std::string_view text) {
  return text.find("Scan results are not ready: Busy") != std::string_view::npos ||
         text.find("Scan results are not ready: NotReady") != std::string_view::npos;
}

Answer<DiskItem> StorageBackend::disk_item(std::string_view scan_id, std::uint64_t node_id) {
  auto item = scan_item(scan_id, node_id);
  if (!item) return std::unexpected(std::move(item).error());
  // Copied before the item is moved from on the next line.
  std::string disk_path = item->path;
  return DiskItem{std::move(*item), std::move(disk_path)};
}

Answer<commands::ScanResult> StorageBackend::get_scan_result(std::string_view scan_id,
                                                             std::optional<std::uint64_t> focus) {
  auto result = scan_result_base(scan_id);
  if (!result) return result;
  const auto present = [&](std::uint64_t id) {
    return std::ranges::any_of(result->nodes,
                               [&](const commands::HierarchyNode& n) { return n.item.id == id; });
  };
  std::size_t added = 0;
  std::size_t path_bytes = 0;
  // Climbs from the focus to the first node already in the result. With focus 9, parent 4 and node
  // 4 present, only 9 is added. Added nodes count as present too, so a loop of parents also ends.
  for (std::optional<std::uint64_t> current = focus; current && !present(*current);) {
    auto item = scan_item(scan_id, *current);
    if (!item) {
      // A retryable failure discards the partial result, so the caller can ask again for the whole
      // chain.
      if (is_retry_text(item.error())) return std::unexpected(std::move(item).error());
      break;  // any other failure ends the chain with what it has
    }
    current = item->parent_id;
    path_bytes += item->path.size();
    result->nodes.push_back({std::move(*item), {}});
    // Checked after the push, so the item that crosses a limit is still kept.
    if (path_bytes > kFocusChainPathBytes || ++added >= kFocusChainItems) break;
  }
  return result;
}

}  // namespace tallowbee::backend
