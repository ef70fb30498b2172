#include "tallowbee/storage/demo.h"

#include <optional>
#include <string>
#include <utility>

#include "snapshot_times.h"
#include "tallowbee/storage/basket.h"

namespace tallowbee::storage {
namespace {

// Normalized path to the lowest node that has it: the answers of find_node_by_path for every
// path at once, for helpers that look up one path per node.
std::unordered_map<NormalizedWindowsPath, NodeId> lowest_node_by_path(const StorageNodes& nodes) {
  std::unordered_map<NormalizedWindowsPath, NodeId> index;
  index.reserve(nodes.size());
  detail::for_each_normalized_path(nodes, [&](NodeId id, NormalizedWindowsPath path) {
    index.try_emplace(std::move(path), id);
  });
  return index;
}

}  // namespace

bool demo_scan_is_forgotten(std::string_view scan_drive_id, std::string_view scan_root_path,
                            std::string_view drive_id, const NormalizedWindowsPath& path) {
  return scan_drive_id == drive_id && normalize_windows_path(scan_root_path) == path;
}

void copy_demo_metadata_by_path(const StorageNodes& new_nodes, const StorageTree& old_tree,
                                const DemoMetadataMap& old_metadata, DemoMetadataMap& new_metadata) {
  if (old_metadata.empty()) return;
  // The exact spelling first, as the basket's records are matched: a sibling differing only in
  // letter case never takes a node's simulated failure or stale mark.
  std::unordered_map<std::string, NodeId> old_by_spelling;
  std::string path;
  for (NodeId id = 0; id < old_tree.nodes.size(); ++id) {
    path.clear();
    old_tree.nodes.append_path(id, path);
    old_by_spelling.try_emplace(path, id);
  }
  const auto old_by_path = lowest_node_by_path(old_tree.nodes);
  for (NodeId id = 0; id < new_nodes.size(); ++id) {
    path.clear();
    new_nodes.append_path(id, path);
    std::optional<NodeId> old_node;
    if (auto spelled = old_by_spelling.find(path); spelled != old_by_spelling.end()) {
      old_node = spelled->second;
    } else if (auto normalized = old_by_path.find(normalize_windows_path(path));
               normalized != old_by_path.end()) {
      old_node = normalized->second;
    }
    if (!old_node) continue;
    auto entry = old_metadata.find(*old_node);
    if (entry != old_metadata.end()) new_metadata.insert_or_assign(id, entry->second);
  }
}

void copy_demo_metadata_by_id(const DemoMetadataMap& old_metadata,
                              const DemoTranslationMap& translation,
                              DemoMetadataMap& new_metadata) {
  for (const auto& [old_id, metadata] : old_metadata) {
    auto translated = translation.find(old_id);
    if (translated != translation.end()) new_metadata.insert_or_assign(translated->second, metadata);
  }
}

std::vector<NodeId> map_node_ids(std::span<const NodeId> ids, const DemoTranslationMap& translation) {
  std::vector<NodeId> mapped;
  for (NodeId id : ids) {
    auto translated = translation.find(id);
    if (translated != translation.end()) mapped.push_back(translated->second);
  }
  return mapped;
}

std::vector<NodeId> resolve_paths_to_nodes(std::span<const NodeId> ids, const StorageTree& old_tree,
                                           const StorageTree& new_tree) {
  // Matched as the basket's records are: a case-variant sibling never takes an item's place.
  std::vector<BasketRecord> records;
  for (NodeId id : ids) {
    if (old_tree.nodes.contains(id))
      records.push_back(basket_entry_from_node(old_tree, id, 0, false));
  }
  std::vector<NodeId> resolved;
  for (const std::optional<NodeId>& found : find_record_nodes(new_tree, records)) {
    if (found) resolved.push_back(*found);
  }
  return resolved;
}

}  // namespace tallowbee::storage
