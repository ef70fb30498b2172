// Demo scans: starting a scan copies a demo drive, or one folder of it, out of the world into
// a new DemoScan under a new id "demo-scan-<n>", with the drive's preset selection as its
// basket. A demo scan is complete the moment it is registered; only the report of its
// completion may wait, on a detached thread, for TALLOWBEE_DEMO_SCAN_MILLIS.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/demo/world.h"

namespace tallowbee::demo {

// What registering a scan answers: its id and the figures of its completed progress report.
struct DemoStartRecord {
  std::string scan_id;
  std::string drive_id;
  std::string current_path;
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint64_t inaccessible = 0;
  std::uint64_t elapsed_millis = 0;
  std::uint8_t status_code = 0;  // one below the completed status
};

struct LocatedDemoFolder {
  std::string drive_id;
  std::string path;  // as the tree stores it
};

// The five figures of a scan's tree, as a completed scan records them.
backend::ScanTotals summarize_demo_tree(const storage::StorageTree& tree);

std::vector<DemoDriveSummary> list_demo_drives(const DemoWorld& world);
// The first Folder node whose normalized path equals the path's.
std::optional<NodeId> find_demo_folder_by_path(const storage::StorageNodes& nodes,
                                               std::string_view path);
DemoResult<LocatedDemoFolder> locate_demo_folder(const DemoWorld& world, std::string_view path);

DemoResult<DemoScan*> find_demo_scan(DemoWorld& world, std::string_view scan_id);
DemoResult<const DemoScan*> find_demo_scan(const DemoWorld& world, std::string_view scan_id);

DemoStartRecord register_demo_scan(DemoWorld& world, std::string drive_id, std::string root,
                                   storage::StorageTree tree, DemoMetadataMap metadata,
                                   const std::vector<NodeId>& selection);
DemoResult<DemoStartRecord> start_demo_drive_scan(DemoWorld& world, std::string_view drive_id);
DemoResult<DemoStartRecord> start_demo_folder_scan(DemoWorld& world, std::string_view drive_id,
                                                   std::string_view folder);

struct DemoSubtree {
  storage::StorageTree tree;
  storage::DemoTranslationMap translation;  // template node to new node
};
// A new tree rooted (as a Folder) at node `root` of the template, breadth first, without
// Unknown Space, summed under the rules with no volume usage.
DemoResult<DemoSubtree> build_demo_subtree(const storage::StorageTree& from, NodeId root,
                                           const storage::RiskRules& rules);

DemoResult<DemoStartRecord> rescan_demo_node(DemoWorld& world, std::string_view scan_id, NodeId node);

DemoResult<backend::ScanTotals> demo_scan_summary(const DemoWorld& world, std::string_view scan_id);
DemoResult<backend::ScanTotals> demo_scan_record(const DemoWorld& world, std::string_view drive_id);
// Removes the drive's scans rooted at the path (the drive root without one); how many went.
std::uint64_t forget_demo_location(DemoWorld& world, std::string_view drive_id,
                                   const std::optional<std::string>& path);

// The configured delay: digits with an optional leading "+", above 0 and within 64 bits. A
// value above kLongestDemoScanDelay waits that long.
inline constexpr std::chrono::milliseconds kLongestDemoScanDelay = std::chrono::hours(24);
std::optional<std::chrono::milliseconds> demo_scan_delay(std::optional<std::string_view> value);

// The three snapshots of a started scan. A rescan's scanning snapshot already carries the
// final figures.
struct DemoScanSnapshots {
  commands::ScanProgress queued;
  commands::ScanProgress scanning;
  commands::ScanProgress completed;
};
DemoScanSnapshots demo_scan_snapshots(const DemoStartRecord& record, bool rescan);
commands::ScanProgress scan_progress_from_demo(const DemoStartRecord& record);

// Sends queued and scanning at once; then, at once or after the delay on a detached thread,
// the completion and the completed snapshot.
void demo_scan_timer(DemoScanSnapshots snapshots, const backend::ScanTotals& summary,
                     const backend::ProgressSink& progress, const backend::CompletionRecorder& completion,
                     std::optional<std::chrono::milliseconds> delay);

}  // namespace tallowbee::demo
