/*
 * Keeps, for each scan whose full-root measurement is under way, the paths deleted since it began,
 * so the merge can take them out of the helper's results. start opens a list, record adds to all
 * open lists, and take hands one back and closes it.
 */
#include "tallowbee/backend/elevation.h"

#include <algorithm>
#include <iterator>

#include "tallowbee/backend/real_backend.h"

namespace tallowbee::backend {

void DeletedDuringFullRoot::start(const std::string& scan_id) {
  // Starting again for the same scan empties its list.
  by_scan_.insert_or_assign(scan_id, std::vector<std::string>{});
}

void DeletedDuringFullRoot::record(const std::vector<std::string>& paths) {
  for (auto& [scan_id, deleted] : by_scan_)
    deleted.insert(deleted.end(), paths.begin(), paths.end());
}

std::vector<std::string> DeletedDuringFullRoot::take(const std::string& scan_id,
                                                     std::string_view root) {
  auto found = by_scan_.find(scan_id);
  if (found == by_scan_.end()) return {};
  std::vector<std::string> below;
  std::ranges::copy_if(found->second, std::back_inserter(below), [&](const std::string& path) {
    // Keeps strict descendants: for root /a, /a/b passes and /a itself does not.
    return is_path_within(path, root) && !same_normalized_path(path, root);
  });
  by_scan_.erase(found);
  return below;
}

void DeletedDuringFullRoot::drop_if(const std::function<bool(const std::string&)>& gone) {
  std::erase_if(by_scan_, [&](const auto& entry) { return gone(entry.first); });
}

}  // namespace tallowbee::backend
