// Write access to the node arena, for the building and merging operations of the tree only.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/detail/invariant.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage::detail {

class NodeWriter {
 public:
  static NodeRecord& record(StorageNodes& nodes, NodeId id) { return nodes.records_[id]; }
  static const NodeRecord& record(const StorageNodes& nodes, NodeId id) {
    return nodes.records_[id];
  }

  static StorageSize accounted(const StorageNodes& nodes, std::uint32_t id) {
    return nodes.accounted_of(nodes.records_[id], id);
  }
  static void set_accounted(StorageNodes& nodes, std::uint32_t id, StorageSize size) {
    NodeRecord& record = nodes.records_[id];
    if ((record.bits & NodeRecord::kSizeApart) == 0) {
      record.size = size;  // no measured size: the field is the accounted size
      return;
    }
    set_accounted_apart(nodes, id, size);
  }
  // The accounted size a node starts with: its measured size, or zero.
  static void reset_accounted(StorageNodes& nodes, std::uint32_t id) {
    if ((nodes.records_[id].bits & NodeRecord::kHasMeasured) != 0) {
      set_accounted(nodes, id, nodes.records_[id].size);
    } else {
      nodes.records_[id].size = StorageSize{};
    }
  }

  // The risk trail a drive or folder keeps while its builder has accounting on, if any.
  static const RiskTrail* trail(const StorageNodes& nodes, std::uint32_t id) {
    const NodeRecord& record = nodes.records_[id];
    constexpr std::uint8_t kTrailOnly = NodeRecord::kHasTrail | NodeRecord::kHasIdentity;
    return (record.bits & kTrailOnly) == NodeRecord::kHasTrail ? &record.trail : nullptr;
  }
  static void set_trail(StorageNodes& nodes, std::uint32_t id, const RiskTrail& trail) {
    NodeRecord& record = nodes.records_[id];
    if ((record.bits & NodeRecord::kHasIdentity) != 0) return;  // the identity keeps its place
    record.trail = trail;
    record.bits |= NodeRecord::kHasTrail;
  }

  // Gives the node the identity, or takes its identity away; either takes its trail's place.
  static void set_identity(StorageNodes& nodes, std::uint32_t id,
                           const std::optional<FileIdentity>& identity) {
    NodeRecord& record = nodes.records_[id];
    if ((record.extra_bits & NodeRecord::kSerialApart) != 0) nodes.serials_apart_.erase(id);
    record.extra_bits &= static_cast<std::uint8_t>(~NodeRecord::kSerialApart);
    record.bits &= static_cast<std::uint8_t>(~(NodeRecord::kHasIdentity | NodeRecord::kHasTrail));
    record.file_id = {};
    if (!identity) return;
    record.bits |= NodeRecord::kHasIdentity;
    record.file_id = identity->file_id;
    if (!nodes.identity_serial_) nodes.identity_serial_ = identity->volume_serial;
    if (identity->volume_serial != *nodes.identity_serial_) {
      record.extra_bits |= NodeRecord::kSerialApart;
      nodes.serials_apart_.insert_or_assign(id, identity->volume_serial);
    }
  }
  // Whether node `id`, which has an identity, has this one.
  static bool has_identity(const StorageNodes& nodes, std::uint32_t id,
                           const FileIdentity& identity) {
    const NodeRecord& record = nodes.records_[id];
    if (record.file_id != identity.file_id) return false;
    if ((record.extra_bits & NodeRecord::kSerialApart) != 0) {
      return nodes.serials_apart_.at(id) == identity.volume_serial;
    }
    return nodes.identity_serial_ == identity.volume_serial;
  }

  static StorageNodes& nodes(StorageTreeBuilder& builder) { return builder.nodes_; }
  static std::optional<TreeAccounting>& accounting(StorageTreeBuilder& builder) {
    return builder.accounting_;
  }
  // The full path of `parent`, kept from the previous call when the parent is the same.
  static const std::string& parent_path(StorageTreeBuilder& builder, std::uint32_t parent) {
    if (builder.cached_parent_ != parent) {
      builder.cached_parent_path_.clear();
      builder.nodes_.append_path(parent, builder.cached_parent_path_);
      builder.cached_parent_ = parent;
    }
    return builder.cached_parent_path_;
  }
  // A scan lists a folder's siblings and cousins one after another, so the new chain mostly
  // ends like the previous one: climb only until an ancestor of the previous parent is met.
  static void refresh_ancestors(StorageTreeBuilder& builder, std::uint32_t parent) {
    std::vector<std::uint32_t>& chain = builder.cached_ancestors_;
    std::uint32_t climbed[64];
    std::size_t count = 0;
    for (std::uint32_t up = parent; up != kNoNode; up = builder.nodes_.records_[up].parent) {
      const auto shared = std::find(chain.begin(), chain.end(), up);
      if (shared != chain.end()) {
        chain.erase(chain.begin(), shared);
        chain.insert(chain.begin(), climbed, climbed + count);
        return;
      }
      if (count == std::size(climbed)) break;
      climbed[count++] = up;
    }
    chain.clear();
    for (std::uint32_t up = parent; up != kNoNode; up = builder.nodes_.records_[up].parent) {
      chain.push_back(up);
    }
  }
  // `parent` and its ancestors up to the root, kept from the previous call when the parent
  // is the same.
  static const std::vector<std::uint32_t>& parent_ancestors(StorageTreeBuilder& builder,
                                                            std::uint32_t parent) {
    if (builder.cached_ancestors_of_ != parent) {
      refresh_ancestors(builder, parent);
      builder.cached_ancestors_of_ = parent;
    }
    return builder.cached_ancestors_;
  }

