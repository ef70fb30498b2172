// Names and path order of many children of one folder, worked out at most once per child and
// only when a query needs them. The children pages, the Smaller Items projection and the
// overview order siblings by normalized path; normalizing 100,000 full paths per page would
// cost more than the rest of the page, so siblings are compared by their lower-cased names
// wherever that gives the same order (see PathKeys::compare_paths).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/model.h"

namespace tallowbee::storage::detail {

// Appends lowercase_name of the name.
void append_lowercase_name(std::string_view name, std::string& out);

class PathKeys {
 public:
  PathKeys(const StorageNodes& nodes, NodeId folder);

  // Registers a node; the keys are indexed in registration order.
  std::size_t add(NodeId id) {
    infos_.push_back(Info{id, 0, 0, -1, kUnknown});
    return infos_.size() - 1;
  }
  void reserve(std::size_t count) { infos_.reserve(count); }
  std::size_t size() const { return infos_.size(); }
  NodeId id(std::size_t key) const { return infos_[key].id; }

  // The node's full path; valid until the next call on this object.
  std::string_view path(std::size_t key);
  // file_name_of_path of the path, lower-cased; valid until the next key is worked out.
  std::string_view lower_name(std::size_t key);
  // The order of the two lower-cased names.
  int compare_names(std::size_t a, std::size_t b);
  // The order of the two nodes' normalized paths: below 0, 0 or above 0.
  int compare_paths(std::size_t a, std::size_t b);

 private:
  enum State : std::uint8_t { kUnknown, kSibling, kOther };

  struct Info {
    NodeId id;
    std::uint64_t lower_offset;
    std::uint32_t lower_length;
    std::int64_t normalized;  // index into normalized_, -1 before it is needed
    State state;
  };

  void describe(std::size_t key);
  const std::string& normalized(std::size_t key);

  const StorageNodes& nodes_;
  NodeId folder_;
  std::string folder_path_;
  // Whether appending a separator and a plain name to the folder's path can only append to
  // its normalized form (a short text might still turn into a verbatim or UNC prefix).
  bool prefix_stable_ = false;
  std::vector<Info> infos_;
  std::string lower_names_;
  std::vector<std::string> normalized_;
  std::string scratch_;
};

}  // namespace tallowbee::storage::detail
