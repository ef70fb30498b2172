// The children pages of the largest folders below a focus, for a picture of it in one answer.
#include <algorithm>
#include <queue>
#include <tuple>

#include "tallowbee/storage/projection.h"

namespace tallowbee::storage {

std::vector<ChildrenPage> largest_folder_pages(const ScanSnapshot& snapshot, NodeId focus,
                                               const FolderPagesLimits& limits,
                                               const FolderPageOf& page_of) {
  const StorageNodes& nodes = snapshot.tree.nodes;
  std::vector<ChildrenPage> pages;
  if (!nodes.contains(focus) || !nodes.kind(focus).holds_entries()) return pages;

  // The largest first; of two of one size the lower id, so an answer never varies.
  struct Pending {
    std::uint64_t size_on_disk;
    NodeId id;
    std::uint64_t depth;
    bool operator<(const Pending& other) const {
      return std::tie(size_on_disk, other.id) < std::tie(other.size_on_disk, id);
    }
  };
  std::priority_queue<Pending> queue;
  const std::uint64_t focus_size = nodes.accounted_size(focus).size_on_disk_bytes;
  // The least size of a folder kept, never 0: size × share_divisor < focus_size exactly when
  // size < ⌈focus_size ÷ share_divisor⌉, which forms no product.
  const std::uint64_t least = std::max<std::uint64_t>(
      1, limits.share_divisor == 0
             ? 0
             : focus_size / limits.share_divisor + (focus_size % limits.share_divisor != 0 ? 1 : 0));
  queue.push({focus_size, focus, 0});
  std::uint64_t rows = 0;
  std::uint64_t path_bytes = 0;
  while (!queue.empty()) {
    const Pending next = queue.top();
    queue.pop();
    auto page = page_of(next.id);
    if (!page) break;
    std::uint64_t page_bytes = 0;
    for (const ChildRow& row : page->items) {
      if (const auto* item = std::get_if<SnapshotItem>(&row)) page_bytes += item->path.size();
    }
    if (rows + page->items.size() > limits.rows || path_bytes + page_bytes > limits.path_bytes) break;
    rows += page->items.size();
    path_bytes += page_bytes;
    if (next.depth < limits.depth) {
      for (const ChildRow& row : page->items) {
        const auto* item = std::get_if<SnapshotItem>(&row);
        if (item == nullptr || !item->kind.holds_entries() || item->child_count == 0) continue;
        if (item->size.size_on_disk_bytes < least) continue;
        queue.push({item->size.size_on_disk_bytes, item->id, next.depth + 1});
      }
    }
    pages.push_back(std::move(*page));
  }
  return pages;
}

}  // namespace tallowbee::storage
