// The one path comparison of the review, the approvals, the deletion outcomes and the progress
// relay: two paths are the same when their normalized forms are byte-equal.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tallowbee/storage/windows_path.h"

namespace tallowbee::cleanup {

bool same_normalized_path(std::string_view a, std::string_view b);

// The first of a list's entries that is the same path as a given one, by the comparison
// above, found without walking the list: a basket may hold thousands of items, and the
// review and the deletion look each of them up.
class FirstByPath {
 public:
  template <typename Range, typename PathOf>
  FirstByPath(const Range& entries, PathOf path_of) {
    std::size_t index = 0;
    for (const auto& entry : entries) first_.try_emplace(storage::normalize_windows_path(path_of(entry)), index++);
  }
  std::optional<std::size_t> find(std::string_view path) const;

 private:
  std::unordered_map<storage::NormalizedWindowsPath, std::size_t> first_;
};

}  // namespace tallowbee::cleanup
