// Names and path order of many children of one folder, worked out at most once per child and
// only when a query needs them. The children pages, the Smaller Items projection and the
// overview order siblings by normalized path; normalizing 100,000 full paths per page would
// cost more than the rest of the page, so siblings are compared by their lower-cased names
// wherever that gives the same order (see PathKeys::compare_paths).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/tree.h"

namespace tallowbee::storage::detail {

// A buffer whose capacity stays with the calling thread between queries. A page of a folder of
// 100,000 children needs a few megabytes of scratch; allocated afresh each time, the allocator
// hands them back to the system after every page and the next page pays for faulting them in
// again, which costs more than the page itself. Buffers above the bound are released as usual.
template <typename Buffer>
class Reused {
 public:
  static constexpr std::size_t kMaxKeptBytes = 64u << 20;

  explicit Reused(Buffer& slot) : slot_(slot), buffer_(std::move(slot)) { buffer_.clear(); }
  Reused(const Reused&) = delete;
  Reused& operator=(const Reused&) = delete;
  ~Reused() {
    if (buffer_.capacity() * sizeof(typename Buffer::value_type) > kMaxKeptBytes) return;
    buffer_.clear();
    slot_ = std::move(buffer_);
  }

  Buffer& operator*() { return buffer_; }
  Buffer* operator->() { return &buffer_; }

 private:
  Buffer& slot_;
  Buffer buffer_;
};

// Appends lowercase_name of the name.
void append_lowercase_name(std::string_view name, std::string& out);

class PathKeys {
 public:
  PathKeys(const StorageNodes& nodes, NodeId folder);
  PathKeys(const PathKeys&) = delete;
  PathKeys& operator=(const PathKeys&) = delete;

  // Registers a node; the keys are indexed in registration order.
  std::size_t add(NodeId id) {
    infos_->push_back(Info{static_cast<std::uint32_t>(id), 0, 0, -1, kUnknown});
    return infos_->size() - 1;
  }
  void reserve(std::size_t count) {
    infos_->reserve(count);
    lower_names_->reserve(count * 16);
  }

  // The node's full path; valid until the next call on this object.
  std::string_view path(std::size_t key);
  // file_name_of_path of any node's path, built into `buffer`; no key needed.
  std::string_view name_of(NodeId id, std::string& buffer) const;
  // file_name_of_path of the path, lower-cased; valid until the next key is worked out.
  std::string_view lower_name(std::size_t key);
  // The order of the two lower-cased names.
  int compare_names(std::size_t a, std::size_t b);
  // The order of the two nodes' normalized paths: below 0, 0 or above 0.
  int compare_paths(std::size_t a, std::size_t b);

 private:
  enum State : std::uint8_t { kUnknown, kSibling, kOther };

  struct Info {
    std::uint32_t id;  // node ids are 32-bit in the tree
    std::uint32_t lower_offset;
    std::uint32_t lower_length;
    std::int32_t normalized;  // index into normalized_, -1 before it is needed
    State state;
  };
  static std::vector<Info>& reused_infos();
  static std::string& reused_lower_names();

  // A child's text after the folder's path and one separator, when that is its file name.
  std::optional<std::string_view> plain_tail(NodeId id, std::string_view full) const;
  void describe(std::size_t key);
  const std::string& normalized(std::size_t key);

  const StorageNodes& nodes_;
  NodeId folder_;
  std::string folder_path_;
  // Whether appending a separator and a plain name to the folder's path can only append to
  // its normalized form (a short text might still turn into a verbatim or UNC prefix).
  bool prefix_stable_ = false;
  bool tail_is_name_ = false;
  bool verbatim_ = false;  // the folder's path has the "\\?\" prefix
  Reused<std::vector<Info>> infos_{reused_infos()};
  Reused<std::string> lower_names_{reused_lower_names()};
  std::vector<std::string> normalized_;
  std::string scratch_;
};

}  // namespace tallowbee::storage::detail