  // A record with no links, no path and the given node fields.
  static NodeRecord blank_record(NodeKind kind);

  static void reserve_exactly(StorageNodes& nodes, std::size_t capacity) {
    nodes.records_.reserve_exactly(capacity);
  }
  // Growth of the node list as a scan adds entries: 64 nodes at a time while the list is
  // short, then three quarters of its length, so a large list is rarely reallocated.
  static void grow_for_entry(StorageNodes& nodes) {
    std::size_t length = nodes.records_.size();
    if (length < nodes.records_.capacity()) return;
    std::size_t step = length < 88 ? 64 : 3 * (length / 4);
    nodes.records_.reserve_exactly(length + step);
  }

  // Appends a node below `parent` (kNoNode for a root) with the full path `path`. When the
  // path starts with `parent_path` (the parent's full path) only the rest is stored.
  static std::uint32_t append(StorageNodes& nodes, NodeRecord record, std::uint32_t parent,
                              std::string_view path, std::string_view parent_path);
  // Appends a copy of `source_id` of `source` below `parent`, whose full path equals that of
  // the source node's own parent, so the stored path text carries over unchanged.
  static std::uint32_t append_copy(StorageNodes& nodes, const StorageNodes& source,
                                   std::uint32_t source_id, std::uint32_t parent);
  // Links `child` at the end of `parent`'s children.
  static void link_child(StorageNodes& nodes, std::uint32_t parent, std::uint32_t child);
  static void unlink_child(StorageNodes& nodes, std::uint32_t parent, std::uint32_t child);
  // Empties the children list. The former children keep their full paths.
  static void clear_children(StorageNodes& nodes, std::uint32_t id);
  // Gives the node a new full path, relative to its parent's when that is a prefix.
  static void set_path(StorageNodes& nodes, std::uint32_t id, std::string_view path);
  // Removes the last node, which no children list may hold any more.
  static void pop_last(StorageNodes& nodes);

  static std::uint32_t new_hard_link_record(StorageNodes& nodes, HardLinkInfo info) {
    nodes.hard_link_records_.push_back(info);
    return static_cast<std::uint32_t>(nodes.hard_link_records_.size() - 1);
  }
  static HardLinkInfo& hard_link_record(StorageNodes& nodes, std::uint32_t index) {
    return nodes.hard_link_records_[index];
  }
  static void share_hard_link_record(StorageNodes& nodes, std::uint32_t id, std::uint32_t index) {
    nodes.hard_link_record_of_[id] = index;
    nodes.records_[id].bits |= NodeRecord::kHasHardLink;
  }
  static void clear_hard_link(StorageNodes& nodes, std::uint32_t id);
  static void clear_all_hard_links(StorageNodes& nodes);

  static void set_link_target(StorageNodes& nodes, std::uint32_t id,
                              std::optional<std::string> target);

  static StorageTreeBuilder make_builder(StorageNodes nodes) {
    StorageTreeBuilder builder;
    builder.nodes_ = std::move(nodes);
    return builder;
  }
  // The nodes, with every drive and folder identity in its record.
  static StorageNodes take_nodes(StorageTreeBuilder& builder) {
    builder.cached_parent_ = kNoNode;
    builder.cached_ancestors_of_ = kNoNode;
    builder.cached_ancestors_.clear();
    for (const auto& [id, identity] : builder.container_identities_) {
      set_identity(builder.nodes_, id, identity);
    }
    builder.container_identities_.clear();
    return std::move(builder.nodes_);
  }
  static void keep_container_identity(StorageTreeBuilder& builder, std::uint32_t id,
                                      const FileIdentity& identity) {
    builder.container_identities_.emplace_back(id, identity);
  }

 private:
  static void set_accounted_apart(StorageNodes& nodes, std::uint32_t id, StorageSize size);
  static void store_path(StorageNodes& nodes, NodeRecord& record, std::string_view text,
                         bool absolute);
  // Stores the full path `path` of a node below `parent` (kNoNode for a root), relative to
  // `parent_path`, the parent's full path, where the node's kind and the text allow.
  static void store_path_below(StorageNodes& nodes, NodeRecord& record, std::uint32_t parent,
                               std::string_view path, std::string_view parent_path);
};

inline std::uint32_t to_index(NodeId id) {
  return static_cast<std::uint32_t>(id);
}

}  // namespace tallowbee::storage::detail
