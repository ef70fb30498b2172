// An order-independent digest of a finished scan: two scans of one disk agree on it when
// they found the same nodes with the same fields, sibling order and modified times, and
// the node ids that are fixed (the root first, "Unknown Space" last), whatever order
// their directories were merged in. Nodes are named by path, never by id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/tree.h"

namespace tallowbee::scanner::testing {

class DigestHash {
 public:
  void bytes(std::string_view text) {
    number(text.size());
    for (unsigned char c : text) state_ = (state_ ^ c) * 0x100000001b3ull;
  }
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) state_ = (state_ ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
  }
  // Spread so that a sum of node hashes does not cancel out.
  std::uint64_t value() const {
    std::uint64_t z = state_ + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t tree_digest(const storage::StorageTree& tree,
                                 const std::vector<std::uint64_t>& modified_times) {
  const storage::StorageNodes& nodes = tree.nodes;
  auto size = [](DigestHash& h, storage::StorageSize s) {
    h.number(s.logical_bytes);
    h.number(s.size_on_disk_bytes);
  };
  std::uint64_t sum = 0;
  for (storage::NodeId id = 0; id < nodes.size(); ++id) {
    DigestHash h;
    h.bytes(nodes.path(id));
    h.bytes(nodes.parent(id) ? nodes.path(*nodes.parent(id)) : std::string("-"));
    h.bytes(storage::debug_string(nodes.kind(id)));
    auto measured = nodes.measured_size(id);
    h.number(measured.has_value());
    if (measured) size(h, *measured);
    size(h, nodes.accounted_size(id));
    h.number(nodes.flags(id).bits());
    h.number(static_cast<std::uint64_t>(nodes.risk(id)));
    h.number(static_cast<std::uint64_t>(nodes.own_risk(id)));
    if (auto identity = nodes.identity(id)) {
      h.number(identity->volume_serial);
      h.bytes(std::string_view(reinterpret_cast<const char*>(identity->file_id.data()),
                               identity->file_id.size()));
    }
    if (auto link = nodes.hard_link(id)) {
      h.bytes(nodes.path(link->owner));
      h.number(link->paths_seen);
    }
    h.bytes(nodes.link_target(id).value_or("-"));
    for (storage::NodeId child : nodes.children(id)) h.bytes(nodes.path(child));
    h.number(id < modified_times.size() ? modified_times[id] : ~0ull);
    sum += h.value();
  }
  DigestHash whole;
  whole.number(sum);
  whole.number(nodes.size());
  whole.bytes(nodes.size() > 0 ? nodes.path(tree.root_id) : "");
  whole.number(tree.root_id);
  whole.number(tree.unknown_space_id ? nodes.size() - *tree.unknown_space_id : 0);
  whole.number(tree.restricted_count);
  whole.number(tree.volume_used_bytes.value_or(~0ull));
  whole.number(tree.file_system ? static_cast<std::uint64_t>(*tree.file_system) + 1 : 0);
  for (auto reason : tree.approximation_reasons) whole.number(static_cast<std::uint64_t>(reason));
  return whole.value();
}

}  // namespace tallowbee::scanner::testing
