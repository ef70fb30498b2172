// Small hand-made demo scans for the projection and basket tests.
#pragma once

#include <string>
#include <vector>

#include "tallowbee/demo/world.h"

namespace tallowbee::demo::testing {

struct FixtureEntry {
  NodeId parent;
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;  // a file's logical size and size on disk
};

// A drive "X:\" with the entries in order (node ids from 1), each node modified at 1000 + id.
inline DemoScan fixture_scan(const std::vector<FixtureEntry>& entries) {
  auto builder = storage::new_storage_tree(R"(X:\)", storage::NodeKind::drive());
  for (const auto& entry : entries) {
    if (entry.folder) {
      (void)storage::add_demo_folder(builder, entry.parent, entry.path);
    } else {
      (void)storage::add_demo_file(builder, entry.parent, entry.path,
                                   storage::StorageSize{entry.size, entry.size}, std::nullopt,
                                   storage::EntryFlags());
    }
  }
  DemoScan scan;
  scan.drive_id = "fixture";
  scan.root_path = R"(X:\)";
  scan.tree = *storage::apply_volume_usage(std::move(builder), storage::RiskRules{}, std::nullopt);
  for (NodeId id = 0; id < scan.tree.nodes.size(); ++id) {
    scan.metadata.emplace(id, DemoNodeMetadata{std::nullopt, 1000 + id, false});
  }
  return scan;
}

inline DemoWorld world_with(DemoScan scan, std::string id = "fixture-scan") {
  DemoWorld world;
  world.scans.emplace(std::move(id), std::move(scan));
  return world;
}

}  // namespace tallowbee::demo::testing
