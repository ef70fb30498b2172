/*
 * Compares paths by their normalized form, both for a single pair and for lookups.
 */
#include "tallowbee/cleanup/paths.h"

namespace tallowbee::cleanup {

bool same_normalized_path(std::string_view a, std::string_view b) {
  return storage::normalize_windows_path(a) == storage::normalize_windows_path(b);
}

std::optional<std::size_t> FirstByPath::find(std::string_view path) const {
  // The lookup finds a path only if the map's keys were normalized the same way.
  auto found = first_.find(storage::normalize_windows_path(path));
  if (found == first_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tallowbee::cleanup
