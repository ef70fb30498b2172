// Helpers that carry Demo Mode's per-node data into renumbered demo trees: when a folder of a
// sample drive becomes a scan of its own (a subtree copied with a translation of node ids) and
// when a demo scan's tree is rebuilt after a rescan (nodes matched by normalized path). Also
// the removal of demo scans when Demo Mode forgets a drive or a folder. The data belongs to
// Demo Mode; these helpers only read old maps and lists and fill new ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

struct DemoNodeMetadata {
  std::optional<std::string> deletion_failure;  // the message of a simulated failed deletion
  std::uint64_t modified_at = 0;                // Unix seconds
  bool stale = false;

  friend bool operator==(const DemoNodeMetadata&, const DemoNodeMetadata&) = default;
};

using DemoMetadataMap = std::unordered_map<NodeId, DemoNodeMetadata>;
// From a node of the source tree to the same node in the new tree.
using DemoTranslationMap = std::unordered_map<NodeId, NodeId>;

// Whether a demo scan of `scan_drive_id` rooted at `scan_root_path` is forgotten by a request
// for `drive_id` and `path`: the drive ids are equal byte for byte and the root normalizes to
// the path. Forgetting a drive root leaves the scans of its folders alone.
bool demo_scan_is_forgotten(std::string_view scan_drive_id, std::string_view scan_root_path,
                            std::string_view drive_id, const NormalizedWindowsPath& path);

// Removes the matching scans of the demo scan table. DemoScan has the texts `drive_id` (the
// sample drive it was made from) and `root_path`.
template <typename DemoScan>
void forget_demo_scans(std::unordered_map<std::string, DemoScan>& table, std::string_view drive_id,
                       const NormalizedWindowsPath& path) {
  std::erase_if(table, [&](const auto& entry) {
    return demo_scan_is_forgotten(entry.second.drive_id, entry.second.root_path, drive_id, path);
  });
}

// For every node of the new tree, the metadata of the old tree's node spelled exactly alike,
// else of the lowest old node with the same normalized path, when it has any.
void copy_demo_metadata_by_path(const StorageNodes& new_nodes, const StorageTree& old_tree,
                                const DemoMetadataMap& old_metadata, DemoMetadataMap& new_metadata);

// Every old entry whose node has a translation, under that translation.
void copy_demo_metadata_by_id(const DemoMetadataMap& old_metadata,
                              const DemoTranslationMap& translation,
                              DemoMetadataMap& new_metadata);

// The translations of the ids that have one, in order, repetitions kept.
std::vector<NodeId> map_node_ids(std::span<const NodeId> ids, const DemoTranslationMap& translation);

// The new tree's node of each old node, found by its path as find_record_nodes finds a
// record's, in order; ids outside the old tree and nodes the new tree lacks are skipped.
std::vector<NodeId> resolve_paths_to_nodes(std::span<const NodeId> ids, const StorageTree& old_tree,
                                           const StorageTree& new_tree);

}  // namespace tallowbee::storage
